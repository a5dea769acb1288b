// One channel's feed: pages of its history, newest first, kept in step with
// what the runtime announces; search over the whole history; refresh from the
// service; and marking read, which happens only while a person can actually
// see the channel.

import type { NotificationItem } from '$core/history';
import type { ClientRuntime, LifecycleEvent, RuntimeEvent } from '$core/runtime';
import { reportFailure, type MessageKey } from '$i18n';
import { effectiveDebugMode, type ChannelSettings } from '$rules/channel-settings';
import { compareNewestFirst, mergeNotifications, msUntilAfterMidnight } from '../time';
import { browserTimers } from '../timers';
import { Arrivals, type ArrivalTimers } from './arrivals';
import { SearchableList } from './search.svelte';

export { SEARCH_DELAY_MS } from './search.svelte';
export { ARRIVALS_EVERY_MS } from './arrivals';

export const PAGE_SIZE = 40;
/** How many cards a list draws in its first frame: more than a tall window shows at once. */
export const FIRST_PAINT = 8;
/** The pause between a list's steps of drawing its cards beyond the first screen. */
export const GROW_PAUSE_MS = 100;
export const LOAD_MORE_WITHIN_PX = 320;
export const PULL_FACTOR = 0.55;
export const PULL_MAX_PX = 84;
export const PULL_ARM_PX = 58;
const TOOLS_ALWAYS_WITHIN_PX = 8;
const TOOLS_HIDE_BEYOND_PX = 64;
const SCROLL_TOP_BEYOND_PX = 400;

export type FeedRuntime = {
	history: Pick<ClientRuntime['history'], 'page' | 'backfill' | 'search' | 'deleteNotification' | 'markChannelRead'>;
	settings: Pick<ClientRuntime['settings'], 'getGlobal' | 'getChannel'>;
	notifications: Pick<ClientRuntime['notifications'], 'clearPresented'>;
	lifecycle: Pick<ClientRuntime['lifecycle'], 'isActive' | 'subscribe'>;
	realtime: Pick<ClientRuntime['realtime'], 'subscribe'>;
};

export type FeedTimers = ArrivalTimers;

export const feedTimers: FeedTimers = { ...browserTimers, now: () => Date.now() };

export class Feed extends SearchableList {
	items = $state.raw<NotificationItem[]>([]);
	/** The channel's settings with the debug mode that actually applies to it. */
	settings = $state.raw<ChannelSettings | null>(null);
	cursor = $state<string | null>(null);
	firstLoad = $state(true);
	loadingMore = $state(false);
	refreshing = $state(false);
	/** Catalog keys. */
	failure = $state<MessageKey | null>(null);
	refreshFailure = $state<MessageKey | null>(null);
	deleteFailure = $state<MessageKey | null>(null);

	pullDistance = $state(0);
	toolsVisible = $state(true);
	scrollTopVisible = $state(false);
	now = $state(0);
	/** Bumped when the scroll region should take the focus (after a delete). */
	focusRequests = $state(0);

	readonly viewId: string;
	#runtime: FeedRuntime;
	#timers: FeedTimers;
	#shown = false;
	#active = false;
	#loads = 0;
	#settingsReads = 0;
	#settingsShown = 0;
	#marking = false;
	#pagedBeyondFirst = false;
	/** Announced notifications not yet in the list. */
	#arrivals: Arrivals<NotificationItem>;
	#midnightTimer: unknown = null;
	#pullFrom: number | null = null;
	#lastScrollTop = 0;
	#stops: (() => void)[] = [];

	constructor(runtime: FeedRuntime, viewId: string, timers: FeedTimers = feedTimers) {
		super(timers, 'Feed search failed');
		this.#runtime = runtime;
		this.viewId = viewId;
		this.#timers = timers;
		this.#arrivals = new Arrivals(timers, (arrived) => this.#takeArrived(arrived));
		this.now = timers.now();
	}

	get busy(): boolean {
		return this.firstLoad || this.loadingMore || this.refreshing;
	}

	get pullArmed(): boolean {
		return this.pullDistance >= PULL_ARM_PX;
	}

	/** What the list shows: the search results while searching, the loaded pages otherwise. */
	get visible(): NotificationItem[] {
		return this.searchMode ? this.results : this.items;
	}

	/** Starts following the channel; the returned function stops everything it started. */
	start(): () => void {
		this.#shown = true;
		this.#stops.push(this.#runtime.realtime.subscribe((event) => this.event(event)));
		this.#stops.push(this.#runtime.lifecycle.subscribe((event) => this.lifecycle(event)));
		this.#armMidnight();
		void this.load();
		return () => this.stop();
	}

	stop(): void {
		this.#shown = false;
		for (const stop of this.#stops.splice(0)) stop();
		this.stopSearches();
		this.#timers.clearTimeout(this.#midnightTimer);
		this.#midnightTimer = null;
		this.#arrivals.clear();
		this.#loads += 1;
	}

	/** Whether the shell reports this channel as the one being read. */
	setActive(active: boolean): void {
		const became = active && !this.#active;
		this.#active = active;
		if (became && !this.firstLoad) void this.markRead();
	}

	#armMidnight(): void {
		this.#midnightTimer = this.#timers.setTimeout(() => {
			this.now = this.#timers.now();
			if (this.#shown) this.#armMidnight();
		}, msUntilAfterMidnight(this.#timers.now()));
	}

	#own(items: readonly NotificationItem[]): NotificationItem[] {
		return items.filter((item) => item.channelViewId === this.viewId && item.deletedAtMs === null);
	}

	/**
	 * Reads the settings; the answer is a function that shows them. A read
	 * started before a change can answer after the read the change started
	 * (a first page is slower than the settings): it must not bring the old
	 * settings back, so the latest read shown wins.
	 */
	async #readSettings(): Promise<() => void> {
		const mine = ++this.#settingsReads;
		const [global, channel] = await Promise.all([
			this.#runtime.settings.getGlobal(),
			this.#runtime.settings.getChannel(this.viewId)
		]);
		const settings = { ...channel, debugMode: effectiveDebugMode(global.channelDefaults, channel) };
		return () => {
			if (mine < this.#settingsShown) return;
			this.#settingsShown = mine;
			this.settings = settings;
		};
	}

	/**
	 * The first page and the settings; later loads merge into what is there.
	 * Newest load wins. Marks read afterwards unless told not to.
	 */
	async load(markRead = true): Promise<boolean> {
		const mine = ++this.#loads;
		try {
			const [page, showSettings] = await Promise.all([
				this.#runtime.history.page(this.viewId, null, PAGE_SIZE),
				this.#readSettings()
			]);
			if (mine !== this.#loads) return false;
			this.items = mergeNotifications(this.items, this.#own(page.items));
			if (!this.#pagedBeyondFirst) this.cursor = page.nextCursor;
			showSettings();
			this.failure = null;
		} catch (error) {
			if (mine === this.#loads) this.failure = reportFailure(error, 'channel.loadHistoryFailed', 'Feed load failed');
			return false;
		} finally {
			if (mine === this.#loads) this.firstLoad = false;
		}
		if (markRead) await this.markRead();
		return true;
	}

	async reloadSettings(): Promise<void> {
		try {
			(await this.#readSettings())();
		} catch (error) {
			reportFailure(error, 'channel.loadHistoryFailed', 'Feed settings failed');
		}
	}

	/** The next page, when the list is scrolled near its end. */
	async loadMore(): Promise<void> {
		if (this.searchMode || this.loadingMore || this.cursor === null || this.firstLoad) return;
		this.loadingMore = true;
		try {
			const page = await this.#runtime.history.page(this.viewId, this.cursor, PAGE_SIZE);
			if (!this.#shown) return;
			this.items = mergeNotifications(this.items, this.#own(page.items));
			this.cursor = page.nextCursor;
			this.#pagedBeyondFirst = true;
			this.failure = null;
		} catch (error) {
			this.failure = reportFailure(error, 'channel.loadHistoryFailed', 'Feed page failed');
		} finally {
			this.loadingMore = false;
		}
	}

	/** Asks the service for anything missed, then reloads; one at a time. */
	async refresh(): Promise<void> {
		if (this.refreshing) return;
		this.refreshing = true;
		this.refreshFailure = null;
		try {
			await this.#runtime.history.backfill(this.viewId, 'manual');
			await this.load();
		} catch (error) {
			this.refreshFailure = reportFailure(error, 'channel.syncFailed', 'Feed refresh failed');
		} finally {
			this.refreshing = false;
		}
	}

	/** Counts what is on screen as read, only while someone can see it. */
	async markRead(): Promise<void> {
		if (!this.#canMarkRead() || this.#marking) return;
		this.#marking = true;
		try {
			await this.#runtime.notifications.clearPresented(this.viewId).catch(() => undefined);
			const readAt = this.#timers.now();
			await this.#runtime.history.markChannelRead(this.viewId);
			if (!this.#shown || !this.#active) return;
			const mark = (list: NotificationItem[]) =>
				list.some((item) => item.readAtMs === null)
					? list.map((item) => (item.readAtMs === null ? { ...item, readAtMs: readAt } : item))
					: list;
			this.items = mark(this.items);
			this.results = mark(this.results);
		} catch (error) {
			reportFailure(error, 'channel.markReadFailed', 'Feed mark read failed');
		} finally {
			this.#marking = false;
		}
	}

	#canMarkRead(): boolean {
		return this.#shown && this.#active && this.#runtime.lifecycle.isActive();
	}

	event(event: RuntimeEvent): void {
		if (!this.#shown) return;
		switch (event.type) {
			case 'history-deleted':
				if (event.viewId !== this.viewId) return;
				if (event.notificationId === null) {
					this.items = [];
					this.results = [];
					this.cursor = null;
					this.#pagedBeyondFirst = false;
				} else this.#remove(event.notificationId);
				return;
			case 'settings-changed':
				if (event.viewId === this.viewId || event.viewId === null) void this.reloadSettings();
				return;
			case 'history-changed':
				if (event.viewId !== this.viewId) return;
				// Marking read announces a change itself: marking again on that answer would never end.
				void this.load(!this.#marking);
				this.repeatSearch();
				return;
			case 'notification': {
				const [item] = this.#own([event.notification]);
				if (!item) return;
				// Taken in with what arrives with it: one redraw for many.
				this.#arrivals.add(item);
				return;
			}
			default:
				return;
		}
	}

	#takeArrived(arrived: NotificationItem[]): void {
		if (!this.#shown) return;
		let items = mergeNotifications(this.items, arrived);
		// Until the list is scrolled past its first page it keeps one page: a
		// storm does not pile up every card of it here.
		if (!this.#pagedBeyondFirst && items.length > PAGE_SIZE) {
			items = items.slice(0, PAGE_SIZE);
			this.cursor = String(PAGE_SIZE);
		}
		this.items = items;
		this.repeatSearch();
		// Notifications that came in read (the channel was on screen) need no
		// marking: a storm then costs no read-marking write per batch.
		if (arrived.some((item) => item.readAtMs === null)) void this.markRead();
	}

	lifecycle(event: LifecycleEvent): void {
		if (event.type === 'active') void this.markRead();
	}

	#remove(id: string): void {
		this.items = this.items.filter((item) => item.id !== id);
		this.results = this.results.filter((item) => item.id !== id);
	}

	/** The card's delete; a failure is named here and passed back to the card. */
	async remove(id: string): Promise<void> {
		this.deleteFailure = null;
		try {
			await this.#runtime.history.deleteNotification(this.viewId, id);
		} catch (error) {
			this.deleteFailure = reportFailure(error, 'channel.deleteNotificationFailed', 'Feed delete failed');
			throw error;
		}
		this.#remove(id);
		this.focusRequests += 1;
	}

	// ------------------------------------------------------------ search

	protected override async find(query: string): Promise<NotificationItem[]> {
		return this.#own(await this.#runtime.history.search(this.viewId, query)).sort(compareNewestFirst);
	}

	protected override answerWanted(): boolean {
		return this.#shown;
	}

	// ------------------------------------------------------------ scrolling

	scrolled(scrollTop: number, scrollHeight: number, clientHeight: number): void {
		// At the end of the list the region grows as the tools slide away, which
		// pulls the position back: that is no scrolling up, and must not bring them back.
		const atEnd = scrollHeight - scrollTop - clientHeight <= 1;
		const scrolledUp = scrollTop < this.#lastScrollTop && !atEnd;
		if (scrollTop <= TOOLS_ALWAYS_WITHIN_PX || scrolledUp || this.searchText) {
			this.toolsVisible = true;
		} else if (scrollTop > this.#lastScrollTop && scrollTop > TOOLS_HIDE_BEYOND_PX) {
			this.toolsVisible = false;
		}
		this.#lastScrollTop = scrollTop;
		this.scrollTopVisible = scrollTop > SCROLL_TOP_BEYOND_PX;
		if (scrollHeight - scrollTop - clientHeight <= LOAD_MORE_WITHIN_PX) void this.loadMore();
	}

	/** A touch or pen pressed at the top of the list may pull it down to refresh. */
	pullStart(pointerType: string, scrollTop: number, y: number): void {
		this.#pullFrom = null;
		if (pointerType !== 'touch' && pointerType !== 'pen') return;
		if (scrollTop > 0 || this.refreshing) return;
		this.#pullFrom = y;
	}

	pullMove(y: number): void {
		if (this.#pullFrom === null) return;
		this.pullDistance = Math.min(PULL_MAX_PX, Math.max(0, (y - this.#pullFrom) * PULL_FACTOR));
	}

	pullEnd(): void {
		const armed = this.#pullFrom !== null && this.pullArmed;
		this.#pullFrom = null;
		this.pullDistance = 0;
		if (armed) void this.refresh();
	}
}
