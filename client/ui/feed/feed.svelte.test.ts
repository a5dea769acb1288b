import { describe, expect, it, vi } from 'vitest';
import type { NotificationItem } from '$core/history';
import type { LifecycleEvent, RuntimeEvent } from '$core/runtime';
import { deferred, FakeClock, settle, type Deferred } from '$core/test-support';
import { defaultChannelSettings } from '$rules/channel-settings';
import { ARRIVALS_EVERY_MS, Feed, SEARCH_DELAY_MS, type FeedRuntime } from './feed.svelte';

const VIEW = 'a'.repeat(64);
const OTHER = 'b'.repeat(64);

function item(n: number, fields: Partial<NotificationItem> = {}): NotificationItem {
	return {
		id: `n${String(n).padStart(3, '0')}`,
		channelViewId: VIEW,
		sentAtMs: 1_000_000 + n * 1000,
		receivedAtMs: 1_000_000 + n * 1000,
		data: { title: `Title ${n}`, body: `Body ${n}` },
		attachments: [],
		readAtMs: null,
		deletedAtMs: null,
		...fields
	};
}

/** A channel's stored history, newest first, paged by offset. */
class FakeRuntime implements FeedRuntime {
	stored: NotificationItem[] = [];
	searches: { query: string; answer: Deferred<NotificationItem[]> }[] = [];
	pages: (string | null)[] = [];
	marked = 0;
	active = true;
	globalDebug = false;
	/** While set, pages are answered only once it resolves. */
	pageGate: Deferred<void> | null = null;
	deleteError: Error | null = null;
	events = new Set<(event: RuntimeEvent) => void>();
	lifecycleListeners = new Set<(event: LifecycleEvent) => void>();

	history = {
		page: async (_viewId: string, cursor?: string | null, limit = 40) => {
			this.pages.push(cursor ?? null);
			if (this.pageGate) await this.pageGate.promise;
			const from = cursor ? Number(cursor) : 0;
			const items = this.stored.slice(from, from + limit);
			return { items, nextCursor: from + limit < this.stored.length ? String(from + limit) : null };
		},
		backfill: async () => 0,
		search: (_viewId: string, query: string) => {
			const answer = deferred<NotificationItem[]>();
			this.searches.push({ query, answer });
			return answer.promise;
		},
		deleteNotification: async (_viewId: string, id: string) => {
			if (this.deleteError) throw this.deleteError;
			this.stored = this.stored.filter((n) => n.id !== id);
		},
		markChannelRead: async () => {
			this.marked += 1;
			this.stored = this.stored.map((n) => (n.readAtMs === null ? { ...n, readAtMs: 1 } : n));
			// The runtime announces the change at once, as the real one does.
			this.emit({ type: 'history-changed', viewId: VIEW });
		}
	};
	settings = {
		getGlobal: async () => ({
			theme: 'system' as const,
			language: 'en',
			channelDefaults: { ...defaultChannelSettings(), debugMode: this.globalDebug }
		}),
		getChannel: async () => defaultChannelSettings()
	};
	notifications = { clearPresented: async () => undefined };
	lifecycle = {
		isActive: () => this.active,
		subscribe: (listener: (event: LifecycleEvent) => void) => {
			this.lifecycleListeners.add(listener);
			return () => this.lifecycleListeners.delete(listener);
		}
	};
	realtime = {
		subscribe: (listener: (event: RuntimeEvent) => void) => {
			this.events.add(listener);
			return () => this.events.delete(listener);
		}
	};

	emit(event: RuntimeEvent): void {
		for (const listener of this.events) listener(event);
	}
}

async function started(count: number, setup: (runtime: FakeRuntime) => void = () => undefined) {
	const runtime = new FakeRuntime();
	runtime.stored = Array.from({ length: count }, (_, i) => item(count - i));
	setup(runtime);
	const clock = new FakeClock(new Date(2026, 11, 15, 12, 0).getTime());
	const feed = new Feed(runtime, VIEW, clock);
	feed.setActive(true);
	const stop = feed.start();
	await settle();
	return { runtime, clock, feed, stop };
}

const ids = (list: NotificationItem[]) => list.map((n) => n.id);

describe('feed paging', () => {
	it('shows 40 of 41, then the 41st when scrolled near the bottom, and loads no further', async () => {
		const { feed, runtime } = await started(41);
		expect(feed.items).toHaveLength(40);
		expect(feed.items[0]!.id).toBe('n041');
		// Far from the bottom: nothing more.
		feed.scrolled(0, 5000, 600);
		await settle();
		expect(feed.items).toHaveLength(40);
		feed.scrolled(4100, 5000, 600);
		await settle();
		expect(ids(feed.items).slice(-2)).toEqual(['n002', 'n001']);
		expect(feed.cursor).toBeNull();
		feed.scrolled(4100, 5000, 600);
		await settle();
		// Only first pages besides: the reloads that follow each change.
		expect(runtime.pages.filter((cursor) => cursor !== null)).toEqual(['40']);
	});

	it('loads no page while searching', async () => {
		const { feed, runtime } = await started(41);
		feed.type('Title');
		feed.scrolled(4100, 5000, 600);
		await settle();
		expect(runtime.pages.filter((cursor) => cursor !== null)).toEqual([]);
	});

	it('applies the effective debug mode: the global record turns it on for every channel', async () => {
		const { feed } = await started(1, (runtime) => (runtime.globalDebug = true));
		expect(feed.settings?.debugMode).toBe(true);
	});

	it('keeps a settings change made while a slower reload of the first page was on its way', async () => {
		const { feed, runtime } = await started(3);
		// Not marking read: that would reload once more and hide a stale answer.
		runtime.active = false;
		const pagesBefore = runtime.pages.length;
		runtime.pageGate = deferred<void>();
		// The reload reads the settings as they are now, then waits for its page...
		runtime.emit({ type: 'history-changed', viewId: VIEW });
		// ...while debugging is switched on, which rereads them.
		runtime.globalDebug = true;
		runtime.emit({ type: 'settings-changed', viewId: null });
		await settle();
		expect(feed.settings?.debugMode).toBe(true);
		runtime.pageGate.resolve();
		await settle();
		expect(feed.settings?.debugMode).toBe(true);
		expect(runtime.pages).toHaveLength(pagesBefore + 1);
	});
});

describe('feed search', () => {
	it('runs 150 ms after the last keystroke and applies only the latest answer', async () => {
		const { feed, runtime, clock } = await started(3);
		feed.type('d');
		expect(feed.searchMode).toBe(true);
		clock.advance(SEARCH_DELAY_MS - 1);
		feed.type('di');
		clock.advance(SEARCH_DELAY_MS - 1);
		expect(runtime.searches).toHaveLength(0);
		clock.advance(1);
		expect(runtime.searches.map((s) => s.query)).toEqual(['di']);
		// A submit starts another search at once; the first one's late answer is dropped.
		feed.type('disk');
		feed.submit();
		expect(runtime.searches.map((s) => s.query)).toEqual(['di', 'disk']);
		runtime.searches[1]!.answer.resolve([item(1), item(3), item(2, { channelViewId: OTHER })]);
		await settle();
		runtime.searches[0]!.answer.resolve([item(2)]);
		await settle();
		expect(ids(feed.visible)).toEqual(['n003', 'n001']);
		expect(feed.searching).toBe(false);
	});

	it('clearing the text mid-search leaves search mode and ignores the answer', async () => {
		const { feed, runtime, clock } = await started(3);
		feed.type('disk');
		clock.advance(SEARCH_DELAY_MS);
		expect(feed.searching).toBe(true);
		feed.clearSearch();
		runtime.searches[0]!.answer.resolve([item(1)]);
		await settle();
		expect(feed.searchMode).toBe(false);
		expect(feed.searching).toBe(false);
		expect(ids(feed.visible)).toEqual(['n003', 'n002', 'n001']);
	});

	it('drops an answer that arrives after the feed is gone', async () => {
		const { feed, runtime, stop } = await started(3);
		feed.type('disk');
		feed.submit();
		stop();
		runtime.searches[0]!.answer.resolve([item(1)]);
		await settle();
		expect(feed.results).toEqual([]);
	});
});

describe('feed events and reading', () => {
	it('merges a new notification of its channel, ignores another channel and marks read while shown', async () => {
		const { feed, runtime, clock } = await started(2);
		const markedAfterLoad = runtime.marked;
		runtime.emit({ type: 'notification', notification: item(9, { channelViewId: OTHER }) });
		await settle();
		expect(ids(feed.items)).toEqual(['n002', 'n001']);
		expect(runtime.marked).toBe(markedAfterLoad);
		runtime.emit({ type: 'notification', notification: item(3) });
		await settle();
		expect(ids(feed.items)).toEqual(['n003', 'n002', 'n001']);
		expect(runtime.marked).toBe(markedAfterLoad + 1);
		expect(feed.items.every((n) => n.readAtMs !== null)).toBe(true);
		// Stored read already, as while the channel is on screen: nothing to mark.
		clock.advance(ARRIVALS_EVERY_MS);
		runtime.emit({ type: 'notification', notification: item(4, { readAtMs: 5 }) });
		await settle();
		expect(ids(feed.items)[0]).toBe('n004');
		expect(runtime.marked).toBe(markedAfterLoad + 1);
	});

	it('takes a storm in one list change per announcement and at most one per interval, keeps one page and runs one search at a time', async () => {
		const { feed, runtime, clock } = await started(10, (r) => (r.active = false));
		const changes = vi.spyOn(feed, 'items', 'set');
		// One history write announces its notifications together.
		for (let n = 11; n <= 300; n += 1) runtime.emit({ type: 'notification', notification: item(n) });
		await settle();
		expect(changes).toHaveBeenCalledTimes(1);
		expect(ids(feed.items)).toEqual(Array.from({ length: 40 }, (_, i) => item(300 - i).id));
		expect(feed.cursor).toBe('40');

		// What comes soon after waits, and is taken in together.
		for (let n = 301; n <= 305; n += 1) {
			clock.advance(50);
			runtime.emit({ type: 'notification', notification: item(n) });
			await settle();
		}
		expect(changes).toHaveBeenCalledTimes(1);
		clock.advance(ARRIVALS_EVERY_MS - 250 - 1);
		await settle();
		expect(changes).toHaveBeenCalledTimes(1);
		clock.advance(1);
		await settle();
		expect(changes).toHaveBeenCalledTimes(2);
		expect(feed.items[0]!.id).toBe('n305');

		feed.type('Title');
		feed.submit();
		for (let n = 306; n <= 320; n += 1) {
			clock.advance(ARRIVALS_EVERY_MS);
			runtime.emit({ type: 'notification', notification: item(n) });
			await settle();
		}
		expect(runtime.searches).toHaveLength(1);
		runtime.searches[0]!.answer.resolve([]);
		await settle();
		expect(runtime.searches).toHaveLength(2);
	});

	it('does not mark read again on the change its own marking announced', async () => {
		const { runtime } = await started(3);
		await settle();
		await settle();
		expect(runtime.marked).toBe(1);
		runtime.emit({ type: 'history-changed', viewId: VIEW });
		await settle();
		await settle();
		expect(runtime.marked).toBe(2);
	});

	it('leaves notifications unread while the window is not in use, and marks them once it is', async () => {
		const { feed, runtime } = await started(0, (r) => (r.active = false));
		runtime.emit({ type: 'notification', notification: item(1) });
		await settle();
		expect(runtime.marked).toBe(0);
		expect(feed.items[0]!.readAtMs).toBeNull();
		runtime.active = true;
		for (const listener of runtime.lifecycleListeners) listener({ type: 'active', inactiveForMs: 10 });
		await settle();
		expect(runtime.marked).toBe(1);
		expect(feed.items[0]!.readAtMs).not.toBeNull();
	});

	it('does not mark read while another view covers the channel', async () => {
		const { feed, runtime } = await started(0);
		feed.setActive(false);
		runtime.emit({ type: 'notification', notification: item(1) });
		await settle();
		expect(feed.items[0]!.readAtMs).toBeNull();
		feed.setActive(true);
		await settle();
		expect(feed.items[0]!.readAtMs).not.toBeNull();
	});

	it('removes one deleted notification, or everything with the cursor', async () => {
		const { feed, runtime } = await started(41);
		runtime.emit({ type: 'history-deleted', viewId: VIEW, notificationId: 'n041' });
		expect(feed.items[0]!.id).toBe('n040');
		runtime.emit({ type: 'history-deleted', viewId: OTHER, notificationId: null });
		expect(feed.items).toHaveLength(39);
		runtime.emit({ type: 'history-deleted', viewId: VIEW, notificationId: null });
		expect(feed.items).toEqual([]);
		expect(feed.cursor).toBeNull();
	});

	it('deletes through the runtime and passes a failure back', async () => {
		const { feed, runtime } = await started(2);
		await feed.remove('n002');
		expect(ids(feed.items)).toEqual(['n001']);
		expect(feed.focusRequests).toBe(1);
		runtime.deleteError = new Error('Could not delete notification');
		vi.spyOn(console, 'error').mockImplementation(() => undefined);
		await expect(feed.remove('n001')).rejects.toThrow('Could not delete');
		expect(ids(feed.items)).toEqual(['n001']);
		expect(feed.deleteFailure).toBe('channel.deleteNotificationFailed');
	});

	it('moves "now" just after midnight, and again the next night', async () => {
		const { feed, clock } = await started(0);
		const before = feed.now;
		clock.advance(12 * 3600 * 1000 + 100);
		expect(new Date(feed.now).getDate()).toBe(new Date(before).getDate() + 1);
		clock.advance(24 * 3600 * 1000);
		expect(new Date(feed.now).getDate()).toBe(new Date(before).getDate() + 2);
	});
});

describe('feed scrolling', () => {
	it('shows the tools near the top and when scrolling up, hides them scrolling down', async () => {
		const { feed } = await started(0);
		const cases: [number, boolean, boolean][] = [
			[8, true, false],
			[60, true, false],
			[200, false, false],
			[150, true, false],
			[600, false, true],
			[0, true, false]
		];
		for (const [top, tools, scrollTop] of cases) {
			feed.scrolled(top, 100_000, 600);
			expect([top, feed.toolsVisible, feed.scrollTopVisible]).toEqual([top, tools, scrollTop]);
		}
	});

	it('keeps the tools hidden when reaching the end pulls the position back', async () => {
		const { feed } = await started(0);
		feed.scrolled(0, 3000, 600);
		feed.scrolled(2400, 3000, 600);
		expect(feed.toolsVisible).toBe(false);
		// The tools slide away: the region grows by their height and the position follows.
		feed.scrolled(2360, 3000, 640);
		feed.scrolled(2346, 3000, 654);
		expect(feed.toolsVisible).toBe(false);
		// A person scrolling up from the end brings them back.
		feed.scrolled(2300, 3000, 654);
		expect(feed.toolsVisible).toBe(true);
	});

	it('pulls to refresh only with touch or pen from the top, once armed', async () => {
		const { feed, runtime } = await started(1);
		const backfill = vi.spyOn(runtime.history, 'backfill');
		feed.pullStart('mouse', 0, 100);
		feed.pullMove(400);
		expect(feed.pullDistance).toBe(0);
		feed.pullStart('touch', 0, 100);
		feed.pullMove(200);
		expect(feed.pullDistance).toBeCloseTo(55);
		expect(feed.pullArmed).toBe(false);
		feed.pullMove(400);
		expect(feed.pullDistance).toBe(84);
		feed.pullEnd();
		await settle();
		expect(backfill).toHaveBeenCalledWith(VIEW, 'manual');
		expect(feed.pullDistance).toBe(0);
	});
});
