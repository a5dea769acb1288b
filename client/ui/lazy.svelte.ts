// Parts of the main window that its first paint does not need (the feed, the
// settings page and sheet, the update views, the debug panel) live in chunks
// of their own: the page parses less before it shows anything, and the popup
// window's page, which shares the root layout, none of it. Each part loads
// when first shown (the feed already once the channel list is on screen).
import type { Component } from 'svelte';
import { reportFailure } from '$i18n';

// eslint-disable-next-line @typescript-eslint/no-explicit-any -- any component's props
type AnyComponent = Component<any, any, any>;

export class LazyComponent<C extends AnyComponent> {
	/** The component once its chunk is in; null until then. */
	component = $state<C | null>(null);

	#load: () => Promise<{ default: C }>;
	#loading: Promise<C> | null = null;

	constructor(load: () => Promise<{ default: C }>) {
		this.#load = load;
	}

	/** Starts loading (once); a failed load may be tried again. */
	load(): Promise<C> {
		this.#loading ??= this.#load().then(
			(module) => (this.component = module.default),
			(error: unknown) => {
				this.#loading = null;
				throw error;
			}
		);
		return this.#loading;
	}

	/** Loads for a place that shows the component as soon as it is in. */
	request(): void {
		this.load().catch((error: unknown) => reportFailure(error, '', 'Could not load part of the window'));
	}
}

export const lazyViews = {
	feed: new LazyComponent(() => import('./feed/ChannelFeed.svelte')),
	inbox: new LazyComponent(() => import('./feed/InboxFeed.svelte')),
	settingsPage: new LazyComponent(() => import('./settings/SettingsPage.svelte')),
	channelSheet: new LazyComponent(() => import('./sheet/ChannelSettingsSheet.svelte')),
	connectionDebug: new LazyComponent(() => import('./settings/ConnectionDebugPanel.svelte')),
	updatePanel: new LazyComponent(() => import('$ui/updates/UpdatePanel.svelte')),
	updatePrompt: new LazyComponent(() => import('$ui/updates/UpdatePrompt.svelte'))
};

/** Loads every deferred part at once (tests that mount the whole window). */
export function preloadLazyViews(): Promise<unknown> {
	return Promise.allSettled(Object.values(lazyViews).map((view) => view.load()));
}
