// Every channel's notifications in one list, newest first: pages across the
// channels, a search over all of them with a channel's matching, filters by
// severity and by unread, and a keyboard path through the cards. The shell
// keeps one for the life of the window, so the search, the filters and the
// place in the list are still there after a visit to a channel.

import type { NotificationItem } from '$core/history';
import { inboxCursorAfter, type ClientRuntime, type InboxFilter, type RuntimeEvent } from '$core/runtime';
import { reportFailure, type MessageKey } from '$i18n';
import { effectiveDebugMode, type ChannelSettings, type Severity } from '$rules/channel-settings';
import { compareNewestFirst, mergeNotifications } from '../time';
import { SvelteMap } from 'svelte/reactivity';
import { Arrivals } from './arrivals';
import { feedTimers, LOAD_MORE_WITHIN_PX, PAGE_SIZE, type FeedTimers } from './feed.svelte';
import { SearchableList } from './search.svelte';

export type InboxRuntime = {
	history: Pick<ClientRuntime['history'], 'inbox' | 'searchAll' | 'deleteNotification'>;
	settings: Pick<ClientRuntime['settings'], 'getGlobal' | 'getChannel'>;
	realtime: Pick<ClientRuntime['realtime'], 'subscribe'>;
};

/** How long the history stays unchanged before the inbox off screen reloads its first page. */
export const QUIET_RELOAD_MS = 1000;

/** A card's key: ids are unique within their channel only. */
export const cardKey = (item: NotificationItem): string => `${item.channelViewId}:${item.id}`;

export class Inbox extends SearchableList {
	items = $state.raw<NotificationItem[]>([]);
	cursor = $state<string | null>(null);
	firstLoad = $state(true);
	loadingMore = $state(false);
	/** Catalog keys. */
	failure = $state<MessageKey | null>(null);
	deleteFailure = $state<MessageKey | null>(null);
	/** Each channel's settings with the debug mode that applies, by view id: a card renders with its own channel's. */
	readonly settings = new SvelteMap<string, ChannelSettings>();

	unreadOnly = $state(false);
	severities = $state.raw<readonly Severity[]>([]);

	/** The card the keyboard is on (its `cardKey`). */
	current = $state<string | null>(null);
	/** Where the list was scrolled to, for coming back to it. */
	scrollTop = 0;

	#runtime: InboxRuntime;
	#started = false;
	/** On screen: changes reload at once. Off screen they wait for a quiet moment, or for the next showing. */
	#shown = false;
	#stale = false;
	#quietReload: unknown = null;
	#timers: FeedTimers;
	#stop: (() => void) | null = null;
	#loads = 0;
	#pagedBeyondFirst = false;
	#arrivals: Arrivals<NotificationItem>;
	/** Each channel's settings read, running or done; plain, since nothing draws from it. */
	// eslint-disable-next-line svelte/prefer-svelte-reactivity
	#settingsReads = new Map<string, Promise<void>>();

	constructor(runtime: InboxRuntime, timers: FeedTimers = feedTimers) {
		super(timers, 'Inbox search failed');
		this.#runtime = runtime;
		this.#timers = timers;
		this.#arrivals = new Arrivals(timers, (arrived) => void this.#takeArrived(arrived));
	}

	get busy(): boolean {
		return this.firstLoad || this.loadingMore;
	}

	/** What the list shows: the search results that pass the filters while searching, the loaded pages otherwise. */
	get visible(): NotificationItem[] {
		return this.searchMode ? this.results.filter((item) => this.#passes(item)) : this.items;
	}

	get filter(): InboxFilter {
		return { unread: this.unreadOnly, severities: this.severities };
	}

	/**
	 * Starts following the history with the first page loaded. The window does this once its
	 * channel list is on screen, so the first showing finds the page ready.
	 */
	start(): void {
		if (this.#started) return;
		this.#started = true;
		this.#stop = this.#runtime.realtime.subscribe((event) => this.event(event));
		void this.load();
	}

	/** On screen: everything as it was left, brought up to date if the history changed meanwhile. */
	show(): void {
		this.#shown = true;
		if (!this.#started) return this.start();
		if (this.#stale) this.#refresh();
	}

	hide(): void {
		this.#shown = false;
	}

	dispose(): void {
		this.#stop?.();
		this.#stop = null;
		this.#started = false;
		this.#shown = false;
		this.#cancelQuietReload();
		this.#arrivals.clear();
		this.stopSearches();
		this.#loads += 1;
	}

	#refresh(): void {
		this.#stale = false;
		this.#cancelQuietReload();
		void this.load();
		this.repeatSearch();
	}

	#cancelQuietReload(): void {
		if (this.#quietReload !== null) this.#timers.clearTimeout(this.#quietReload);
		this.#quietReload = null;
	}

	#passes(item: NotificationItem): boolean {
		if (item.deletedAtMs !== null) return false;
		if (this.unreadOnly && item.readAtMs !== null) return false;
		const severity = item.controls?.severity;
		return this.severities.length === 0 || (severity !== undefined && this.severities.includes(severity));
	}

	/** Reads the settings of the channels among `items` not read yet. */
	async #readSettings(items: readonly NotificationItem[], again = false): Promise<void> {
		const wanted = Object.keys(Object.fromEntries(items.map((item) => [item.channelViewId, true]))).filter(
			(viewId) => again || !this.#settingsReads.has(viewId)
		);
		if (wanted.length === 0) {
			await Promise.all(items.map((item) => this.#settingsReads.get(item.channelViewId)));
			return;
		}
		const global = this.#runtime.settings.getGlobal();
		for (const viewId of wanted) {
			const read = (async () => {
				const [defaults, channel] = await Promise.all([global, this.#runtime.settings.getChannel(viewId)]);
				this.settings.set(viewId, { ...channel, debugMode: effectiveDebugMode(defaults.channelDefaults, channel) });
			})();
			this.#settingsReads.set(viewId, read);
			// A failed read is tried again with the next page that needs it.
			read.catch(() => this.#settingsReads.delete(viewId));
		}
		await Promise.all(wanted.map((viewId) => this.#settingsReads.get(viewId)));
	}

	/** The first page with the filters; newest load wins. */
	async load(): Promise<void> {
		const mine = ++this.#loads;
		try {
			const page = await this.#runtime.history.inbox(null, PAGE_SIZE, this.filter);
			await this.#readSettings(page.items);
			if (mine !== this.#loads) return;
			// Until the list is scrolled past its first page, the page is the list;
			// beyond it, the page joins what is loaded.
			this.items = this.#pagedBeyondFirst ? mergeNotifications(this.items, page.items, cardKey) : page.items;
			if (!this.#pagedBeyondFirst) this.cursor = page.nextCursor;
			this.failure = null;
		} catch (error) {
			if (mine === this.#loads) this.failure = reportFailure(error, 'channel.loadHistoryFailed', 'Inbox load failed');
		} finally {
			if (mine === this.#loads) this.firstLoad = false;
		}
	}

	async loadMore(): Promise<void> {
		if (this.searchMode || this.loadingMore || this.cursor === null || this.firstLoad) return;
		this.loadingMore = true;
		const loads = this.#loads;
		try {
			const page = await this.#runtime.history.inbox(this.cursor, PAGE_SIZE, this.filter);
			await this.#readSettings(page.items);
			// The filters changed meanwhile: this page belongs to the list before.
			if (loads !== this.#loads) return;
			this.items = mergeNotifications(this.items, page.items, cardKey);
			this.cursor = page.nextCursor;
			this.#pagedBeyondFirst = true;
			this.failure = null;
		} catch (error) {
			this.failure = reportFailure(error, 'channel.loadHistoryFailed', 'Inbox page failed');
		} finally {
			this.loadingMore = false;
		}
	}

	// ------------------------------------------------------------ filters

	setUnreadOnly(on: boolean): void {
		if (on === this.unreadOnly) return;
		this.unreadOnly = on;
		this.#refilter();
	}

	toggleSeverity(severity: Severity): void {
		this.severities = this.severities.includes(severity)
			? this.severities.filter((chosen) => chosen !== severity)
			: [...this.severities, severity];
		this.#refilter();
	}

	#refilter(): void {
		this.items = [];
		this.cursor = null;
		this.#pagedBeyondFirst = false;
		this.firstLoad = true;
		this.scrollTop = 0;
		void this.load();
	}

	// ------------------------------------------------------------ following the history

	event(event: RuntimeEvent): void {
		switch (event.type) {
			case 'notification': {
				const item = event.notification;
				if (!this.#passes(item)) return;
				// Taken in with what arrives with it: one redraw for many.
				this.#arrivals.add(item);
				return;
			}
			case 'history-deleted':
				this.#remove((item) =>
					event.notificationId === null
						? item.channelViewId === event.viewId
						: item.channelViewId === event.viewId && item.id === event.notificationId
				);
				return;
			case 'settings-changed': {
				const items = event.viewId === null ? this.items : this.items.filter((i) => i.channelViewId === event.viewId);
				void this.#readSettings(items, true).catch((error: unknown) =>
					reportFailure(error, 'channel.loadHistoryFailed', 'Inbox settings failed')
				);
				return;
			}
			case 'history-changed':
			case 'channels-changed':
				// Read marks, a catch-up, a channel gone: the first page again, at once when on screen.
				if (this.#shown) return this.#refresh();
				// Off screen, one reload once the changes stop (a start-up catch-up is many of them).
				this.#stale = true;
				this.#cancelQuietReload();
				this.#quietReload = this.#timers.setTimeout(() => {
					this.#quietReload = null;
					this.#refresh();
				}, QUIET_RELOAD_MS);
				return;
			default:
				return;
		}
	}

	async #takeArrived(arrived: NotificationItem[]): Promise<void> {
		if (!this.#started) return;
		await this.#readSettings(arrived).catch(() => undefined);
		let items = mergeNotifications(this.items, arrived, cardKey);
		// Until the list is scrolled past its first page it keeps one page: a storm piles nothing up here.
		if (!this.#pagedBeyondFirst && items.length > PAGE_SIZE) {
			items = items.slice(0, PAGE_SIZE);
			this.cursor = inboxCursorAfter(items[items.length - 1]!);
		}
		this.items = items;
		// A search off screen is done again when next shown.
		if (this.#shown) this.repeatSearch();
		else if (this.searchMode) this.#stale = true;
	}

	#remove(match: (item: NotificationItem) => boolean): void {
		this.items = this.items.filter((item) => !match(item));
		this.results = this.results.filter((item) => !match(item));
	}

	/** The card's delete; a failure is named here and passed back to the card. */
	async remove(item: NotificationItem): Promise<void> {
		this.deleteFailure = null;
		try {
			await this.#runtime.history.deleteNotification(item.channelViewId, item.id);
		} catch (error) {
			this.deleteFailure = reportFailure(error, 'channel.deleteNotificationFailed', 'Inbox delete failed');
			throw error;
		}
		const key = cardKey(item);
		const at = this.visible.findIndex((shown) => cardKey(shown) === key);
		this.#remove((shown) => cardKey(shown) === key);
		// The keyboard goes on with the card that took the deleted one's place.
		const next = this.visible[Math.min(at, this.visible.length - 1)];
		if (this.current === key) this.current = next ? cardKey(next) : null;
	}

	// ------------------------------------------------------------ search

	protected override async find(query: string): Promise<NotificationItem[]> {
		const found = await this.#runtime.history.searchAll(query);
		await this.#readSettings(found);
		return found.sort(compareNewestFirst);
	}

	// ------------------------------------------------------------ scrolling and the keyboard

	scrolled(scrollTop: number, scrollHeight: number, clientHeight: number): void {
		this.scrollTop = scrollTop;
		if (scrollHeight - scrollTop - clientHeight <= LOAD_MORE_WITHIN_PX) void this.loadMore();
	}

	/** Moves the keyboard's card by `step` (1 down, -1 up), from the first card when none is current; gives it. */
	move(step: number): NotificationItem | null {
		const shown = this.visible;
		if (shown.length === 0) return null;
		const at = shown.findIndex((item) => cardKey(item) === this.current);
		const next = at < 0 ? 0 : Math.min(shown.length - 1, Math.max(0, at + step));
		const item = shown[next]!;
		this.current = cardKey(item);
		if (next >= shown.length - 1) void this.loadMore();
		return item;
	}
}
