import { describe, expect, it, vi } from 'vitest';
import type { ChannelSummary } from '$core/runtime';
import { deferred, FakeClock, settle, type Deferred } from '$core/test-support';
import { channelSummary } from './test-fixtures';
import {
	ChannelList,
	emptyListText,
	ROW_REFRESH_DELAY_MS,
	visibleChannels,
	type ChannelListRuntime
} from './channel-list.svelte';
import type { Timers } from './timers';

function summary(name: string, fields: Partial<ChannelSummary> = {}): ChannelSummary {
	return channelSummary({ viewId: name.padEnd(64, '0'), channelCode: name.padEnd(32, '0'), title: name, ...fields });
}

class FakeRuntime implements ChannelListRuntime {
	lists: Deferred<ChannelSummary[]>[] = [];
	backfills: { reason: string; done: Deferred<number> }[] = [];
	resolves: { viewId: string; done: Deferred<ChannelSummary | null> }[] = [];
	channels = {
		list: () => this.push(this.lists, deferred<ChannelSummary[]>()),
		resolve: (viewId: string) => {
			const done = deferred<ChannelSummary | null>();
			this.resolves.push({ viewId, done });
			return done.promise;
		}
	};
	history = {
		backfillAll: (reason: string) => {
			const done = deferred<number>();
			this.backfills.push({ reason, done });
			return done.promise;
		}
	};
	private push<T>(into: Deferred<T>[], item: Deferred<T>): Promise<T> {
		into.push(item);
		return item.promise;
	}
}

describe('channel list order, filter and search', () => {
	const channels = [
		summary('old', { latestAtMs: 100, unreadCount: 2, latestBody: 'Disk FULL on web-3' }),
		summary('quiet-fav', { favorite: true }),
		summary('new', { latestAtMs: 300, latestTitle: 'Deploy' }),
		summary('new-fav', { favorite: true, latestAtMs: 200, unreadCount: 1 }),
		summary('same', { latestAtMs: 300 })
	];
	const names = (list: ChannelSummary[]) => list.map((channel) => channel.title);

	it('puts favourites first, a favourite without notifications above newer ones; ties keep their order', () => {
		expect(names(visibleChannels(channels, 'all', ''))).toEqual(['new-fav', 'quiet-fav', 'new', 'same', 'old']);
	});

	const cases: [string, 'all' | 'unread', string, string[]][] = [
		['unread tab', 'unread', '', ['new-fav', 'old']],
		['search in the body, case-insensitive', 'all', '  disk full ', ['old']],
		['search in the latest title', 'all', 'deploy', ['new']],
		['search in the code', 'all', 'same000', ['same']],
		['search on the unread tab', 'unread', 'deploy', []]
	];
	for (const [name, filter, search, expected] of cases) {
		it(name, () => expect(names(visibleChannels(channels, filter, search))).toEqual(expected));
	}

	it('names the empty list by tab and search', () => {
		expect(emptyListText('unread', 'x')).toEqual(['channels.noUnreadSearch', 'shell.tryAnotherSearch']);
		expect(emptyListText('all', 'x')).toEqual(['channels.noChannelsSearch', 'shell.tryAnotherSearch']);
		expect(emptyListText('unread', ' ')).toEqual(['channels.allCaughtUp', 'channels.unreadWillAppear']);
		expect(emptyListText('all', '')).toEqual(['channels.noNotifications', 'channels.subscribedWillAppear']);
	});
});

describe('channel list loading', () => {
	it('applies only the later of two loads in flight', async () => {
		const runtime = new FakeRuntime();
		const list = new ChannelList(runtime);
		const first = list.load();
		const second = list.load();
		runtime.lists[1]!.resolve([summary('later')]);
		runtime.lists[0]!.resolve([summary('earlier')]);
		expect(await second).toBe(true);
		expect(await first).toBe(false);
		expect(list.channels.map((channel) => channel.title)).toEqual(['later']);
		expect(list.loading).toBe(false);
		expect(list.firstLoad).toBe(false);
	});

	it('keeps the list on a failure and names it; the next load clears it', async () => {
		const runtime = new FakeRuntime();
		const list = new ChannelList(runtime);
		const errors = vi.spyOn(console, 'error').mockImplementation(() => undefined);
		const ok = list.load();
		runtime.lists[0]!.resolve([summary('a')]);
		await ok;
		const failing = list.load();
		runtime.lists[1]!.reject(new Error('host gone'));
		await failing;
		expect(list.failure).toBe('channels.loadFailed');
		expect(list.channels).toHaveLength(1);
		const refresh = list.load({ manual: true });
		expect(list.refreshing).toBe(true);
		runtime.lists[2]!.reject(new Error('still gone'));
		await refresh;
		expect(list.failure).toBe('channels.refreshFailed');
		expect(list.refreshing).toBe(false);
		expect(errors).toHaveBeenCalled();
		errors.mockRestore();
	});

	it('runs one catch-up at a time, then reloads', async () => {
		const runtime = new FakeRuntime();
		const list = new ChannelList(runtime);
		const run = list.catchUp('initial');
		void list.catchUp('manual');
		void list.refresh();
		expect(runtime.backfills.map((b) => b.reason)).toEqual(['initial']);
		expect(list.busy).toBe(true);
		runtime.backfills[0]!.done.resolve(3);
		await settle();
		expect(runtime.lists).toHaveLength(1);
		runtime.lists[0]!.resolve([summary('a')]);
		await run;
		expect(list.catchingUp).toBe(false);
		expect(list.channels).toHaveLength(1);
	});

	it('shows a failed catch-up and still reloads', async () => {
		const runtime = new FakeRuntime();
		const list = new ChannelList(runtime);
		const errors = vi.spyOn(console, 'error').mockImplementation(() => undefined);
		const run = list.catchUp('manual');
		runtime.backfills[0]!.done.reject(new Error('offline'));
		await settle();
		runtime.lists[0]!.resolve([]);
		await run;
		expect(list.syncFailed).toBe(true);
		errors.mockRestore();
	});

	it('follows lifecycle events: offline banner, one resume catch-up after five minutes away', async () => {
		const runtime = new FakeRuntime();
		const list = new ChannelList(runtime);
		list.lifecycle({ type: 'offline' });
		expect(list.offline).toBe(true);
		list.lifecycle({ type: 'active', inactiveForMs: 60_000 });
		expect(runtime.backfills).toHaveLength(0);
		list.lifecycle({ type: 'active', inactiveForMs: 300_000 });
		list.lifecycle({ type: 'active', inactiveForMs: 400_000 });
		expect(runtime.backfills.map((b) => b.reason)).toEqual(['resume']);
		list.lifecycle({ type: 'online', reconnected: false });
		expect(list.offline).toBe(false);
		expect(runtime.backfills).toHaveLength(1);
	});
});

describe('one channel refreshed after a notification', () => {
	const a = summary('a', { unreadCount: 1 });
	const b = summary('b');

	async function loaded(runtime: FakeRuntime, timers?: Timers): Promise<ChannelList> {
		const list = new ChannelList(runtime, timers);
		const load = list.load();
		runtime.lists[0]!.resolve([a, b]);
		await load;
		return list;
	}

	it('reads and replaces only that row, without a full load', async () => {
		const runtime = new FakeRuntime();
		const list = await loaded(runtime);
		const refresh = list.refreshChannel(a.viewId);
		expect(list.loading).toBe(false);
		expect(runtime.resolves.map((entry) => entry.viewId)).toEqual([a.viewId]);
		const fresher = { ...a, unreadCount: 2, latestTitle: 'Deploy' };
		runtime.resolves[0]!.done.resolve(fresher);
		await refresh;
		expect(list.channels).toEqual([fresher, b]);
		expect(runtime.lists).toHaveLength(1);
	});

	it('loads the whole list for a channel it does not hold, one gone, or while a load is on its way', async () => {
		const unknown = new FakeRuntime();
		const list = await loaded(unknown);
		void list.refreshChannel(summary('c').viewId);
		expect([unknown.lists.length, unknown.resolves.length]).toEqual([2, 0]);

		const gone = new FakeRuntime();
		const second = await loaded(gone);
		void second.refreshChannel(a.viewId);
		gone.resolves[0]!.done.resolve(null);
		await settle();
		expect(gone.lists).toHaveLength(2);

		const busy = new FakeRuntime();
		const third = await loaded(busy);
		void third.load();
		void third.refreshChannel(a.viewId);
		expect([busy.lists.length, busy.resolves.length]).toEqual([3, 0]);
	});

	it('leaves the list to a full load asked for while the row was read', async () => {
		const runtime = new FakeRuntime();
		const list = await loaded(runtime);
		const refresh = list.refreshChannel(a.viewId);
		const load = list.load();
		runtime.resolves[0]!.done.resolve({ ...a, unreadCount: 5 });
		await refresh;
		expect(list.channels).toEqual([a, b]);
		const newest = [{ ...a, unreadCount: 6 }, b];
		runtime.lists[1]!.resolve(newest);
		await load;
		expect(list.channels).toEqual(newest);
	});

	it('redraws the rows of a burst of notifications once each, a moment after the first', async () => {
		const clock = new FakeClock();
		const runtime = new FakeRuntime();
		const list = await loaded(runtime, clock);
		for (const viewId of [a.viewId, b.viewId, a.viewId]) list.noteNotification(viewId);
		expect(runtime.resolves).toHaveLength(0);
		expect(clock.pending()).toEqual([ROW_REFRESH_DELAY_MS]);

		clock.advance(ROW_REFRESH_DELAY_MS);
		expect(runtime.resolves.map((entry) => entry.viewId)).toEqual([a.viewId, b.viewId]);
		runtime.resolves[0]!.done.resolve({ ...a, unreadCount: 3 });
		runtime.resolves[1]!.done.resolve({ ...b, unreadCount: 1 });
		await settle();
		expect(list.channels.map((channel) => channel.unreadCount)).toEqual([3, 1]);

		list.noteNotification(summary('new').viewId);
		clock.advance(ROW_REFRESH_DELAY_MS);
		expect(runtime.lists).toHaveLength(2);

		list.noteNotification(a.viewId);
		list.dispose();
		expect(clock.pending()).toEqual([]);
	});

	it('redraws the rows once at a time while a storm goes on, gathering what arrives meanwhile', async () => {
		const clock = new FakeClock();
		const runtime = new FakeRuntime();
		const list = await loaded(runtime, clock);
		list.noteNotification(a.viewId);
		clock.advance(ROW_REFRESH_DELAY_MS);
		expect(runtime.resolves).toHaveLength(1);
		for (let tick = 0; tick < 10; tick += 1) {
			list.noteNotification(tick % 2 ? a.viewId : b.viewId);
			clock.advance(ROW_REFRESH_DELAY_MS);
		}
		expect(runtime.resolves).toHaveLength(1);
		runtime.resolves[0]!.done.resolve({ ...a, unreadCount: 4 });
		await settle();
		clock.advance(ROW_REFRESH_DELAY_MS);
		expect(runtime.resolves.map((entry) => entry.viewId)).toEqual([a.viewId, b.viewId, a.viewId]);
		list.dispose();
	});
});
