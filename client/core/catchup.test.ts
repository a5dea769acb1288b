import { beforeEach, describe, expect, it } from 'vitest';
import { createCatchUp, type CatchUp } from './catchup';
import { createNotificationList, type NotificationList } from './history-store';
import {
	code,
	deferred,
	FakeClock,
	FakeService,
	freshDatabaseName,
	memoryStorage,
	settle,
	type MemoryStorage
} from './test-support';

const A = code('a');
const B = code('b');
const viewOf = (c: string) => `view-${c}`;

describe('catch-up', () => {
	let storage: MemoryStorage;
	let clock: FakeClock;
	let list: NotificationList;
	let service: FakeService;
	let subscribed: Set<string>;
	let viewing: Set<string>;
	let changed: string[];
	let loads: number;
	let catchUp: CatchUp;

	const cursorOf = (c: string) => storage.map.get(`zorvi_client_backfill_cursor::${c}`);
	const completeOf = (c: string) => storage.map.get(`zorvi_client_backfill_complete::${c}`);
	const offsets = () => service.requests.map((r) => [r.offset, r.lastKnownNotificationId ?? null]);

	beforeEach(() => {
		storage = memoryStorage();
		clock = new FakeClock();
		list = createNotificationList({ storage, now: clock.now, database: freshDatabaseName() });
		service = new FakeService();
		subscribed = new Set([A, B]);
		viewing = new Set();
		changed = [];
		loads = 0;
		catchUp = createCatchUp({
			storage,
			now: clock.now,
			list,
			directory: {
				load: async () => {
					loads += 1;
				},
				isSubscribed: (c) => subscribed.has(c),
				subscribedCodes: () => [...subscribed]
			},
			codeForViewId: async (viewId) => {
				const found = [...subscribed].find((c) => viewOf(c) === viewId);
				if (!found) throw new Error('Channel is no longer subscribed');
				return found;
			},
			viewIdForCode: async (c) => viewOf(c),
			isViewing: (c) => viewing.has(c),
			syncChannel: service.syncChannel,
			syncChannels: service.syncChannels,
			historyChanged: (viewId) => changed.push(viewId)
		});
	});

	it('fetches a whole history of 450 in pages at offsets 0, 200 and 400 the first time', async () => {
		service.publish(A, 450, 1000);
		expect(await catchUp.backfill(viewOf(A), 'initial')).toBe(450);
		expect(offsets()).toEqual([
			[0, null],
			[200, null],
			[400, null]
		]);
		expect(service.requests.every((r) => r.limit === 200)).toBe(true);
		expect(await list.allOfChannel(A)).toHaveLength(450);
		expect(cursorOf(A)).toBe('n-449');
		expect(completeOf(A)).toBe('1');
		expect(changed).toEqual([viewOf(A)]);
		expect(loads).toBe(1);
	});

	it('stores what came before the subscription as read and what came after as unread unless on screen', async () => {
		storage.map.set(`zorvi_client_subscribed_at::${A}`, '1002');
		service.publish(A, 4, 1000);
		service.history.get(A)!.push({ notification_id: 'undated', created_at_ms: 'yesterday', data: {} });
		await catchUp.backfill(viewOf(A), 'initial');
		expect((await list.allOfChannel(A)).map((r) => [r.id, r.read_at_ms])).toEqual([
			['n-3', null],
			['n-2', null],
			['n-1', clock.nowMs],
			['n-0', clock.nowMs]
		]);

		viewing.add(B);
		service.publish(B, 1, clock.nowMs + 5);
		await catchUp.backfill(viewOf(B), 'manual');
		expect((await list.allOfChannel(B))[0]!.read_at_ms).toBe(clock.nowMs);
		expect(Number(storage.map.get(`zorvi_client_subscribed_at::${B}`))).toBe(clock.nowMs);
	});

	it('follows a matched cursor over more than one page of news and keeps the cursor when nothing is new', async () => {
		service.publish(A, 3, 1000, 'old');
		await catchUp.backfill(viewOf(A), 'initial');
		service.requests = [];
		expect(await catchUp.backfill(viewOf(A), 'reconnect')).toBe(0);
		expect(offsets()).toEqual([[0, 'old-2']]);
		expect(cursorOf(A)).toBe('old-2');

		service.publish(A, 450, 5000, 'new');
		service.requests = [];
		expect(await catchUp.backfill(viewOf(A), 'reconnect')).toBe(450);
		expect(offsets()).toEqual([
			[0, 'old-2'],
			[200, 'old-2'],
			[400, 'old-2']
		]);
		expect(await list.allOfChannel(A)).toHaveLength(453);
		expect(cursorOf(A)).toBe('new-449');
	});

	it('fetches everything again when the service no longer knows the cursor, without duplicates', async () => {
		storage.map.set(`zorvi_client_subscribed_at::${A}`, '1');
		service.publish(A, 2, 1000);
		await catchUp.backfill(viewOf(A), 'initial');
		await list.markChannelRead(A, 42);
		storage.map.set(`zorvi_client_backfill_cursor::${A}`, 'forgotten');
		service.publish(A, 1, 2000, 'late');
		service.requests = [];
		expect(await catchUp.backfill(viewOf(A), 'resume')).toBe(1);
		expect(offsets()).toEqual([
			[0, 'forgotten'],
			[0, null]
		]);
		expect(cursorOf(A)).toBe('late-0');
		expect((await list.allOfChannel(A)).map((r) => r.read_at_ms)).toEqual([null, 42, 42]);
	});

	it('leaves no trace of a run whose channel is unsubscribed while it waits', async () => {
		service.publish(A, 5, 1000);
		const gate = deferred<void>();
		service.gate = gate.promise;
		const run = catchUp.backfill(viewOf(A), 'initial');
		await settle();
		catchUp.endCatchUp(viewOf(A));
		subscribed.delete(A);
		gate.resolve();
		expect(await run).toBe(0);
		expect(await list.load()).toEqual([]);
		expect(cursorOf(A)).toBeUndefined();
		expect(changed).toEqual([]);
	});

	it('joins a run in flight, and a run ended early lets a new one start at once', async () => {
		service.publish(A, 3, 1000);
		const gate = deferred<void>();
		service.gate = gate.promise;
		const first = catchUp.backfill(viewOf(A), 'initial');
		const joined = catchUp.backfill(viewOf(A), 'manual');
		await settle();
		expect(service.requests).toHaveLength(1);

		catchUp.endCatchUp(viewOf(A));
		const fresh = catchUp.backfill(viewOf(A), 'manual');
		await settle();
		expect(service.requests).toHaveLength(2);
		gate.resolve();
		expect(await Promise.all([first, joined, fresh])).toEqual([0, 0, 3]);
	});

	it('keeps cursor and complete mark when a request fails', async () => {
		storage.map.set(`zorvi_client_backfill_cursor::${A}`, 'kept');
		service.failing.add(A);
		await expect(catchUp.backfill(viewOf(A), 'manual')).rejects.toThrow('Failed to sync channel history');
		expect(cursorOf(A)).toBe('kept');
		expect(completeOf(A)).toBeUndefined();
		await expect(catchUp.backfill('view-unknown', 'manual')).rejects.toThrow('Channel is no longer subscribed');
	});

	it('catches up all channels from one batch, continuing a prefetched first page', async () => {
		service.publish(A, 250, 1000);
		service.publish(B, 2, 1000);
		storage.map.set(`zorvi_client_backfill_cursor::${B}`, 'n-0');
		expect(await catchUp.backfillAll('initial')).toBe(251);
		expect(service.batches).toEqual([
			[
				{ channelCode: A, lastKnownNotificationId: null },
				{ channelCode: B, lastKnownNotificationId: 'n-0' }
			]
		]);
		expect(offsets()).toEqual([[200, null]]);
		expect(completeOf(A)).toBe('1');
		expect(cursorOf(B)).toBe('n-1');
	});

	it('gets everything from a service that ends its pages early to keep each answer small', async () => {
		// A page (in a batch or alone) ends before its limit, with hasMore, once
		// the service's byte budget for the answer is spent.
		const whole = service.answer.bind(service);
		service.answer = (request) => {
			const page = whole(request);
			if (page.items.length <= 30) return page;
			return { ...page, items: page.items.slice(0, 30), returnedCount: 30, hasMore: true };
		};
		service.publish(A, 100, 1000);
		service.publish(B, 70, 1000);
		expect(await catchUp.backfillAll('initial')).toBe(170);
		expect(offsets()).toEqual([
			[30, null],
			[60, null],
			[90, null],
			[30, null],
			[60, null]
		]);
		expect([(await list.allOfChannel(A)).length, (await list.allOfChannel(B)).length]).toEqual([100, 70]);
		expect([completeOf(A), completeOf(B)]).toEqual(['1', '1']);

		service.publish(A, 65, 5000, 'new');
		service.requests = [];
		expect(await catchUp.backfillAll('reconnect')).toBe(65);
		expect(offsets()).toEqual([
			[30, 'n-99'],
			[60, 'n-99']
		]);
		expect(await list.allOfChannel(A)).toHaveLength(165);
		expect(cursorOf(A)).toBe('new-64');

		// A channel a batch answer leaves out fetches alone, as after a failed batch.
		service.publish(B, 45, 9000, 'late');
		service.requests = [];
		expect(await catchUp.backfill(viewOf(B), 'manual')).toBe(45);
		expect(offsets()).toEqual([
			[0, 'n-69'],
			[30, 'n-69']
		]);
	});

	it('fails all channels only when every channel failed, and survives a failed batch', async () => {
		service.publish(B, 2, 1000);
		service.failing.add(A);
		service.failBatch = true;
		expect(await catchUp.backfillAll('manual')).toBe(2);
		service.failing.add(B);
		await expect(catchUp.backfillAll('manual')).rejects.toThrow('Failed to sync channel history');
		subscribed.clear();
		expect(await catchUp.backfillAll('manual')).toBe(0);
	});

	it('records and forgets the subscription state of a channel', () => {
		catchUp.recordSubscriptionTime(A, 1234);
		expect(catchUp.subscriptionTime(A)).toBe(1234);
		storage.map.set(`zorvi_client_backfill_cursor::${A}`, 'c');
		storage.map.set(`zorvi_client_backfill_complete::${A}`, '1');
		catchUp.forgetChannel(A);
		expect(storage.map.size).toBe(0);
		storage.map.set(`zorvi_client_subscribed_at::${A}`, '-4');
		expect(catchUp.subscriptionTime(A)).toBe(clock.nowMs);
	});
});
