// The side panel's channel list: loading (newest load wins), the all/unread
// filter, the search, the order, catch-up of every channel and the offline
// banner. Components read its fields and call its methods.

import type { CatchUpReason } from '$core/catchup';
import type { ChannelSummary, ClientRuntime, LifecycleEvent } from '$core/runtime';
import { reportFailure, type MessageKey } from '$i18n';
import { catchUpReason } from '$rules/delivery';
import { browserTimers, type Timers } from './timers';

export type ListFilter = 'all' | 'unread';

export type ChannelListRuntime = {
	channels: Pick<ClientRuntime['channels'], 'list' | 'resolve'>;
	history: Pick<ClientRuntime['history'], 'backfillAll'>;
};

/** Favourites first, then the newest notification first; ties keep the runtime's order. */
export function orderChannels(channels: readonly ChannelSummary[]): ChannelSummary[] {
	const latest = (channel: ChannelSummary) => channel.latestAtMs ?? -1;
	return [...channels].sort((a, b) => Number(b.favorite) - Number(a.favorite) || latest(b) - latest(a));
}

/** The channels a tab and a search text show, in list order. */
export function visibleChannels(
	channels: readonly ChannelSummary[],
	filter: ListFilter,
	search: string
): ChannelSummary[] {
	const needle = search.trim().toLocaleLowerCase();
	const shown = channels.filter((channel) => {
		if (filter === 'unread' && channel.unreadCount <= 0) return false;
		if (!needle) return true;
		const text = [channel.channelCode, channel.title ?? '', channel.latestTitle, channel.latestBody].join('\n');
		return text.toLocaleLowerCase().includes(needle);
	});
	return orderChannels(shown);
}

/** The catalog keys of an empty list: a heading and, where there is one, a line below it. */
export function emptyListText(filter: ListFilter, search: string): [MessageKey, MessageKey | null] {
	if (search.trim()) {
		return [filter === 'unread' ? 'channels.noUnreadSearch' : 'channels.noChannelsSearch', 'shell.tryAnotherSearch'];
	}
	if (filter === 'unread') return ['channels.allCaughtUp', 'channels.unreadWillAppear'];
	return ['channels.noNotifications', 'channels.subscribedWillAppear'];
}

/** How long notifications may gather before their rows are redrawn. */
export const ROW_REFRESH_DELAY_MS = 60;

export class ChannelList {
	channels = $state.raw<ChannelSummary[]>([]);
	/** No load has answered yet: the list shows skeleton rows. */
	firstLoad = $state(true);
	loading = $state(false);
	refreshing = $state(false);
	/** The catalog key of the last load's failure; the list data is kept. */
	failure = $state<MessageKey | null>(null);
	catchingUp = $state(false);
	syncFailed = $state(false);
	filter = $state<ListFilter>('all');
	search = $state('');
	offline = $state(false);

	#loads = 0;
	#runtime: ChannelListRuntime;
	#timers: Timers;
	/** Channels whose rows wait to be redrawn after a notification. */
	#staleRows: string[] = [];
	#rowTimer: unknown = null;
	#rowsRefreshing = false;

	constructor(runtime: ChannelListRuntime, timers: Timers = browserTimers) {
		this.#runtime = runtime;
		this.#timers = timers;
	}

	get visible(): ChannelSummary[] {
		return visibleChannels(this.channels, this.filter, this.search);
	}

	get emptyText(): [MessageKey, MessageKey | null] {
		return emptyListText(this.filter, this.search);
	}

	get busy(): boolean {
		return this.refreshing || this.catchingUp;
	}

	find(viewId: string): ChannelSummary | undefined {
		return this.channels.find((channel) => channel.viewId === viewId);
	}

	/** Loads the list; only the newest load's answer is applied. Answers whether it applied a list. */
	async load(options: { manual?: boolean } = {}): Promise<boolean> {
		const mine = ++this.#loads;
		this.loading = true;
		if (options.manual) this.refreshing = true;
		try {
			const channels = await this.#runtime.channels.list();
			if (mine !== this.#loads) return false;
			this.channels = channels;
			this.failure = null;
			return true;
		} catch (error) {
			if (mine === this.#loads) {
				this.failure = reportFailure(
					error,
					options.manual ? 'channels.refreshFailed' : 'channels.loadFailed',
					'Could not load channels'
				);
			}
			return false;
		} finally {
			if (mine === this.#loads) {
				this.loading = false;
				this.refreshing = false;
				this.firstLoad = false;
			}
		}
	}

	/**
	 * Brings one channel's row up to date, as after a notification in it,
	 * without the full load's reading of the channel directory and of every
	 * channel's counts. A channel the list does not hold, one no longer
	 * subscribed, or a full load on its way gets a full load instead; a full
	 * load asked for while the row is read answers for it.
	 */
	async refreshChannel(viewId: string): Promise<void> {
		if (this.loading || !this.find(viewId)) {
			await this.load();
			return;
		}
		const loads = this.#loads;
		const fresh = await this.#runtime.channels.resolve(viewId);
		if (loads !== this.#loads) return;
		if (!fresh) {
			await this.load();
			return;
		}
		this.channels = this.channels.map((channel) => (channel.viewId === viewId ? fresh : channel));
	}

	/**
	 * A notification arrived in the channel: its row is redrawn a moment later,
	 * with the rows of whatever else arrives meanwhile. The popup of the
	 * notification is drawn in that moment, in the same web process, and does
	 * not have to share it with the window's redrawing; a burst of
	 * notifications redraws each row once.
	 */
	noteNotification(viewId: string): void {
		if (!this.#staleRows.includes(viewId)) this.#staleRows.push(viewId);
		this.#rowTimer ??= this.#timers.setTimeout(() => this.#refreshStaleRows(), ROW_REFRESH_DELAY_MS);
	}

	/** Drops a pending redraw; for the window's end. */
	dispose(): void {
		if (this.#rowTimer !== null) this.#timers.clearTimeout(this.#rowTimer);
		this.#rowTimer = null;
		this.#staleRows = [];
	}

	#refreshStaleRows(): void {
		this.#rowTimer = null;
		// One redraw of the rows at a time: a storm's notifications gather
		// meanwhile, and their rows are redrawn once it has answered.
		if (this.#rowsRefreshing) {
			this.#rowTimer = this.#timers.setTimeout(() => this.#refreshStaleRows(), ROW_REFRESH_DELAY_MS);
			return;
		}
		const rows = this.#staleRows;
		this.#staleRows = [];
		this.#rowsRefreshing = true;
		const refreshed =
			this.loading || rows.some((viewId) => !this.find(viewId))
				? this.load()
				: Promise.all(rows.map((viewId) => this.refreshChannel(viewId)));
		const done = () => (this.#rowsRefreshing = false);
		void refreshed.then(done, done);
	}

	/** Catches up every channel, then reloads; a request while one runs is ignored. */
	async catchUp(reason: CatchUpReason): Promise<void> {
		if (this.catchingUp) return;
		this.catchingUp = true;
		this.syncFailed = false;
		try {
			await this.#runtime.history.backfillAll(reason);
		} catch (error) {
			reportFailure(error, 'channel.syncFailed', 'Could not catch up on channels');
			this.syncFailed = true;
		} finally {
			this.catchingUp = false;
		}
		await this.load({ manual: reason === 'manual' });
	}

	/** The refresh button: a catch-up of every channel, shown as a refresh. */
	async refresh(): Promise<void> {
		if (this.busy) return;
		this.refreshing = true;
		try {
			await this.catchUp('manual');
		} finally {
			this.refreshing = false;
		}
	}

	/** Lifecycle events drive the offline banner and the reconnect and resume catch-ups. */
	lifecycle(event: LifecycleEvent): void {
		if (event.type === 'offline') this.offline = true;
		if (event.type === 'online') this.offline = false;
		const reason = catchUpReason(event);
		if (reason) void this.catchUp(reason);
	}
}
