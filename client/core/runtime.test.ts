import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { NotificationItem } from './history';
import { createNotificationList } from './history-store';
import { computeViewId } from './identity';
import { createRuntimeHarness, type RuntimeHarness } from './runtime.fixture';
import { createMutationLock, getRuntime, setRuntime, type ClientRuntime, type HistoryPage } from './runtime';
import { code, deferred, failDatabaseWrites, FakeSocket, memoryStorage, settle } from './test-support';

vi.mock('svelte', async (original) => {
	const svelte = await original<typeof import('svelte')>();
	const context = new Map<unknown, unknown>();
	return {
		...svelte,
		setContext: (key: unknown, value: unknown) => (context.set(key, value), value),
		getContext: (key: unknown) => context.get(key)
	};
});

const A = code('a');
const B = code('b');

describe('mutation lock', () => {
	it('runs operations one after another in the order they asked, past failures', async () => {
		const locked = createMutationLock();
		const order: string[] = [];
		const gate = deferred<void>();
		const first = locked(async () => {
			await gate.promise;
			order.push('first');
			throw new Error('first failed');
		});
		const second = locked(async () => {
			order.push('second');
			return 2;
		});
		await settle();
		expect(order).toEqual([]);
		gate.resolve();
		await expect(first).rejects.toThrow('first failed');
		expect(await second).toBe(2);
		expect(order).toEqual(['first', 'second']);
	});
});

describe('runtime context', () => {
	it('hands the runtime over under its key and fails plainly without one', () => {
		expect(() => getRuntime()).toThrow('Client runtime is not available');
		const runtime = {} as ClientRuntime;
		setRuntime(runtime);
		expect(getRuntime()).toBe(runtime);
	});
});

describe('client runtime', () => {
	let h: RuntimeHarness;
	let viewA: string;

	const records = () => h.history();
	const shown = () =>
		h.host.callsOf('windows_show_notification_popup').map((args) => args.payload as Record<string, unknown>);
	const types = () => h.events.map((event) => event.type);

	beforeEach(async () => {
		h = createRuntimeHarness();
		h.store.channels = [A, B];
		viewA = await computeViewId(A);
		await h.ready();
	});

	describe('incoming notifications', () => {
		it('stores, announces and raises a popup for a channel not on screen', async () => {
			await h.notify(A, { notification_id: 'n1', created_at_ms: 1000, data: { title: 'Deploy', body: 'done' } });
			expect(await records()).toHaveLength(1);
			expect(types()).toEqual(['notification']);
			expect(shown()).toHaveLength(1);
		});

		it('asks for the popup before the history commits, and announces once stored', async () => {
			let announcedAtShow: string[] | null = null;
			const show = h.host.handlers.get('windows_show_notification_popup')!;
			h.host.on('windows_show_notification_popup', async (args) => {
				announcedAtShow ??= types();
				return show(args);
			});
			await h.notify(A, { notification_id: 'n1', created_at_ms: 1000, data: { title: 'Deploy' } });
			expect(announcedAtShow).toEqual([]);
			expect(types()).toEqual(['notification']);
			expect(await records()).toHaveLength(1);
		});

		it('marks a notification of the channel on screen read and raises no popup', async () => {
			await h.runtime.notifications.setActiveView(viewA);
			await h.notify(A, { notification_id: 'n1', created_at_ms: 1000, data: { title: 'seen' } });
			expect((await records())[0]!.read_at_ms).toBe(h.clock.nowMs);
			expect(h.events).toMatchObject([{ type: 'notification', notification: { id: 'n1', readAtMs: h.clock.nowMs } }]);
			expect(shown()).toEqual([]);

			h.page.active = false;
			await h.notify(A, { notification_id: 'n2', created_at_ms: 1001, data: { title: 'away' } });
			expect(shown()).toHaveLength(1);
		});

		it('neither announces nor shows a notification the user deleted before', async () => {
			await h.notify(A, { notification_id: 'n1', created_at_ms: 1000, data: {} });
			await h.runtime.history.deleteNotification(viewA, 'N1');
			h.events.length = 0;
			await h.runtime.realtime.debug.snapshot();
			FakeSocket.latest().serverClose();
			h.clock.advance(500);
			FakeSocket.latest().serverOpen();
			await h.notify(A, { notification_id: 'n1', created_at_ms: 1000, data: {} });
			expect(h.events).toEqual([]);
			expect(shown()).toHaveLength(1);
		});

		it('stores a notification without id under a random id, and a copy after a reload again', async () => {
			await h.notify(A, { created_at_ms: 1000, data: { v: 1 } });
			await h.notify(A, { created_at_ms: 1000, data: { v: 1 } });
			expect(await records()).toHaveLength(1);
			expect(String((await records())[0]!.id)).toMatch(
				/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[0-9a-f]{4}-[0-9a-f]{12}$/
			);

			const reloaded = createRuntimeHarness({ storage: h.storage, database: h.database });
			reloaded.store.channels = [A];
			await reloaded.ready();
			await reloaded.notify(A, { created_at_ms: 1000, data: { v: 1 } });
			expect(await records()).toHaveLength(2);
		});

		it('stores and announces but shows nothing while notifications are switched off', async () => {
			h.storage.map.set('zorvi_client_native_transfer_settings', '{"notifications":false}');
			await h.notify(A, { notification_id: 'n1', created_at_ms: 1000, data: {} });
			expect(await records()).toHaveLength(1);
			expect(types()).toEqual(['notification']);
			expect(shown()).toEqual([]);
		});

		it('drops a notification whose channel is unsubscribed while it is on its way', async () => {
			// The channel list has been shown, so the unsubscribe knows the code at once.
			await h.runtime.channels.list();
			const meta = deferred<void>();
			const answer = h.host.handlers.get('channels_meta_list')!;
			h.host.on('channels_meta_list', async (args) => {
				await meta.promise;
				return answer(args);
			});
			await h.notify(A, { notification_id: 'n1', data: {} });
			expect(await records()).toHaveLength(1);
			const leaving = h.runtime.channels.unsubscribe(viewA);
			await settle();
			meta.resolve();
			await leaving;
			await settle();
			expect(await records()).toEqual([]);
			expect(types()).toEqual(['channels-changed']);
			expect(shown()).toEqual([]);
		});

		it('logs a pipeline that cannot store, still alerts, and goes on with the next notification', async () => {
			const diskAvailable = failDatabaseWrites();
			await h.notify(A, { notification_id: 'n1', data: {} });
			expect(h.logs.map(([message]) => message)).toEqual(['Windows notification failed']);
			expect(types()).toEqual([]);
			expect(shown()).toHaveLength(1);
			diskAvailable();
			await h.notify(A, { notification_id: 'n2', data: {} });
			expect(types()).toEqual(['notification']);
		});
	});

	describe('activity', () => {
		it('tells how long the window was away and reports going inactive once', async () => {
			h.page.setActive(false);
			h.page.setActive(false);
			h.clock.advance(600_000);
			h.page.setActive(true);
			h.page.setActive(true);
			expect(h.lifecycle.filter((e) => e.type !== 'online')).toEqual([
				{ type: 'inactive' },
				{ type: 'active', inactiveForMs: 600_000 },
				{ type: 'active', inactiveForMs: 0 }
			]);
		});

		it('marks the channel on screen read when the window comes back and drops its popups', async () => {
			await h.runtime.notifications.setActiveView(viewA);
			h.page.setActive(false);
			await h.notify(A, { notification_id: 'n1', data: {} });
			expect((await records())[0]!.read_at_ms).toBeNull();
			h.page.setActive(true);
			await settle();
			expect((await records())[0]!.read_at_ms).toBe(h.clock.nowMs);
			expect(h.events.at(-1)).toEqual({ type: 'history-changed', viewId: viewA });
			expect(h.host.callsOf('windows_dismiss_notification_popup')).toHaveLength(1);
		});

		it('tells a new lifecycle listener the connectivity of the moment', () => {
			const heard: unknown[] = [];
			h.page.online = false;
			h.runtime.lifecycle.subscribe((event) => heard.push(event));
			const removed = h.runtime.lifecycle.subscribe((event) => heard.push(['removed', event]));
			removed();
			h.clock.advance(0);
			expect(heard).toEqual([{ type: 'offline' }]);
			h.page.setOnline(true);
			expect(heard.at(-1)).toEqual({ type: 'online', reconnected: true });
		});
	});

	describe('channels', () => {
		it('subscribes a new channel: host, subscription time, prompt, live subscription, history', async () => {
			const C = code('c');
			h.service.publish(C, 2, 1);
			const summary = await h.runtime.channels.subscribe(
				`https://sync.example.test/${C}?title=Ops&icon=bolt&color=teal`
			);
			expect(h.host.callsOf('channels_subscribe')).toEqual([{ channelCode: C, title: 'Ops' }]);
			expect(summary).toMatchObject({
				viewId: await computeViewId(C),
				channelCode: C,
				registrationUrl: `https://sync.example.test/${C}`,
				title: 'Ops',
				style: { icon: 'bolt', accent: 'teal' },
				favorite: false,
				subscribedAtMs: h.clock.nowMs
			});
			expect(JSON.parse(h.storage.map.get('zorvi_client_native_transfer_settings')!)).toMatchObject({
				permissionPromptPending: true
			});
			expect(FakeSocket.latest().sent.at(-1)).toEqual({ type: 'subscribe', channelCodes: [C] });
			await settle();
			expect(types()).toEqual(['subscription-added', 'channels-changed', 'history-changed']);
			expect(await records()).toHaveLength(2);

			h.events.length = 0;
			await h.runtime.channels.subscribe(C.toUpperCase());
			expect(h.host.callsOf('channels_subscribe')).toHaveLength(1);
			expect(types()).toContain('channels-changed');
			expect(types()).not.toContain('subscription-added');
		});

		it('asks the service about a pasted channel: refused when it has none, named when it knows one', async () => {
			const C = code('c');
			const D = code('d');
			h.service.absent.add(C);
			await expect(h.runtime.channels.subscribe(C.toUpperCase())).rejects.toThrow('Channel not found');
			expect(h.host.callsOf('channels_subscribe')).toEqual([]);

			h.service.channelInfo.set(D, { channel_title: 'Builds', channel_icon: 'bolt', channel_accent: 'AMBER' });
			const summary = await h.runtime.channels.subscribe(`https://sync.example.test/${D}`);
			expect(h.host.callsOf('channels_subscribe')).toEqual([{ channelCode: D, title: 'Builds' }]);
			expect(summary).toMatchObject({ title: 'Builds', style: { icon: 'bolt', accent: 'amber' } });
			// What the link itself says wins over the service.
			await h.runtime.channels.unsubscribe(summary.viewId);
			expect(await h.runtime.channels.subscribe(`https://sync.example.test/${D}?title=Mine`)).toMatchObject({
				title: 'Mine'
			});
		});

		it('subscribes as before when the service cannot say whether the channel exists', async () => {
			const C = code('c');
			h.service.fetch = async () => {
				throw new TypeError('Load failed');
			};
			expect(await h.runtime.channels.subscribe(C.toUpperCase())).toMatchObject({ channelCode: C, title: null });
			expect(h.host.callsOf('channels_subscribe')).toEqual([{ channelCode: C, title: null }]);
		});

		it('names an untitled channel from the service once, as its store title', async () => {
			const fresh = createRuntimeHarness();
			fresh.store.channels = [A, B];
			fresh.service.channelInfo.set(A, { channel_title: 'Deploys' });
			await fresh.ready();
			await fresh.runtime.channels.list();
			await settle();
			const rows = await fresh.runtime.channels.list();
			expect(rows.map((row) => [row.channelCode, row.title])).toEqual([
				[A, 'Deploys'],
				[B, null]
			]);
			await fresh.runtime.channels.list();
			await settle();
			expect(fresh.service.infoRequests.sort()).toEqual([A, B]);
			expect(fresh.events.map((event) => event.type)).toContain('channels-changed');
		});

		it('keeps the live subscription for valid codes when the host lists one that is not a channel code', async () => {
			const fresh = createRuntimeHarness();
			fresh.store.channels = [A, 'hand-edited entry'];
			await fresh.ready();
			expect(FakeSocket.latest().sent).toEqual([{ type: 'subscribe', channelCodes: [A] }]);
			expect(fresh.logs).toEqual([]);
		});

		it('passes input and host failures to the caller and frees the lock', async () => {
			await expect(h.runtime.channels.preview('  ')).rejects.toThrow(
				'Enter a channel link, channel code, publish URL, or short code'
			);
			h.host.on('channels_subscribe', () => {
				throw new Error('channel_code is empty');
			});
			await expect(h.runtime.channels.subscribe(code('c'))).rejects.toThrow('channel_code is empty');
			expect(types()).toEqual([]);
			await h.runtime.channels.setFavorite(viewA, true);
			expect(h.store.favorites.has(A)).toBe(true);
		});

		it('unsubscribes without a trace and lets the channel come back empty', async () => {
			await h.notify(A, { notification_id: 'n1', data: {} });
			h.storage.map.set(`zorvi_client_backfill_cursor::${A}`, 'n1');
			h.storage.map.set(`zorvime_channel_title::${A}`, 'Mine');
			await h.runtime.channels.unsubscribe(viewA);
			expect(h.store.channels).toEqual([B]);
			expect(await records()).toEqual([]);
			expect([...h.storage.map.keys()].filter((key) => key.includes(A))).toEqual([]);
			expect(FakeSocket.latest().sent.at(-1)).toEqual({ type: 'unsubscribe', channelCodes: [A] });
			await expect(h.runtime.history.page(viewA)).rejects.toThrow('Channel is no longer subscribed');
			expect(await h.runtime.channels.resolve(viewA)).toBeNull();
		});

		it('keeps everything when the host refuses to unsubscribe', async () => {
			h.host.on('channels_unsubscribe', () => {
				throw new Error('Permission denied');
			});
			await h.notify(A, { notification_id: 'n1', data: {} });
			h.events.length = 0;
			await expect(h.runtime.channels.unsubscribe(viewA)).rejects.toThrow('Permission denied');
			expect(types()).toEqual([]);
			await h.notify(A, { notification_id: 'n2', data: {} });
			expect(await records()).toHaveLength(2);
		});

		it('lists summaries in the host order with counts and the latest rendered notification', async () => {
			h.store.titles.set(B, 'Builds');
			h.storage.map.set(`zorvime_channel_settings_json::${A}`, '{"titleTemplate":"[{{level}}] {{title}}"}');
			await h.notify(A, { notification_id: 'n1', created_at_ms: 10, data: { title: 'old' } });
			await h.notify(A, { notification_id: 'n2', created_at_ms: 20, data: { title: 'new', level: 3, body: 'text' } });
			await h.runtime.history.markChannelRead(viewA);
			await h.notify(A, { notification_id: 'n3', created_at_ms: 5, data: { title: 'late' } });
			const [first, second] = await h.runtime.channels.list();
			expect(first).toMatchObject({
				channelCode: A,
				title: null,
				unreadCount: 1,
				notificationCount: 3,
				latestAtMs: 20,
				latestTitle: '[3] new',
				latestBody: 'text'
			});
			expect(second).toMatchObject({
				channelCode: B,
				title: 'Builds',
				notificationCount: 0,
				latestAtMs: null,
				latestTitle: ''
			});
		});

		it('changes title, style and favourite of a subscribed channel on this device', async () => {
			await h.runtime.channels.updateMeta(viewA, { title: ' Alerts ', icon: 'bug_report', accent: null });
			await h.runtime.channels.setFavorite(viewA, true);
			expect(await h.runtime.channels.resolve(viewA)).toMatchObject({
				title: 'Alerts',
				style: { icon: 'bug_report', accent: null },
				favorite: true
			});
			expect(h.host.callsOf('channels_favorite_set')).toEqual([{ channelCode: A, favorite: true }]);
			expect(types().filter((t) => t === 'channels-changed')).toHaveLength(2);
		});
	});

	describe('history', () => {
		beforeEach(async () => {
			for (let i = 0; i < 5; i += 1) {
				await h.notify(A, {
					notification_id: `n${i}`,
					created_at_ms: 100 + i,
					data: { title: `Title ${i}`, tag: i === 2 ? 'Needle' : 'x' }
				});
			}
			h.events.length = 0;
		});

		it('pages by cursor and from a given notification', async () => {
			const first = await h.runtime.history.page(viewA, null, 2);
			expect(first.items.map((i) => i.id)).toEqual(['n4', 'n3']);
			expect(first.nextCursor).toBe('2');
			const last = await h.runtime.history.page(viewA, 'junk', 10);
			expect([last.items.length, last.nextCursor]).toEqual([5, null]);
			expect(await h.runtime.history.pageFrom(viewA, 'n3', 2)).toMatchObject({ nextCursor: '3' });
			const tail = await h.runtime.history.pageFrom(viewA, 'n0');
			expect([tail.items.map((i) => i.id), tail.nextCursor]).toEqual([['n0'], null]);
			expect(await h.runtime.history.pageFrom(viewA, 'N0')).toEqual({ items: [], nextCursor: null });
		});

		it('searches rendered text and payload', async () => {
			expect((await h.runtime.history.search(viewA, ' needle ')).map((i) => i.id)).toEqual(['n2']);
			expect(await h.runtime.history.search(viewA, '   ')).toEqual([]);
			expect((await h.runtime.history.search(viewA, 'title 4')).map((i) => i.id)).toEqual(['n4']);
		});

		it("pages and searches every subscribed channel's notifications together", async () => {
			const C = code('c');
			const viewB = await computeViewId(B);
			await h.notify(B, { notification_id: 'b1', created_at_ms: 102, data: { title: 'Needle on B' } });
			await h.notify(B, {
				notification_id: 'b2',
				created_at_ms: 110,
				data: { title: 'Disk' },
				controls: { severity: 'warning' }
			});
			await h.runtime.history.markChannelRead(viewA);
			await h.notify(A, { notification_id: 'a9', created_at_ms: 120, data: { title: 'late' } });
			// Records of a channel not subscribed (left by another page) show neither in the list nor in a search.
			const other = createNotificationList({ storage: h.storage, now: h.clock.now, database: h.database });
			await other.merge([{ id: 'c1', received_at_ms: 130, channel: C, data: { title: 'Needle on C' } }]);
			await other.close();
			await h.runtime.history.deleteNotification(viewA, 'n0');

			const seen: [string, string][] = [];
			let cursor: string | null = null;
			do {
				const page: HistoryPage = await h.runtime.history.inbox(cursor, 2);
				seen.push(...page.items.map((item): [string, string] => [item.id, item.channelViewId]));
				cursor = page.nextCursor;
			} while (cursor);
			expect(seen).toEqual([
				['a9', viewA],
				['b2', viewB],
				['n4', viewA],
				['n3', viewA],
				['n2', viewA],
				['b1', viewB],
				['n1', viewA]
			]);
			const ids = (items: NotificationItem[]) => items.map((item) => item.id);
			expect(ids((await h.runtime.history.inbox(null, 10, { unread: true })).items)).toEqual(['a9', 'b2', 'b1']);
			expect(ids((await h.runtime.history.inbox(null, 10, { severities: ['warning'] })).items)).toEqual(['b2']);
			expect(ids((await h.runtime.history.inbox('not a cursor', 1)).items)).toEqual(['a9']);
			// The same matching as a channel's search, over both channels.
			expect(ids(await h.runtime.history.searchAll(' NEEDLE '))).toEqual(['n2', 'b1']);
			expect(await h.runtime.history.searchAll('  ')).toEqual([]);
		});

		it('deletes one notification or the whole channel history with their events', async () => {
			await expect(h.runtime.history.deleteNotification(viewA, 'missing')).rejects.toThrow(
				'Could not delete notification'
			);
			expect(h.events).toEqual([]);
			await h.runtime.history.deleteNotification(viewA, 'n1');
			await h.runtime.history.clearChannelHistory(viewA);
			expect(h.events).toEqual([
				{ type: 'history-deleted', viewId: viewA, notificationId: 'n1' },
				{ type: 'channels-changed' },
				{ type: 'history-deleted', viewId: viewA, notificationId: null },
				{ type: 'channels-changed' }
			]);
			expect((await h.runtime.history.page(viewA)).items).toEqual([]);
		});
	});

	describe('settings', () => {
		it("merges a page's edit over what another page stored meanwhile", async () => {
			const loaded = await h.runtime.settings.getGlobal();
			const other = { ...loaded, channelDefaults: { ...loaded.channelDefaults, mute: true } };
			await h.runtime.settings.setGlobal(other);
			const edited = { ...loaded, theme: 'dark' as const };
			const stored = await h.runtime.settings.setGlobal(edited, loaded);
			expect(stored.theme).toBe('dark');
			expect(stored.channelDefaults.mute).toBe(true);
			expect(await h.runtime.settings.setGlobal(loaded, loaded)).toMatchObject({ theme: 'dark' });
			expect(document.documentElement.classList.contains('dark')).toBe(true);
			expect(types()).toEqual(['settings-changed', 'settings-changed', 'settings-changed']);
		});

		it('turns the global switch into the web settings and back', async () => {
			const loaded = await h.runtime.settings.getGlobal();
			await h.runtime.settings.setGlobal({ ...loaded, channelDefaults: { ...loaded.channelDefaults, disabled: true } });
			expect(JSON.parse(h.storage.map.get('zorvi_client_native_transfer_settings')!).notifications).toBe(false);
			h.storage.map.set(`zorvime_channel_settings_json::general`, '{"disabled":false}');
			expect((await h.runtime.settings.getGlobal()).channelDefaults.disabled).toBe(true);
		});

		it("writes channel settings under the lock and drops the channel's popups", async () => {
			await h.notify(A, { notification_id: 'n1', data: {} });
			await h.runtime.settings.setChannel(viewA, { ...(await h.runtime.settings.getChannel(viewA)), mute: true });
			expect((await h.runtime.settings.getChannel(viewA)).mute).toBe(true);
			expect(h.host.callsOf('windows_dismiss_notification_popup')).toHaveLength(1);
			expect(h.events.at(-1)).toEqual({ type: 'settings-changed', viewId: viewA });
		});
	});
});

describe('a channel of another service', () => {
	it('has its link previews fetched by its own service', async () => {
		const storage = memoryStorage();
		storage.setItem('zorvi.channelServices', JSON.stringify({ [B]: 'https://other.example.org' }));
		const h = createRuntimeHarness({ storage });
		h.store.channels = [A, B];
		await h.ready();
		for (const code of [A, B]) {
			await h.runtime.platform.linkPreview('https://site.example/page', await computeViewId(code));
		}
		const asked = h.service.fetched.filter((url) => new URL(url).pathname === '/api/link-preview');
		const origins = asked.map((url) => new URL(url).origin);
		expect(origins).toHaveLength(2);
		expect(origins[0]).not.toBe('https://other.example.org');
		expect(origins[1]).toBe('https://other.example.org');
		expect(new URL(asked[1]!).searchParams.get('url')).toBe('https://site.example/page');
	});
});
