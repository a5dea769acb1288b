import { beforeEach, describe, expect, it } from 'vitest';
import { readTransferDocument } from '$rules/transfer';
import { readServiceConfig } from './config';
import { publishKeyChannelCode, readServiceLink } from './identity';
import type { RealtimeNotification } from './realtime';
import { createRealtimeHub, type RealtimeHub } from './realtime-hub';
import { serviceAddress } from './service-directory';
import { createServiceRegistry, discoverService, isUnencrypted, ServiceCheckError, type ServiceInfo } from './services';
import { code, FakeClock, FakeSocket, memoryStorage, recordingFetch } from './test-support';
import type { FetchLike } from './service-client';

const config = readServiceConfig({});
const OTHER: ServiceInfo = {
	syncOrigin: 'https://notify.example.org',
	wsOrigin: 'wss://notify.example.org',
	publishDomain: 'notify.example.org'
};
const A = code('a');
const B = code('b');

describe('the stored service of each channel', () => {
	const home = config.syncOrigin;

	it.each([
		['no entries at all', {}],
		['entries that are not JSON', { 'zorvi.channelServices': '{not json' }],
		['entries that are a list', { 'zorvi.channelServices': JSON.stringify([A]) }],
		['an entry that is no web origin', { 'zorvi.channelServices': JSON.stringify({ [A]: 'ftp://x.test' }) }]
	])('%s: the channel is on the default service', (_case, stored) => {
		const registry = createServiceRegistry(memoryStorage(stored), config);
		expect(registry.storedService(A)).toBeNull();
		expect(registry.serviceOf(A).syncOrigin).toBe(home);
		expect([...registry.group([A]).keys()]).toEqual([home]);
	});

	it('an entry naming a service with no record keeps the channel on that service', () => {
		const storage = memoryStorage({
			'zorvi.channelServices': JSON.stringify({ [A]: 'https://lost.example.org' }),
			'zorvi.services': 'garbage'
		});
		const registry = createServiceRegistry(storage, config);
		expect(registry.serviceOf(A)).toEqual({
			syncOrigin: 'https://lost.example.org',
			wsOrigin: 'https://lost.example.org',
			publishDomain: 'lost.example.org'
		});
	});

	it('assigns, groups and forgets; the default service writes no entry', () => {
		const storage = memoryStorage();
		const registry = createServiceRegistry(storage, config);
		registry.assign(A, OTHER);
		registry.assign(B, registry.defaultService());
		expect(JSON.parse(storage.getItem('zorvi.channelServices')!)).toEqual({ [A]: OTHER.syncOrigin });
		expect(registry.serviceOf(A)).toEqual(OTHER);
		const groups = registry.group([A, B]);
		expect([...groups.entries()].map(([origin, group]) => [origin, group.codes])).toEqual([
			[home, [B]],
			[OTHER.syncOrigin, [A]]
		]);
		registry.forget(A);
		expect(registry.serviceOf(A).syncOrigin).toBe(home);
	});

	it('a new default keeps the old default channels where they were', () => {
		const storage = memoryStorage();
		const registry = createServiceRegistry(storage, config);
		registry.assign(A, OTHER);
		registry.setDefault(OTHER, [A, B]);
		expect(registry.defaultService()).toEqual(OTHER);
		expect(registry.storedService(A)).toBeNull();
		expect(registry.serviceOf(B).syncOrigin).toBe(home);
		// A later version reading the same storage sees the same services.
		expect(createServiceRegistry(storage, config).serviceOf(B).wsOrigin).toBe(config.wsOrigin);
	});
});

describe('discovery', () => {
	const answer = {
		ok: true,
		service: 'zorvi-service',
		version: '1.0.0',
		sync_origin: 'https://notify.example.org',
		realtime_origin: 'wss://notify.example.org',
		publish_domain: 'notify.example.org'
	};

	it('reads the answer of a service at GET /api/info', async () => {
		const { fetch, calls } = recordingFetch(200, answer);
		await expect(discoverService('https://notify.example.org', fetch)).resolves.toEqual(OTHER);
		expect(calls.map((call) => [call.method, call.url])).toEqual([['GET', 'https://notify.example.org/api/info']]);
	});

	it.each([
		['another program answers', recordingFetch(200, { ...answer, service: 'something-else' }).fetch, 'not-service'],
		['no discovery endpoint', recordingFetch(404, { ok: false }).fetch, 'not-service'],
		['a page that is not JSON', recordingFetch(200, '<html>').fetch, 'not-service'],
		[
			'no answer (no host, refused, untrusted certificate)',
			(async () => {
				throw new TypeError('Load failed');
			}) as FetchLike,
			'unreachable'
		],
		[
			'a web server that lets no page read its answer',
			(async (_url, init) => {
				if (init?.mode !== 'no-cors') throw new TypeError('Load failed');
				return { ok: false, status: 0, json: async () => null };
			}) as FetchLike,
			'not-service'
		]
	])('%s: %s', async (_case, fetch, problem) => {
		const failure = await discoverService('https://x.example.org', fetch).catch((error: unknown) => error);
		expect(failure).toBeInstanceOf(ServiceCheckError);
		expect((failure as ServiceCheckError).problem).toBe(problem);
	});

	it.each([
		['https://x.example.org', 'refused', 'certificate', ['https://x.example.org']],
		['https://x.example.org', 'trusted', 'unreachable', ['https://x.example.org']],
		['https://x.example.org', new Error('host gone'), 'unreachable', ['https://x.example.org']],
		// Plain http has no certificate to ask about.
		['http://x.example.org', 'refused', 'unreachable', []]
	])('no answer from %s, the host says %s: %s', async (origin, verdict, problem, asked) => {
		const checked: string[] = [];
		const check = async (about: string) => {
			checked.push(about);
			if (verdict instanceof Error) throw verdict;
			return verdict;
		};
		const fetch = (async () => {
			throw new TypeError('Load failed');
		}) as FetchLike;
		const failure = await discoverService(origin, fetch, check).catch((error: unknown) => error);
		expect((failure as ServiceCheckError).problem).toBe(problem);
		expect(checked).toEqual(asked);
	});

	it.each([
		['notify.example.org', 'https://notify.example.org'],
		['http://10.0.0.2:8470/some/path', 'http://10.0.0.2:8470'],
		['ftp://files.example.org', null],
		['two words', null],
		['', null]
	])('the address %j means %j', (text, origin) => {
		expect(serviceAddress(text)).toBe(origin);
	});

	it.each([
		['http://notify.example.org', true],
		['https://notify.example.org', false],
		['http://192.168.1.4:8470', false],
		['http://10.231.0.2:8443', false],
		['http://127.0.0.1:8470', false],
		['http://localhost:8470', false]
	])('%s is unencrypted: %s', (syncOrigin, expected) => {
		expect(isUnencrypted({ syncOrigin })).toBe(expected);
	});
});

describe('links of another service', () => {
	const context = (fetch: FetchLike) => ({ fetch, origin: OTHER.syncOrigin, publishDomain: OTHER.publishDomain });
	const { fetch } = recordingFetch(500, {});

	it('a channel link on the publish domain is a channel link, whatever its form', async () => {
		const grouped = A.toUpperCase().replace(/(.{4})(?!$)/g, '$1-');
		await expect(
			readServiceLink(new URL(`https://notify.example.org/${grouped}?title=Builds`), context(fetch))
		).resolves.toEqual({ channelCode: A, title: 'Builds' });
	});

	it('a publish URL (also an Alertmanager one) names the channel of its key', async () => {
		const key = 'k'.repeat(48);
		const expected = await publishKeyChannelCode(key);
		for (const path of [`/${key}`, `/${key}/alertmanager`]) {
			await expect(readServiceLink(new URL(`https://notify.example.org${path}`), context(fetch))).resolves.toEqual({
				channelCode: expected
			});
		}
	});

	it('a short code is resolved by that service', async () => {
		const { fetch: resolving, calls } = recordingFetch(200, { ok: true, channel_code: B });
		await expect(
			readServiceLink(new URL('https://notify.example.org/123-456-789'), context(resolving))
		).resolves.toEqual({ channelCode: B });
		expect(calls[0]!.url).toBe('https://notify.example.org/api/resolve-short-code');
	});

	it('a path that names nothing reads as nothing', async () => {
		await expect(readServiceLink(new URL('https://notify.example.org/doc'), context(fetch))).resolves.toBeUndefined();
		await expect(readServiceLink(new URL('https://notify.example.org/'), context(fetch))).resolves.toBeUndefined();
	});
});

describe('one connection per service', () => {
	let clock: FakeClock;
	let hub: RealtimeHub;
	let cameUp: string[];
	let received: RealtimeNotification[];
	let home: ServiceInfo;

	const socketOf = (origin: string) => FakeSocket.instances.filter((socket) => socket.url.startsWith(origin)).at(-1)!;
	const groups = (entries: [ServiceInfo, string[]][]) =>
		new Map(entries.map(([service, codes]) => [service.syncOrigin, { service, codes }]));

	beforeEach(() => {
		FakeSocket.instances = [];
		clock = new FakeClock();
		cameUp = [];
		received = [];
		const registry = createServiceRegistry(memoryStorage(), config);
		home = registry.defaultService();
		hub = createRealtimeHub({
			WebSocket: FakeSocket,
			now: clock.now,
			setTimeout: clock.setTimeout,
			clearTimeout: clock.clearTimeout,
			storage: memoryStorage(),
			defaultService: registry.defaultService,
			connected: (service) => cameUp.push(service.syncOrigin),
			log: () => undefined
		});
		hub.start((notification) => received.push(notification));
	});

	it('each service is told of its own channels and delivers them', () => {
		hub.setSubscription(
			groups([
				[home, [A]],
				[OTHER, [B]]
			])
		);
		expect(FakeSocket.instances.map((socket) => socket.url)).toEqual([
			'ws://127.0.0.1:8470/ws',
			'wss://notify.example.org/ws'
		]);
		for (const socket of FakeSocket.instances) socket.serverOpen();
		expect(socketOf('ws://127').sent).toEqual([{ type: 'subscribe', channelCodes: [A] }]);
		expect(socketOf('wss://notify').sent).toEqual([{ type: 'subscribe', channelCodes: [B] }]);
		// A service delivers only the channels that are its own.
		socketOf('wss://notify').serverSend({ type: 'notify', channelCode: A, notification: { notification_id: 'x' } });
		socketOf('wss://notify').serverSend({ type: 'notify', channelCode: B, notification: { notification_id: 'y' } });
		socketOf('ws://127').serverSend({ type: 'notify', channelCode: A, notification: { notification_id: 'z' } });
		expect(received.map((n) => [n.channelCode, n.notificationId])).toEqual([
			[B, 'y'],
			[A, 'z']
		]);
	});

	it('a dropped service reconnects on its own while the other stays; each time it comes up it asks for a catch-up', () => {
		hub.setSubscription(
			groups([
				[home, [A]],
				[OTHER, [B]]
			])
		);
		for (const socket of FakeSocket.instances) socket.serverOpen();
		// Only another service's: the default one catches up on the page's own signals.
		expect(cameUp).toEqual([OTHER.syncOrigin]);
		socketOf('wss://notify').serverClose(1006, '');
		const states = () => [...hub.connections().entries()].map(([origin, entry]) => [origin, entry.status.status]);
		expect(states()).toEqual([
			[home.syncOrigin, 'connected'],
			[OTHER.syncOrigin, 'reconnecting']
		]);
		clock.advance(500);
		socketOf('wss://notify').serverOpen();
		expect(cameUp).toEqual([OTHER.syncOrigin, OTHER.syncOrigin]);
		expect(states()).toEqual([
			[home.syncOrigin, 'connected'],
			[OTHER.syncOrigin, 'connected']
		]);
	});

	it('tells of state changes only, not of each message or subscription count', () => {
		hub.setSubscription(
			groups([
				[home, [A]],
				[OTHER, [B]]
			])
		);
		for (const socket of FakeSocket.instances) socket.serverOpen();
		let changes = 0;
		hub.subscribe(() => (changes += 1));
		hub.setSubscription(
			groups([
				[home, [A, code('c')]],
				[OTHER, [B]]
			])
		);
		socketOf('wss://notify').serverSend({ type: 'notify', channelCode: B, notification: { notification_id: 'y' } });
		expect(changes).toBe(0);
		socketOf('wss://notify').serverClose(1006, '');
		expect(changes).toBe(1);
	});

	it('a service with no channels left is disconnected; the default one stays', () => {
		hub.setSubscription(
			groups([
				[home, [A]],
				[OTHER, [B]]
			])
		);
		const other = socketOf('wss://notify');
		hub.setSubscription(groups([[home, []]]));
		expect(other.closed).toBe(true);
		expect([...hub.connections().keys()]).toEqual([home.syncOrigin]);
		clock.advance(60_000);
		expect(FakeSocket.instances).toHaveLength(2);
	});
});

describe('the service field of the transfer file', () => {
	const entry = { channelCode: A, title: 'Builds' };

	it('an older file has none; a newer one carries it', () => {
		const old = readTransferDocument({ format: 'zorvime-transfer', version: 1, channels: [entry] });
		expect(old.channels[0]).not.toHaveProperty('service');
		const service = { sync_origin: 'https://notify.example.org', realtime_origin: 'wss://notify.example.org' };
		const current = readTransferDocument({
			format: 'zorvime-transfer',
			version: 1,
			channels: [
				{ ...entry, service },
				{ channelCode: B, service: 'https://not-a-record.example' }
			]
		});
		expect(current.channels[0]!.service).toEqual(service);
		expect(current.channels[1]).not.toHaveProperty('service');
	});
});
