import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { createChannelDirectory, createChannelRecords, toNotificationItem, type NotificationRecord } from './history';
import { createNotificationList, type NotificationList } from './history-store';
import {
	code,
	deferred,
	failDatabaseWrites,
	FakeClock,
	FakeHost,
	freshDatabaseName,
	memoryStorage,
	settle,
	type MemoryStorage
} from './test-support';

const LIST_KEY = 'zorvime_windows_notifications_v1';
const A = code('a');
const B = code('b');

function raw(id: string, at: number, extra: Partial<NotificationRecord> = {}): Record<string, unknown> {
	return {
		id,
		received_at_ms: at,
		channel: A,
		data: { title: id },
		attachments: [],
		read_at_ms: null,
		deleted_at_ms: null,
		...extra
	};
}

describe('notification list', () => {
	let storage: MemoryStorage;
	let clock: FakeClock;
	let database: string;
	let list: NotificationList;
	const open = () => createNotificationList({ storage, now: clock.now, database });
	const stored = () => list.load();

	beforeEach(() => {
		storage = memoryStorage();
		clock = new FakeClock();
		database = freshDatabaseName();
		list = open();
	});

	afterEach(() => list.close());

	it('cleans what it takes over from local storage: records without id disappear, times are read from numbers and decimal texts', async () => {
		storage.map.set(
			LIST_KEY,
			JSON.stringify([
				{ id: '  ', received_at_ms: 1 },
				{ received_at_ms: 2 },
				'junk',
				{ id: 'text-time', received_at_ms: '1700000000123', channel: A, read_at_ms: 0, controls: { level: 2.9 } },
				{ id: 'no-time', received_at_ms: 0, channel: 7, data: {}, deleted_at_ms: 'soon' }
			])
		);
		expect(await list.load()).toEqual([
			{
				id: 'text-time',
				received_at_ms: 1700000000123,
				channel: A,
				controls: { level: 2 },
				attachments: [],
				read_at_ms: null,
				deleted_at_ms: null
			},
			{
				id: 'no-time',
				received_at_ms: clock.nowMs,
				channel: null,
				attachments: [],
				read_at_ms: null,
				deleted_at_ms: null
			}
		]);
		for (const broken of ['{"id":1}', '[{', '']) {
			await list.close();
			database = freshDatabaseName();
			storage.map.set(LIST_KEY, broken);
			list = open();
			expect(await list.load()).toEqual([]);
		}
	});

	it('hands out records of its own, and what one page writes the other reads', async () => {
		await list.merge([raw('one', 10)]);
		const first = await list.load();
		first[0]!.read_at_ms = 5;
		first[0]!.id = 'changed';
		expect(await list.load()).toEqual([expect.objectContaining({ id: 'one', read_at_ms: null })]);

		const otherPage = open();
		expect(await otherPage.merge([raw('other', 20)])).toBe(1);
		expect((await list.load()).map((r) => r.id)).toEqual(['other', 'one']);
		expect(await list.merge([raw('one', 10)])).toBe(0);

		await list.merge([raw('tomb', 30, { controls: { level: 1 } }), { ...raw('other-ch', 40), channel: B }]);
		await list.markChannelRead(A, 50.7);
		await list.deleteOne(A, 'tomb', 60);
		await list.merge([raw('tomb', 30)]);
		expect(await list.load()).toEqual(await otherPage.load());
		expect((await otherPage.load()).find((r) => r.id === 'tomb')).toEqual({
			id: 'tomb',
			received_at_ms: 30,
			channel: A,
			attachments: [],
			read_at_ms: 50,
			deleted_at_ms: 60
		});
		await otherPage.removeChannel(B);
		expect((await list.load()).map((r) => r.id)).toEqual(['tomb', 'other', 'one']);
		await otherPage.close();
	});

	it('orders newest first and, at equal times, the greater id first', async () => {
		await list.merge([raw('a-1', 10), raw('b-2', 10), raw('c-0', 30), raw('a-9', 5)]);
		expect((await list.load()).map((r) => r.id)).toEqual(['c-0', 'b-2', 'a-1', 'a-9']);
		expect((await list.allOfChannel(A)).map((r) => r.id)).toEqual(['c-0', 'b-2', 'a-1', 'a-9']);
		expect((await list.channelPage(A, 10, 0)).items.map((r) => r.id)).toEqual(['c-0', 'b-2', 'a-1', 'a-9']);
	});

	it('merges by channel and id without letter case, keeping read and deleted marks', async () => {
		expect(await list.merge([raw('Read', 1), raw('Gone', 2), raw('Plain', 3), { nothing: true }])).toBe(3);
		await list.markChannelRead(A, 500);
		await list.merge([raw('Fresh', 4)]);
		expect(await list.deleteOne(A.toUpperCase(), ' gone ', 600)).toBe(true);

		const again = [
			raw('READ', 1, { data: { title: 'updated' } }),
			raw('gone', 2, { data: { title: 'back?' } }),
			{ ...raw('fresh', 4), channel: ` ${A.toUpperCase()} `, read_at_ms: 700 },
			raw('new', 5)
		];
		expect(await list.merge(again)).toBe(1);
		const byId = new Map((await list.load()).map((r) => [r.id.toLowerCase(), r]));
		expect(byId.get('read')).toMatchObject({ id: 'READ', data: { title: 'updated' }, read_at_ms: 500 });
		expect(byId.get('gone')).toEqual({
			id: 'gone',
			received_at_ms: 2,
			channel: A,
			attachments: [],
			read_at_ms: 500,
			deleted_at_ms: 600
		});
		expect(byId.get('fresh')?.read_at_ms).toBe(700);
		expect((await list.find(A, 'GONE'))?.deleted_at_ms).toBe(600);
		expect((await list.channelPage(A, 10, 0)).items.map((r) => r.id)).toEqual(['new', 'fresh', 'Plain', 'READ']);
	});

	it('gives back the stored record of a merged input, tombstones included', async () => {
		await list.merge([raw('kept', 1, { read_at_ms: 3 }), raw('gone', 2)]);
		await list.deleteOne(A, 'gone', 9);
		const again = await list.mergeAndFind({ ...raw('KEPT', 1), channel: A.toUpperCase() });
		expect(again).toEqual(await list.find(A, 'kept'));
		expect(again).toMatchObject({ id: 'KEPT', read_at_ms: 3 });
		expect(await list.mergeAndFind(raw('gone', 2))).toEqual({
			id: 'gone',
			received_at_ms: 2,
			channel: A,
			read_at_ms: null,
			deleted_at_ms: 9
		});
		expect(await list.mergeAndFind({ id: ' ' })).toBeUndefined();
	});

	it('writes nothing when no input was valid and reports unknown deletions', async () => {
		expect(await list.merge([{ id: '' }, null])).toBe(0);
		expect(await list.load()).toEqual([]);
		expect(await list.deleteOne(A, 'missing')).toBe(false);
	});

	it('keeps deleted records as reduced tombstones, and fails a write the disk refuses without changing anything', async () => {
		const big = 'x'.repeat(2000);
		await list.merge([raw('keep', 1), raw('deleted', 2, { data: { big } })]);
		await list.deleteOne(A, 'deleted', 99);
		expect(await list.find(A, 'deleted')).toEqual({
			id: 'deleted',
			received_at_ms: 2,
			channel: A,
			read_at_ms: null,
			deleted_at_ms: 99
		});
		const diskAvailable = failDatabaseWrites();
		await expect(list.merge([raw('more', 3)])).rejects.toThrow('quota');
		await expect(list.markChannelRead(A, 5)).rejects.toThrow('quota');
		diskAvailable();
		expect((await stored()).map((r) => [r.id, r.read_at_ms])).toEqual([
			['deleted', null],
			['keep', null]
		]);
	});

	it('pages a channel with the count clamped to 1..200 and 100 by default', async () => {
		await list.merge(Array.from({ length: 250 }, (_, i) => raw(`n-${String(i).padStart(3, '0')}`, 1000 + i)));
		await list.merge([{ ...raw('other', 1), channel: B }]);
		await list.deleteOne(A, 'n-249');
		const cases: [number | undefined, number | undefined, number, boolean][] = [
			[0, 0, 100, true],
			[undefined, undefined, 100, true],
			[500, 0, 200, true],
			[-3, 0, 1, true],
			[40, 240.9, 9, false],
			[10, -5, 10, true]
		];
		for (const [count, offset, size, hasMore] of cases) {
			const page = await list.channelPage(` ${A} `, count, offset);
			expect([page.items.length, page.hasMore], `count ${count} offset ${offset}`).toEqual([size, hasMore]);
		}
		expect((await list.channelPage(A, 1, 0)).items[0]!.id).toBe('n-248');
		expect(await list.channelPage('  ', 10, 0)).toEqual({ items: [], hasMore: false });
		expect(await list.allOfChannel(A)).toHaveLength(249);
	});

	it('deletes a channel history as tombstones but removes a channel without a trace', async () => {
		await list.merge([raw('one', 1), raw('two', 2), { ...raw('other', 3), channel: B }]);
		await list.deleteChannelHistory(A, 77);
		expect((await list.load()).filter((r) => r.channel === A).map((r) => r.deleted_at_ms)).toEqual([77, 77]);
		expect(await list.merge([raw('one', 1)])).toBe(0);
		await list.removeChannel(A.toUpperCase());
		expect((await list.load()).map((r) => r.id)).toEqual(['other']);
		expect(await list.merge([raw('one', 1)])).toBe(1);
	});

	it('marks only unread records of the channel as read', async () => {
		await list.merge([raw('one', 1, { read_at_ms: 5 }), raw('two', 2), { ...raw('other', 3), channel: B }]);
		await list.markChannelRead(A, 9);
		expect((await list.load()).map((r) => [r.id, r.read_at_ms])).toEqual([
			['other', null],
			['two', 9],
			['one', 5]
		]);
	});
});

describe('notification items', () => {
	it('shows display controls only when one is set and dates a record without a time now', () => {
		const record: NotificationRecord = {
			id: 'n',
			received_at_ms: 0,
			channel: A,
			controls: { severity: 'warning', level: 3 },
			read_at_ms: null,
			deleted_at_ms: 4
		};
		expect(toNotificationItem(record, 'view', 123)).toEqual({
			id: 'n',
			channelViewId: 'view',
			sentAtMs: 123,
			receivedAtMs: 123,
			data: {},
			controls: { severity: 'warning', level: 3 },
			attachments: [],
			readAtMs: null,
			deletedAtMs: 4
		});
		expect(toNotificationItem({ ...record, controls: {} }, 'view', 1).controls).toBeUndefined();
	});
});

describe('per-channel records', () => {
	it('reads and writes settings, style and title under the trimmed lower-cased code', () => {
		const storage = memoryStorage({
			[`zorvime_channel_settings_json::${A}`]: '  {"mute":true} ',
			[`zorvime_channel_style_json::${A}`]: '"text"',
			[`zorvime_channel_settings_json::${B}`]: '[1]'
		});
		const records = createChannelRecords(storage);
		expect(records.readSettings(` ${A.toUpperCase()}`)).toEqual({ mute: true });
		expect(records.readSettings(B)).toEqual([1]);
		expect(records.readStyle(A)).toBeNull();
		records.writeStyle(A, { icon: 'bolt', accent: null });
		expect(records.readStyle(A)).toEqual({ icon: 'bolt', accent: null });
		records.writeTitle(A, '  Deploys ');
		expect(records.readTitle(A)).toBe('Deploys');
		records.writeTitle(A, '   ');
		expect(records.readTitle(A)).toBeNull();
		records.writeTitle(A, 'Again');
		records.forgetRecords(A);
		expect([...storage.map.keys()]).toEqual([`zorvime_channel_settings_json::${B}`]);
		records.writeTitle('', 'ignored');
		expect(storage.map.size).toBe(1);

		storage.broken = true;
		expect(records.readSettings(B)).toBeUndefined();
		expect(() => records.writeSettings(B, {})).not.toThrow();
	});
});

describe('channel directory', () => {
	let host: FakeHost;
	let storage: MemoryStorage;

	beforeEach(() => {
		host = new FakeHost();
		storage = memoryStorage();
	});

	const directory = () => createChannelDirectory(host.invoke, storage, createChannelRecords(storage));

	it('loads titles, styles and favourites from the host and remembers the favourites', async () => {
		host
			.on('channels_meta_list', () => [
				{ id: ` ${B.toUpperCase()} `, title: ' Builds ', icon: ' bolt ', accent: null },
				{ id: A, title: null, icon: ' ', accent: '' },
				{ title: 'no id' }
			])
			.on('channels_favorites_list', () => [A, ' ', 3]);
		const dir = directory();
		await dir.load();
		expect([...dir.titles.get()]).toEqual([
			[B, 'Builds'],
			[A, '']
		]);
		expect([...dir.styles.get()]).toEqual([[B, { icon: 'bolt', accent: null }]]);
		expect([...dir.favorites.get()]).toEqual([A]);
		expect(storage.map.get('zorvime_favorites_json')).toBe(JSON.stringify([A]));
		expect(dir.subscribedCodes()).toEqual([B, A]);
	});

	it('falls back to the channel list with device records, and to stored favourites', async () => {
		host.on('channels_list', () => [A, B]);
		storage.map.set(`zorvime_channel_title::${A}`, 'Device title');
		storage.map.set(`zorvime_channel_style_json::${A}`, '{"icon":null,"accent":"teal"}');
		storage.map.set(`zorvime_channel_style_json::${B}`, '{"icon":null,"accent":null}');
		storage.map.set('zorvime_favorites_json', JSON.stringify([` ${B.toUpperCase()}`, '', 5]));
		const dir = directory();
		await dir.load();
		expect([...dir.titles.get()]).toEqual([
			[A, 'Device title'],
			[B, '']
		]);
		expect([...dir.styles.get()]).toEqual([[A, { icon: null, accent: 'teal' }]]);
		expect([...dir.favorites.get()]).toEqual([B]);

		// A host that cannot read its channels file answers both lists with an error:
		// the load fails and keeps what it had, so nobody takes it for "no channels".
		host.on('channels_list', () => {
			throw new Error('channels file is not a regular file');
		});
		await expect(dir.load()).rejects.toThrow('channels file is not a regular file');
		expect(dir.subscribedCodes()).toEqual([A, B]);
	});

	it('answers every load asked while one runs with one later load, which writes last', async () => {
		const slow = deferred<unknown>();
		let calls = 0;
		host.on('channels_meta_list', () => (++calls === 1 ? slow.promise : [{ id: B, title: 'new' }]));
		host.on('channels_favorites_list', () => []);
		const dir = directory();
		const first = dir.load();
		const later = [dir.load(), dir.load(), dir.load()];
		await settle();
		expect(calls).toBe(1);
		slow.resolve([{ id: A, title: 'old' }]);
		await first;
		await Promise.all(later);
		expect(calls).toBe(2);
		expect(dir.subscribedCodes()).toEqual([B]);
		await dir.load();
		expect(calls).toBe(3);
	});

	it('keeps a favourite set on this device when the host refuses it', async () => {
		host.on('channels_favorite_set', () => {
			throw new Error('disk full');
		});
		const dir = directory();
		await dir.setFavorite(A.toUpperCase(), true);
		expect([...dir.favorites.get()]).toEqual([A]);
		expect(host.callsOf('channels_favorite_set')).toEqual([{ channelCode: A, favorite: true }]);
		expect(storage.map.get('zorvime_favorites_json')).toBe(JSON.stringify([A]));
	});

	it('applies and forgets channel metadata, preferring what the device stored', async () => {
		const dir = directory();
		const seen: number[] = [];
		dir.titles.subscribe((titles) => seen.push(titles.size));
		dir.applyChannelMeta(A, undefined, { icon: ' ', accent: ' rose ' });
		dir.applyChannelMeta(A, ' Alerts ', null);
		dir.applyChannelMeta(A, undefined, null);
		expect(dir.titles.get().get(A)).toBe('Alerts');
		expect(dir.styles.get().get(A)).toEqual({ icon: null, accent: 'rose' });
		expect(dir.shownTitle(A)).toBe('Alerts');

		const records = createChannelRecords(storage);
		records.writeTitle(A, 'Mine');
		records.writeStyle(A, { icon: null, accent: null });
		expect(dir.shownTitle(A)).toBe('Mine');
		expect(dir.shownStyle(A)).toEqual({ icon: null, accent: null });

		await dir.setFavorite(A, true).catch(() => undefined);
		dir.forgetChannel(A);
		await settle();
		expect([dir.titles.get().size, dir.styles.get().size, dir.favorites.get().size]).toEqual([0, 0, 0]);
		expect(dir.shownTitle(A)).toBeNull();
		expect(dir.shownStyle(A)).toBeNull();
		expect(seen).toEqual([0, 1, 1, 1, 0]);
	});
});
