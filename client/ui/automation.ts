// End-to-end tests drive the runtime's own API (channel settings, channels)
// instead of imitating its storage formats. Only a WebDriver session sees it.

import { historyLists, type ClientRuntime } from '$core/runtime';
import type { NotificationList } from '$core/history-store';

declare global {
	interface Window {
		__zorviRuntime?: ClientRuntime;
		/** The runtime's history list, so benchmarks can time its writes alone. */
		__zorviHistoryList?: NotificationList;
	}
}

/** Offers the runtime to a WebDriver session; gives the withdrawal. */
export function exposeToAutomation(win: Window, runtime: ClientRuntime): () => void {
	if (!win.navigator.webdriver) return () => undefined;
	win.__zorviRuntime = runtime;
	const list = historyLists.get(runtime);
	win.__zorviHistoryList = list;
	return () => {
		if (win.__zorviRuntime === runtime) delete win.__zorviRuntime;
		if (win.__zorviHistoryList === list) delete win.__zorviHistoryList;
	};
}
