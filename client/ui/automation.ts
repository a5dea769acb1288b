// End-to-end tests drive the runtime's own API (channel settings, channels)
// instead of imitating its storage formats. Only a WebDriver session sees it.

import type { ClientRuntime } from '$core/runtime';

declare global {
	interface Window {
		__zorviRuntime?: ClientRuntime;
	}
}

/** Offers the runtime to a WebDriver session; gives the withdrawal. */
export function exposeToAutomation(win: Window, runtime: ClientRuntime): () => void {
	if (!win.navigator.webdriver) return () => undefined;
	win.__zorviRuntime = runtime;
	return () => {
		if (win.__zorviRuntime === runtime) delete win.__zorviRuntime;
	};
}
