import { openDB } from 'idb';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { compareRecords, type NotificationRecord } from './history';
import type { SearchText } from './history-search';
import {
	createNotificationList,
	HAND_ON_CHUNK,
	SEARCH_BATCH,
	type InboxPosition,
	type InboxQuery,
	type NotificationList
} from './history-store';
import {
	code,
	failDatabaseWrites,
	FakeClock,
	freshDatabaseName,
	memoryStorage,
	type MemoryStorage
} from './test-support';

const LIST_KEY = 'zorvime_windows_notifications_v1';
const A = code('a');
const B = code('b');

function raw(id: string, at: number, extra: Partial<NotificationRecord> = {}): Record<string, unknown> {
	return { id, received_at_ms: at, channel: A, data: { title: id }, read_at_ms: null, deleted_at_ms: null, ...extra };
}

describe('history store', () => {
	let storage: MemoryStorage;
	let clock: FakeClock;
	let database: string;
	const opened: NotificationList[] = [];
	/** A page of the program opening the history: a start, or a restart after the one before. */
	const start = (searchTextBudget?: number) => {
		const list = createNotificationList({ storage, now: clock.now, database, searchTextBudget });
		opened.push(list);
		return list;
	};

	beforeEach(() => {
		storage = memoryStorage();
		clock = new FakeClock();
		database = freshDatabaseName();
	});

	afterEach(async () => {
		await Promise.all(opened.splice(0).map((list) => list.close()));
	});

	// A few seconds per start with a 5 MB list in the in-memory database under load.
	describe('taking over the list local storage kept', { timeout: 60_000 }, () => {
		// About 5 MB of text, what local storage held before its quota ran out.
		const body = 'b'.repeat(1000);
		const oldList = Array.from({ length: 4500 }, (_, i) => ({
			...raw(`n-${String(i).padStart(4, '0')}`, 1_000_000 + i, { channel: i % 3 === 0 ? B : A }),
			data: { title: `t${i}`, body },
			attachments: [],
			read_at_ms: i % 2 === 0 ? 2_000_000 : null
		}));
		const oldText = JSON.stringify(oldList);

		it('moves every record into the database and only then removes the old key', async () => {
			expect(oldText.length).toBeGreaterThan(4_900_000);
			storage.map.set(LIST_KEY, oldText);
			const list = start();
			const page = await list.channelPage(A, 200, 0);
			expect(storage.map.has(LIST_KEY)).toBe(false);
			expect(page.items[0]).toEqual({ ...oldList[4499], read_at_ms: null });
			expect(await list.allOfChannel(A)).toHaveLength(3000);
			expect(await list.channelStats(B)).toMatchObject({ notificationCount: 1500, unreadCount: 750 });
		});

		it('keeps the old key when the migration fails, and finishes it at the next start', async () => {
			storage.map.set(LIST_KEY, oldText);
			const diskAvailable = failDatabaseWrites();
			const first = start();
			// Reads give what an unreadable store gives; writes fail.
			expect(await first.allOfChannel(A)).toEqual([]);
			await expect(first.merge([raw('new', 5)])).rejects.toThrow('quota');
			diskAvailable();
			expect(storage.map.get(LIST_KEY)).toBe(oldText);

			expect(await start().allOfChannel(A)).toHaveLength(3000);
			expect(storage.map.has(LIST_KEY)).toBe(false);
		});

		it('runs again after a stop between commit and removal, without undoing what happened since', async () => {
			storage.map.set(LIST_KEY, JSON.stringify(oldList.slice(0, 10)));
			const removeItem = vi.spyOn(storage, 'removeItem').mockImplementationOnce(() => {
				throw new Error('stopped');
			});
			const first = start();
			await first.markChannelRead(A, 3_000_000);
			expect(storage.map.has(LIST_KEY)).toBe(true);
			removeItem.mockRestore();

			const again = start();
			const records = await again.allOfChannel(A);
			expect(records).toHaveLength(6);
			expect(records.every((record) => record.read_at_ms !== null)).toBe(true);
			expect(storage.map.has(LIST_KEY)).toBe(false);
		});
	});

	it('stores 50,000 notifications and pages through them in order', async () => {
		const list = start();
		const total = 50_000;
		const id = (n: number) => `n-${String(n).padStart(5, '0')}`;
		for (let from = 0; from < total; from += 5_000) {
			// Sent in pairs at the same time: the greater id comes first.
			const batch = Array.from({ length: 5_000 }, (_, i) => raw(id(from + i), 1_000 + Math.floor((from + i) / 2)));
			expect(await list.merge(batch)).toBe(5_000);
		}
		await list.merge([{ ...raw('elsewhere', 1), channel: B }]);
		expect(await list.channelStats(A)).toMatchObject({ notificationCount: total, unreadCount: total });

		const all = (await list.allOfChannel(A)).map((record) => record.id);
		expect(all).toEqual(Array.from({ length: total }, (_, i) => id(total - 1 - i)));
		for (const offset of [0, 200, 24_900, 49_900]) {
			const page = await list.channelPage(A, 200, offset);
			expect(page.items.map((record) => record.id)).toEqual(all.slice(offset, offset + 200));
			expect(page.hasMore).toBe(offset + 200 < total);
		}
	}, 120_000);

	it('pages a feed scrolling on exactly as at any offset, also when notifications arrive in between', async () => {
		const list = start();
		await list.merge(Array.from({ length: 1_000 }, (_, i) => raw(`n-${String(i).padStart(4, '0')}`, 10 + (i % 250))));
		const seen: string[] = [];
		for (let offset = 0; ;) {
			const page = await list.channelPage(A, 100, offset);
			const all = (await list.allOfChannel(A)).map((record) => record.id);
			expect(page.items.map((record) => record.id)).toEqual(all.slice(offset, offset + 100));
			seen.push(...page.items.map((record) => record.id));
			offset += page.items.length;
			if (offset === 300) await list.merge([raw('newest', 5_000)]);
			if (offset === 600) await list.deleteOne(A, all[0]!);
			if (!page.hasMore) break;
		}
		// One arrival shifted the pages after it by one; one deletion shifted them back.
		expect(seen).toHaveLength(1_000);
	});

	it("keeps each channel's counts in step with its records through every kind of change", async () => {
		const list = start();
		const counted = async (channel: string) => {
			const records = (await list.load()).filter((r) => r.channel === channel && r.deleted_at_ms === null);
			return { notificationCount: records.length, unreadCount: records.filter((r) => r.read_at_ms === null).length };
		};
		const steps: [string, () => Promise<unknown>][] = [
			[
				'merge',
				() => list.merge([raw('a', 1), raw('b', 2), raw('c', 3, { read_at_ms: 4 }), { ...raw('x', 1), channel: B }])
			],
			['merge again, one new', () => list.merge([raw('a', 1, { read_at_ms: 9 }), raw('d', 4)])],
			['read', () => list.markChannelRead(A, 10)],
			['merge unread', () => list.merge([raw('e', 5)])],
			['delete one', () => list.deleteOne(A, 'e', 11)],
			['delete a tombstone again', () => list.deleteOne(A, 'e', 12)],
			['clear', () => list.deleteChannelHistory(A, 13)],
			['remove', () => list.removeChannel(A)],
			['back', () => list.merge([raw('a', 1)])]
		];
		for (const [name, step] of steps) {
			await step();
			for (const channel of [A, B]) {
				expect(await list.channelStats(channel), `${name}, ${channel.slice(0, 1)}`).toMatchObject(
					await counted(channel)
				);
			}
		}
	});

	it('keeps a deleted notification deleted when the service sends it again after a restart', async () => {
		const first = start();
		await first.merge([raw('gone', 1), raw('kept', 2)]);
		expect(await first.deleteOne(A, 'GONE', 7)).toBe(true);

		const later = start();
		expect(await later.merge([raw('gone', 1, { data: { title: 'back?' } })])).toBe(0);
		expect((await later.allOfChannel(A)).map((record) => record.id)).toEqual(['kept']);
		expect(await later.find(A, 'gone')).toEqual({
			id: 'gone',
			received_at_ms: 1,
			channel: A,
			read_at_ms: null,
			deleted_at_ms: 7
		});
	});

	it('applies operations started together in the order they started', async () => {
		const list = start();
		const results = await Promise.all([
			list.merge([raw('one', 1)]),
			list.markChannelRead(A, 5),
			list.mergeAndFind(raw('two', 2)),
			list.deleteOne(A, 'one', 9),
			list.mergeAndFind(raw('one', 1, { data: { title: 'again' } })),
			list.merge([raw('three', 3)]),
			list.deleteOne(A, 'three', 10)
		]);
		expect(results[0]).toBe(1);
		expect(results[2]).toMatchObject({ id: 'two', read_at_ms: null });
		expect(results[3]).toBe(true);
		expect(results[4]).toMatchObject({ id: 'one', read_at_ms: 5, deleted_at_ms: 9 });
		expect(results[6]).toBe(true);
		expect((await list.channelPage(A, 10, 0)).items).toEqual([
			{
				id: 'two',
				received_at_ms: 2,
				channel: A,
				data: { title: 'two' },
				attachments: [],
				read_at_ms: null,
				deleted_at_ms: null
			}
		]);
	});

	it('knows the record a write stores before the write commits, tombstones included', async () => {
		const list = start();
		await list.merge([raw('gone', 1)]);
		await list.deleteOne(A, 'gone', 7);
		const steps: string[] = [];
		const fresh = list.mergeOne(raw('new', 2));
		const again = list.mergeOne(raw('gone', 1, { data: { title: 'back?' } }));
		void fresh.known.then((record) => steps.push(`known ${record?.id}`));
		void fresh.stored.then(() => steps.push('stored new'));
		expect(await again.known).toMatchObject({ id: 'gone', deleted_at_ms: 7 });
		await Promise.all([fresh.stored, again.stored]);
		expect(steps).toEqual(['known new', 'stored new']);
		expect(await list.find(A, 'new')).toMatchObject({ id: 'new', deleted_at_ms: null });
	});

	// Hundreds of writes into the in-memory database: seconds on a loaded machine.
	describe('a burst of live notifications', { timeout: 60_000 }, () => {
		/** What the history holds before the burst: one read, one deleted. */
		async function before(list: NotificationList) {
			await list.merge([raw('read', 1), raw('gone', 2), raw('old', 3), { ...raw('b-old', 3), channel: B }]);
			await list.markChannelRead(A, 4);
			await list.merge([raw('unread', 5)]);
			await list.deleteOne(A, 'gone', 6);
		}
		/** Copies again, the deleted one, ids in other cases, another channel, equal times. */
		const burst = Array.from({ length: 700 }, (_, n) => {
			if (n === 100) return raw('gone', 2, { data: { title: 'back?' } });
			if (n === 200) return raw('READ', 1, { data: { title: 'again' } });
			if (n === 300 || n === 301) return raw('twice', 50, { data: { title: `copy ${n}` } });
			if (n % 7 === 0) return { ...raw(`b-${n}`, 100 + n), channel: B };
			return raw(`n-${n}`, 100 + Math.floor(n / 3));
		});
		const countWrites = () => {
			const transaction = IDBDatabase.prototype.transaction;
			let writes = 0;
			const spy = vi.spyOn(IDBDatabase.prototype, 'transaction').mockImplementation(function (
				this: IDBDatabase,
				...args: Parameters<IDBDatabase['transaction']>
			) {
				if (args[1] === 'readwrite') writes += 1;
				return transaction.apply(this, args);
			});
			return () => {
				spy.mockRestore();
				return writes;
			};
		};

		it('keeps what one-by-one writes keep, in far fewer transactions, and tells each of its own record', async () => {
			const alone = start();
			await before(alone);
			const aloneStored = [];
			for (const input of burst) aloneStored.push(await alone.mergeOne(input).stored);

			database = freshDatabaseName();
			const together = start();
			await before(together);
			const writes = countWrites();
			const writesInFlight = burst.map((input) => together.mergeOne(input));
			const order: number[] = [];
			writesInFlight.forEach((write, index) => void write.stored.then(() => order.push(index)));
			const known = await Promise.all(writesInFlight.map((write) => write.known));
			const stored = await Promise.all(writesInFlight.map((write) => write.stored));
			expect(writes()).toBeLessThanOrEqual(6);

			expect(stored).toEqual(aloneStored);
			expect(known).toEqual(aloneStored);
			expect(order).toEqual(burst.map((_, index) => index));
			expect(stored[100]).toMatchObject({ id: 'gone', deleted_at_ms: 6 });
			expect(stored[200]).toMatchObject({ id: 'READ', read_at_ms: 4, data: { title: 'again' } });
			expect(stored[300]).toMatchObject({ data: { title: 'copy 300' } });
			expect(stored[301]).toMatchObject({ data: { title: 'copy 301' } });
			expect(await together.load()).toEqual(await alone.load());
			for (const channel of [A, B]) {
				expect(await together.channelStats(channel)).toEqual(await alone.channelStats(channel));
				expect(await together.allOfChannel(channel)).toEqual(await alone.allOfChannel(channel));
			}
			expect((await together.allOfChannel(A)).some((record) => record.id === 'gone')).toBe(false);
		});

		it('stores what arrives while its channel is on screen read, with the rest of the channel, in the same writes', async () => {
			// The channel A comes on screen at the 400th notification.
			const shownAt = 400;
			const readAt = (index: number) => (index >= shownAt && burst[index]!.channel === A ? 9 : null);
			const alone = start();
			await before(alone);
			for (const [index, input] of burst.entries()) {
				const record = await alone.mergeOne(input).stored;
				if (readAt(index) !== null && record?.deleted_at_ms === null) await alone.markChannelRead(A, 9);
			}

			database = freshDatabaseName();
			const together = start();
			await before(together);
			const writes = countWrites();
			const writesInFlight = burst.map((input, index) => together.mergeOne(input, () => readAt(index)));
			const stored = await Promise.all(writesInFlight.map((write) => write.stored));
			expect(writes()).toBeLessThanOrEqual(6);

			expect(stored[shownAt + 1]).toMatchObject({ read_at_ms: 9 });
			expect(stored[shownAt - 1]).toMatchObject({ read_at_ms: null });
			expect(await together.load()).toEqual(await alone.load());
			for (const channel of [A, B]) {
				expect(await together.channelStats(channel)).toEqual(await alone.channelStats(channel));
			}
			expect((await together.channelStats(A)).unreadCount).toBe(0);
			expect((await together.channelStats(B)).unreadCount).toBeGreaterThan(0);
		});

		it.each([
			['one notification cannot be written', (key: string) => key.endsWith(':n-350')],
			['no write can be made', () => true]
		])('fails just the notifications that cannot be written when %s, keeping everything else', async (_, refused) => {
			const list = start();
			await before(list);
			const earlier = await list.load();
			const put = IDBObjectStore.prototype.put;
			const spy = vi.spyOn(IDBObjectStore.prototype, 'put').mockImplementation(function (
				this: IDBObjectStore,
				...args: Parameters<IDBObjectStore['put']>
			) {
				const value = args[0] as { key?: unknown };
				if (this.name === 'notifications' && typeof value.key === 'string' && refused(value.key)) {
					throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
				}
				return put.apply(this, args);
			});
			const outcomes = await Promise.allSettled(burst.map((input) => list.mergeOne(input).stored));
			spy.mockRestore();

			const failed = burst.filter((_, index) => outcomes[index]!.status === 'rejected');
			const expected = burst.filter((input) => refused(`${input.channel}:${String(input.id).toLowerCase()}`));
			expect(failed).toEqual(expected);
			// The history holds what it held, and every notification that did not fail.
			const after = await list.load();
			const keyOf = (record: { channel?: unknown; id?: unknown }) =>
				`${String(record.channel)}:${String(record.id).toLowerCase()}`;
			const kept = new Set(after.map(keyOf));
			for (const input of burst.filter((entry) => !expected.includes(entry))) expect(kept.has(keyOf(input))).toBe(true);
			expect(after.length).toBe(new Set([...earlier, ...burst.filter((e) => !expected.includes(e))].map(keyOf)).size);
			for (const record of earlier) expect(await list.find(record.channel ?? '', record.id), record.id).toBeDefined();
			for (const channel of [A, B]) {
				const records = (await list.load()).filter((r) => r.channel === channel && r.deleted_at_ms === null);
				expect(await list.channelStats(channel)).toMatchObject({
					notificationCount: records.length,
					unreadCount: records.filter((r) => r.read_at_ms === null).length
				});
			}
		});

		it('hands a batch on to its pipelines a chunk per task, in order, and its commit in one task after', async () => {
			const tasks: (() => void)[] = [];
			const list = createNotificationList({ storage, now: clock.now, database, nextTask: (run) => tasks.push(run) });
			opened.push(list);
			const writes = Array.from({ length: 230 }, (_, n) => list.mergeOne(raw(`n-${n}`, 10 + n)));
			const heard: string[] = [];
			writes.forEach((write, n) => {
				void write.known.then(() => heard.push(`known ${n}`));
				void write.stored.then(() => heard.push(`stored ${n}`));
			});
			let done = false;
			void Promise.all(writes.map((write) => write.stored)).then(() => (done = true));
			const perTask: string[][] = [];
			while (!done) {
				await vi.waitFor(() => expect(tasks.length > 0 || done).toBe(true));
				const seen = heard.length;
				tasks.shift()?.();
				await new Promise((resolve) => setTimeout(resolve, 0));
				perTask.push(heard.slice(seen));
			}
			// The first write goes alone; the other 229 are one batch, their decisions in chunks.
			const known = perTask.map((heardThen) => heardThen.filter((entry) => entry.startsWith('known')).length);
			expect(Math.max(...known)).toBe(HAND_ON_CHUNK);
			expect(known.filter((count) => count > 0).length).toBeGreaterThanOrEqual(3);
			const firstStored = heard.indexOf('stored 1');
			expect(heard.slice(firstStored, firstStored + 229)).toEqual(
				Array.from({ length: 229 }, (_, n) => `stored ${n + 1}`)
			);
			expect(heard.filter((entry) => entry.startsWith('known'))).toEqual(writes.map((_, n) => `known ${n}`));
			for (const n of [0, 1, 100, 229]) expect(heard.indexOf(`known ${n}`)).toBeLessThan(heard.indexOf(`stored ${n}`));
		});

		it('answers reads from what has committed without waiting for the writes queued behind', async () => {
			const list = start();
			await list.merge([raw('first', 1)]);
			const writes = Array.from({ length: 2_000 }, (_, n) => list.mergeOne(raw(`n-${n}`, 10 + n)).stored);
			let lastStored = false;
			void writes[writes.length - 1]!.then(() => (lastStored = true));
			const [page, stats] = await Promise.all([list.channelPage(A, 40, 0), list.channelStats(A)]);
			expect(lastStored).toBe(false);
			expect(stats.notificationCount).toBeLessThan(2_001);
			expect(page.items.length).toBe(Math.min(40, stats.notificationCount));
			await Promise.all(writes);
			expect((await list.channelStats(A)).notificationCount).toBe(2_001);
		});
	});

	it('reads as empty and fails writes when the database cannot be opened', async () => {
		vi.spyOn(indexedDB, 'open').mockImplementation(() => {
			throw new DOMException('The operation is insecure.', 'SecurityError');
		});
		const list = start();
		expect(await list.channelPage(A, 10, 0)).toEqual({ items: [], hasMore: false });
		expect(await list.channelStats(A)).toEqual({ unreadCount: 0, notificationCount: 0, latest: null });
		expect(await list.find(A, 'x')).toBeUndefined();
		await expect(list.merge([raw('x', 1)])).rejects.toThrow('insecure');
		await expect(list.deleteOne(A, 'x')).rejects.toThrow('insecure');
		const write = list.mergeOne(raw('x', 1));
		await expect(write.known).rejects.toThrow('insecure');
		await expect(write.stored).rejects.toThrow('insecure');
	});

	describe('search', () => {
		const textOf = (record: NotificationRecord) => JSON.stringify(record.data ?? {}).toLowerCase();
		/** Searches by the payload's text, counting the texts it makes. */
		const payloadText = (basis = 'payload') => {
			const text = {
				basis,
				made: 0,
				of(record: NotificationRecord) {
					text.made += 1;
					return textOf(record);
				}
			} satisfies SearchText & { made: number };
			return text;
		};
		const match = (title: string) => ({ data: { title: `match ${title}` } });
		const ids = (records: NotificationRecord[]) => records.map((record) => record.id);
		/** What a search must give: the channel's records not deleted, in list order, whose text matches. */
		const expected = async (list: NotificationList, channel: string, needle: string) =>
			(await list.allOfChannel(channel)).filter((record) => textOf(record).includes(needle));

		it('answers from the texts it kept exactly as a fresh read does, through every kind of change', async () => {
			const list = start();
			// Past one batch of reading, in threes at the same time.
			const total = 2 * SEARCH_BATCH + 7;
			await list.merge(
				Array.from({ length: total }, (_, i) =>
					raw(`n-${i}`, 1_000 + Math.floor(i / 3), i % 10 === 0 ? match(String(i)) : {})
				)
			);
			const text = payloadText();
			const steps: [string, () => Promise<unknown>][] = [
				['first search', async () => undefined],
				['a new match', () => list.merge([raw('new', 5_000, match('new'))])],
				['a match changed to no match', () => list.merge([raw('n-10', 1_003, { data: { title: 'no longer' } })])],
				['a record matching now, its id in capitals', () => list.merge([raw('N-11', 1_003, match('now'))])],
				['a match moved in time', () => list.merge([raw('n-20', 9_000, match('moved'))])],
				['read', () => list.markChannelRead(A, 50)],
				['delete one', () => list.deleteOne(A, 'n-30', 60)],
				['another channel', () => list.merge([{ ...raw('b-1', 1, match('b')), channel: B }])],
				['clear', () => list.deleteChannelHistory(A, 70)],
				['a new one after the clear', () => list.merge([raw('n-40', 1, match('back')), raw('later', 2, match('l'))])],
				['remove', () => list.removeChannel(A)],
				['back after the removal', () => list.merge([raw('n-50', 1, match('again'))])]
			];
			for (const [name, step] of steps) {
				await step();
				const kept = await list.searchChannel(A, 'match', text);
				// Another page of the program reads afresh; it only reads, so it changes nothing for the first.
				const fresh = await start().searchChannel(A, 'match', payloadText());
				expect(kept, name).toEqual(fresh);
				expect(kept, name).toEqual(await expected(list, A, 'match'));
				// The newest few, from kept texts and read afresh alike.
				const newest = (await expected(list, A, 'match')).slice(0, 3);
				expect(await list.searchChannel(A, 'match', text, 3), name).toEqual(newest);
				expect(await start().searchChannel(A, 'match', payloadText(), 3), name).toEqual(newest);
			}
			// The texts were made once, then only for the records the page itself stored.
			expect(text.made).toBe(total + 6);
		}, 60_000);

		it("reads afresh after another page's write, also when this page wrote since", async () => {
			const list = start();
			const other = start();
			await list.merge([raw('a', 1, match('a')), raw('b', 2)]);
			const text = payloadText();
			expect(ids(await list.searchChannel(A, 'match', text))).toEqual(['a']);
			await list.merge([raw('c', 3, match('c'))]);
			expect(ids(await list.searchChannel(A, 'match', text))).toEqual(['c', 'a']);
			expect(text.made).toBe(3);

			await other.merge([raw('d', 4, match('d'))]);
			await other.deleteOne(A, 'a');
			expect(ids(await list.searchChannel(A, 'match', text))).toEqual(['d', 'c']);
			expect(text.made).toBe(6);

			await other.merge([raw('e', 5, match('e'))]);
			await list.merge([raw('f', 6, match('f'))]);
			expect(ids(await list.searchChannel(A, 'match', text))).toEqual(['f', 'e', 'd', 'c']);
		});

		it('makes the texts again when what they depend on changes', async () => {
			const list = start();
			await list.merge([
				raw('a', 1, { data: { title: 'Alpha', body: 'beta' } }),
				raw('b', 2, { data: { title: 'Beta' } })
			]);
			const payload = payloadText();
			const titles: SearchText = { basis: 'titles', of: (record) => String(record.data?.title ?? '').toLowerCase() };
			expect(ids(await list.searchChannel(A, 'beta', payload))).toEqual(['b', 'a']);
			expect(ids(await list.searchChannel(A, 'beta', titles))).toEqual(['b']);
			expect(ids(await list.searchChannel(A, 'beta', payload))).toEqual(['b', 'a']);
			expect(payload.made).toBe(4);
		});

		it('gives copies: changing an answer or a stored record handed back changes no later answer', async () => {
			const list = start();
			await list.merge([raw('a', 1, match('a'))]);
			const text = payloadText();
			const [first] = await list.searchChannel(A, 'match', text);
			first!.data!.title = 'changed';
			const handed = await list.mergeAndFind(raw('b', 2, match('b')));
			handed!.data!.title = 'changed';
			expect(await list.searchChannel(A, 'match', text)).toEqual([
				expect.objectContaining({ id: 'b', data: { title: 'match b' } }),
				expect.objectContaining({ id: 'a', data: { title: 'match a' } })
			]);
		});

		it('keeps no more text than its budget, and answers the same past it', async () => {
			// Each of these texts counts about 100 against the budget.
			const list = start(2_000);
			const many = Array.from({ length: 30 }, (_, i) => raw(`a-${i}`, i, match(String(i))));
			const few = (channel: string) =>
				Array.from({ length: 12 }, (_, i) => ({ ...raw(`x-${i}`, i, match(String(i))), channel }));
			const C = code('c');
			await list.merge([...many, ...few(B), ...few(C)]);
			const cases: [string, string, number][] = [
				// channel, then how many texts a search of it makes
				['too large to keep', A, 30],
				['too large to keep, again', A, 30],
				['small', B, 12],
				['small, kept', B, 0],
				['another small one, pushing the first out', C, 12],
				['the first again', B, 12]
			];
			for (const [name, channel, made] of cases) {
				const text = payloadText();
				expect(await list.searchChannel(channel, 'match', text), name).toEqual(await expected(list, channel, 'match'));
				expect(text.made, name).toBe(made);
			}
			// Grown past the budget by writes, the texts are let go and read afresh.
			await list.searchChannel(C, 'match', payloadText());
			await list.merge(Array.from({ length: 20 }, (_, i) => ({ ...raw(`y-${i}`, 100 + i, match('y')), channel: C })));
			const text = payloadText();
			expect(await list.searchChannel(C, 'match', text)).toEqual(await expected(list, C, 'match'));
			expect(text.made).toBe(32);
		});

		it.each([1, 2])('opens a history of database version %i and keeps its records', async (version) => {
			const v1 = await openDB(database, version, {
				upgrade(db) {
					db.createObjectStore('channels', { keyPath: 'channel' });
					const store = db.createObjectStore('notifications', { keyPath: 'key' });
					store.createIndex('order', ['channel', 'live', 'newestFirst', 'idDescending']);
					store.createIndex('channel', ['channel', 'live']);
					store.createIndex('unread', ['channel', 'unread', 'live']);
					if (version >= 2) db.createObjectStore('meta');
				}
			});
			const record: NotificationRecord = {
				id: 'old',
				received_at_ms: 5,
				channel: A,
				data: { title: 'match old' },
				attachments: [],
				read_at_ms: null,
				deleted_at_ms: null
			};
			await v1.put('notifications', {
				key: `${A}:old`,
				channel: A,
				live: 1,
				unread: 1,
				newestFirst: -5,
				idDescending: [...'old'].map((char) => -char.charCodeAt(0)).concat(1),
				record
			});
			await v1.put('channels', { channel: A, live: 1, unread: 1 });
			v1.close();

			const list = start();
			await list.merge([raw('new', 6, match('new'))]);
			expect(ids((await list.channelPage(A, 10, 0)).items)).toEqual(['new', 'old']);
			expect(ids(await list.searchChannel(A, 'match', payloadText()))).toEqual(['new', 'old']);
			expect(await list.channelStats(A)).toMatchObject({ notificationCount: 2, unreadCount: 2 });
			// The list of every channel reads the records the older database held.
			expect(ids((await list.inboxPage(10, null, { unread: true })).items)).toEqual(['new', 'old']);
		});
	});

	describe('every channel in one list', () => {
		const C = code('c');
		const ids = (records: NotificationRecord[]) => records.map((record) => record.id);
		/** Pages through the list of every channel, 7 at a time, as a feed scrolling on does. */
		async function pageThrough(list: NotificationList, query: InboxQuery, between?: () => Promise<unknown>) {
			const seen: string[] = [];
			let after: InboxPosition | null = null;
			for (;;) {
				const page = await list.inboxPage(7, after, query);
				seen.push(...ids(page.items));
				const last = page.items[page.items.length - 1];
				if (!page.hasMore || !last) return seen;
				after = { receivedAtMs: last.received_at_ms, id: last.id };
				await between?.();
			}
		}

		it('gives the records of every channel in list order, after a position, without tombstones', async () => {
			const list = start();
			// Channels interleaved, equal times on both sides of a page's end.
			await list.merge(
				Array.from({ length: 60 }, (_, i) =>
					raw(`n-${String(i).padStart(2, '0')}`, 100 + Math.floor(i / 3), {
						channel: [A, B, C][i % 3],
						read_at_ms: i % 4 === 0 ? 50 : null,
						controls: { severity: i % 5 === 0 ? 'critical' : 'info' }
					})
				)
			);
			await list.deleteOne(B, 'n-58');
			await list.removeChannel(C);
			const all = (await list.load())
				.filter((record) => record.deleted_at_ms === null)
				.sort(compareRecords)
				.map((record) => record.id);
			expect(all).toHaveLength(39);
			expect(all[0]).toBe('n-57');

			// New records at the top while paging shift nothing already paged.
			let fresh = 0;
			const arrive = () => list.merge([raw(`zz-${fresh++}`, 1_000, { channel: B })]);
			expect(await pageThrough(list, { unread: false }, arrive)).toEqual(all);
			const records = new Map((await list.load()).map((record) => [record.id, record]));
			const critical = (record: NotificationRecord) => record.controls?.severity === 'critical';
			const unreadCritical = all.filter((id) => records.get(id)!.read_at_ms === null && critical(records.get(id)!));
			expect(unreadCritical.length).toBeGreaterThan(3);
			expect(await pageThrough(list, { unread: true, keep: critical })).toEqual(unreadCritical);
			expect(await list.inboxPage(5, null, { unread: false, keep: () => false })).toEqual({
				items: [],
				hasMore: false
			});
		});
	});
});
