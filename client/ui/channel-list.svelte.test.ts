import { describe, expect, it, vi } from 'vitest';
import type { ChannelSummary } from '$core/runtime';
import { deferred, settle, type Deferred } from '$core/test-support';
import { channelSummary } from './test-fixtures';
import { ChannelList, emptyListText, visibleChannels, type ChannelListRuntime } from './channel-list.svelte';

function summary(name: string, fields: Partial<ChannelSummary> = {}): ChannelSummary {
	return channelSummary({ viewId: name.padEnd(64, '0'), channelCode: name.padEnd(32, '0'), title: name, ...fields });
}

class FakeRuntime implements ChannelListRuntime {
	lists: Deferred<ChannelSummary[]>[] = [];
	backfills: { reason: string; done: Deferred<number> }[] = [];
	channels = { list: () => this.push(this.lists, deferred<ChannelSummary[]>()) };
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
