import { beforeEach, describe, expect, it } from 'vitest';
import {
	createRealtimeConnection,
	lenientControls,
	realtimeEndpoint,
	type RealtimeConnection,
	type RealtimeNotification
} from './realtime';
import { code, FakeClock, FakeSocket, memoryStorage, type MemoryStorage } from './test-support';

describe('realtime endpoint', () => {
	it.each([
		['http://127.0.0.1:8470', 'ws://127.0.0.1:8470/ws'],
		['https://rt.example.test', 'wss://rt.example.test/ws'],
		['https://rt.example.test/some/path?x=1#frag', 'wss://rt.example.test/ws'],
		['ftp://files.example.test:2121', 'wss://files.example.test:2121/ws']
	])('%s gives %s', (origin, endpoint) => {
		expect(realtimeEndpoint(origin)).toBe(endpoint);
	});
});

describe('lenient controls', () => {
	it.each([
		[
			{ severity: ' ERR ', show: '1', ring: 'force', level: 2.5 },
			{ severity: 'critical', show: '1', ring: 'force', level: 2.5 }
		],
		[{ severity: 'medium', show: 'yes', ring: 'loud', level: '3' }, { severity: 'warning' }],
		[
			{ severity: 'whatever', level: -1 },
			{ severity: 'info', level: -1 }
		],
		[['severity'], {}],
		[null, {}]
	])('%j reads as %j', (input, expected) => {
		expect(lenientControls(input)).toEqual(expected);
	});
});

describe('realtime connection', () => {
	const A = code('a');
	const B = code('b');
	let clock: FakeClock;
	let storage: MemoryStorage;
	let connection: RealtimeConnection;
	let received: RealtimeNotification[];

	function notify(channelCode: string, notification: Record<string, unknown>): void {
		FakeSocket.latest().serverSend({ type: 'notify', channelCode, notification });
	}

	beforeEach(() => {
		FakeSocket.instances = [];
		clock = new FakeClock();
		storage = memoryStorage();
		received = [];
		connection = createRealtimeConnection({
			WebSocket: FakeSocket,
			now: clock.now,
			setTimeout: clock.setTimeout,
			clearTimeout: clock.clearTimeout,
			storage,
			wsOrigin: 'http://127.0.0.1:8470'
		});
	});

	it('reconnects after 500 ms growing by 1.6 up to 15 s, and a successful open starts over', () => {
		connection.start((n) => received.push(n));
		const waits: number[] = [];
		for (let attempt = 0; attempt < 10; attempt += 1) {
			FakeSocket.latest().serverClose(1006, '');
			const [wait] = clock.pending();
			waits.push(wait!);
			expect(connection.debug.snapshot()).toMatchObject({
				status: 'reconnecting',
				reconnectAttempt: attempt + 1,
				retryAtMs: clock.nowMs + wait!,
				lastCloseCode: 1006,
				lastCloseReason: null
			});
			clock.advance(wait!);
			expect(connection.debug.snapshot().status).toBe('connecting');
		}
		expect(waits).toEqual([500, 800, 1280, 2048, 3277, 5243, 8389, 13422, 15000, 15000]);
		expect(FakeSocket.instances).toHaveLength(11);

		FakeSocket.latest().serverOpen();
		expect(connection.debug.snapshot()).toMatchObject({ status: 'connected', reconnectAttempt: 0, retryAtMs: null });
		FakeSocket.latest().serverClose(1000, 'bye');
		expect(clock.pending()).toEqual([500]);
		expect(connection.debug.snapshot().lastCloseReason).toBe('bye');
	});

	it('schedules a reconnect when the socket cannot even be opened', () => {
		let refusals = 0;
		const refusing = createRealtimeConnection({
			WebSocket: class {
				constructor() {
					refusals += 1;
					throw new Error('blocked by policy');
				}
			} as unknown as typeof FakeSocket,
			now: clock.now,
			setTimeout: clock.setTimeout,
			clearTimeout: clock.clearTimeout,
			storage,
			wsOrigin: 'https://rt.example.test'
		});
		refusing.start(() => undefined);
		expect(refusing.debug.snapshot()).toMatchObject({ status: 'reconnecting', lastError: 'blocked by policy' });
		clock.advance(500);
		expect(refusals).toBe(2);
	});

	it('closes on a socket error and ignores events of a socket it no longer holds', () => {
		connection.start(() => undefined);
		const first = FakeSocket.latest();
		first.onerror?.({});
		expect(first.closed).toBe(true);
		expect(connection.debug.snapshot().lastError).toBe('WebSocket error');
		first.serverClose();
		clock.advance(500);
		const stale = first;
		stale.serverOpen();
		expect(connection.debug.snapshot().status).toBe('connecting');
	});

	it('keeps the service told of the subscribed codes without queueing while closed', () => {
		const many = Array.from({ length: 600 }, (_, i) => i.toString(16).padStart(32, '0'));
		connection.setSubscription([...many].reverse());
		const status = connection.debug.snapshot();
		expect(status.subscribedChannelCount).toBe(500);
		expect(status.subscribedChannelCodes).toEqual(many.slice(0, 500));

		connection.start(() => undefined);
		const socket = FakeSocket.latest();
		expect(socket.sent).toEqual([]);
		socket.serverOpen();
		expect(socket.sent).toEqual([{ type: 'subscribe', channelCodes: many.slice(0, 500) }]);

		connection.setSubscription([A, B]);
		connection.setSubscription([` ${B.toUpperCase()} `, A, A]);
		expect(socket.sent.slice(1)).toEqual([
			{ type: 'unsubscribe', channelCodes: many.slice(0, 500) },
			{ type: 'subscribe', channelCodes: [A, B] }
		]);

		expect(() => connection.setSubscription([A, 'not-a-code'])).toThrow('Invalid channel code');
		expect(connection.debug.snapshot().subscribedChannelCodes).toEqual([A, B]);
	});

	it('hands each notification of a subscribed channel over once, across reconnects', () => {
		connection.setSubscription([A]);
		connection.start((n) => received.push(n));
		FakeSocket.latest().serverOpen();
		notify(A, { notification_id: ' n-1 ', created_at_ms: 5, data: { title: 'hi' }, controls: { severity: 'warn' } });
		notify(A, { notification_id: 'n-1' });
		FakeSocket.latest().serverClose();
		clock.advance(500);
		FakeSocket.latest().serverOpen();
		notify(A, { notification_id: 'n-1' });
		notify(A, { notification_id: 'N-1', created_at_ms: 6 });
		expect(received.map((n) => n.notificationId)).toEqual(['n-1', 'N-1']);
		expect(received[0]).toEqual({
			channelCode: A,
			notificationId: 'n-1',
			createdAtMs: 5,
			data: { title: 'hi' },
			controls: { severity: 'warning' },
			attachments: []
		});
	});

	it('takes two notifications without ids as one only when time and data agree', () => {
		connection.setSubscription([A]);
		connection.start((n) => received.push(n));
		FakeSocket.latest().serverOpen();
		notify(A, { created_at_ms: 7, data: { v: 1 } });
		notify(A, { notification_id: '  ', created_at_ms: 7, data: { v: 1 } });
		notify(A, { created_at_ms: 7, data: { v: 2 } });
		notify(A, { data: ['not', 'an', 'object'] });
		expect(received.map((n) => [n.notificationId, n.createdAtMs, n.data])).toEqual([
			[null, 7, { v: 1 }],
			[null, 7, { v: 2 }],
			[null, clock.nowMs, {}]
		]);
	});

	it('forgets the oldest of 500 seen keys', () => {
		connection.setSubscription([A]);
		connection.start((n) => received.push(n));
		FakeSocket.latest().serverOpen();
		for (let i = 0; i <= 500; i += 1) notify(A, { notification_id: `id-${i}` });
		notify(A, { notification_id: 'id-1' });
		notify(A, { notification_id: 'id-0' });
		expect(received).toHaveLength(502);
		expect(received[501]!.notificationId).toBe('id-0');
	});

	it('records each message in the status, and drops what is not for a subscribed channel', () => {
		connection.setSubscription([A]);
		connection.start((n) => received.push(n));
		const socket = FakeSocket.latest();
		socket.serverOpen();
		const cases: [unknown, Record<string, unknown>][] = [
			[
				{ type: 'hello', subscribedCount: 3.7 },
				{ lastMessageType: 'hello', serverSubscribedChannelCount: 3 }
			],
			[{ type: 'subscribed', subscribedCount: -2 }, { serverSubscribedChannelCount: 0 }],
			[
				{ type: 'error', error: 'rate limited' },
				{ lastMessageType: 'error', lastError: 'Server: rate limited' }
			],
			[{ type: 'pong' }, { lastMessageType: 'pong' }],
			[[1, 2], { lastMessageType: 'unknown' }],
			['{not json', { lastMessageType: 'invalid', lastError: 'Invalid WebSocket message' }],
			['null', { lastMessageType: 'invalid' }],
			[
				{ type: 'notify', channelCode: B, notification: { notification_id: 'x' } },
				{ lastMessageType: 'notify', lastNotifyChannelCode: B, lastNotificationId: 'x' }
			],
			[{ type: 'notify', channelCode: 'zz', notification: {} }, { lastMessageType: 'invalid' }],
			[
				{ type: 'notify', channelCode: A },
				{ lastNotifyChannelCode: A, lastNotificationId: null }
			]
		];
		for (const [message, expected] of cases) {
			clock.advance(10);
			socket.serverSend(message);
			expect(connection.debug.snapshot(), JSON.stringify(message)).toMatchObject(expected);
		}
		expect(connection.debug.snapshot().lastMessageAtMs).toBe(clock.nowMs);
		expect(received).toEqual([]);
	});

	it('stops completely but keeps the seen keys', () => {
		connection.setSubscription([A]);
		connection.start((n) => received.push(n));
		const socket = FakeSocket.latest();
		socket.serverOpen();
		notify(A, { notification_id: 'n-1' });
		socket.serverClose();
		connection.stop();
		expect(clock.pending()).toEqual([]);
		expect(connection.debug.snapshot()).toMatchObject({
			status: 'stopped',
			subscribedChannelCount: 0,
			subscribedChannelCodes: [],
			reconnectAttempt: 0,
			retryAtMs: null
		});

		connection.setSubscription([A]);
		connection.start((n) => received.push(n));
		FakeSocket.latest().serverOpen();
		notify(A, { notification_id: 'n-1' });
		expect(received).toHaveLength(1);
		connection.stop();
		expect(FakeSocket.latest().closed).toBe(true);
	});

	it('publishes copies of the status and keeps the debug switch in storage', () => {
		const seen: boolean[] = [];
		const unsubscribe = connection.debug.subscribe((status) => {
			seen.push(status.enabled);
			status.subscribedChannelCodes.push('tampered');
		});
		connection.debug.setEnabled(true);
		expect(storage.map.get('zorvi.windows.connection-debug')).toBe('1');
		unsubscribe();
		connection.debug.setEnabled(false);
		expect(storage.map.has('zorvi.windows.connection-debug')).toBe(false);
		expect(seen).toEqual([false, true]);
		expect(connection.debug.snapshot().subscribedChannelCodes).toEqual([]);

		storage.map.set('zorvi.windows.connection-debug', '1');
		const reopened = createRealtimeConnection({
			WebSocket: FakeSocket,
			now: clock.now,
			setTimeout: clock.setTimeout,
			clearTimeout: clock.clearTimeout,
			storage,
			wsOrigin: 'http://x.test'
		});
		expect(reopened.debug.snapshot()).toMatchObject({ enabled: true, status: 'stopped', endpoint: 'ws://x.test/ws' });
		storage.broken = true;
		reopened.debug.setEnabled(false);
		expect(reopened.debug.snapshot().enabled).toBe(false);
	});
});
