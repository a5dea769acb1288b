// The notification history: every notification of every channel, one
// database record each, in the web view's IndexedDB. An ingest writes one
// record, whatever the size of the history, and the quota is a share of the
// disk rather than local storage's few megabytes.
//
// Each operation is one transaction, so operations are atomic. Writes wait
// in one queue and run one transaction at a time, in the order they were
// asked for; live notifications that arrive while a write runs are written
// together in the next transaction. A read runs in a transaction of its own
// at once and answers from what has committed: it waits for the one write
// in flight at most, never for the queue behind it.
// A database that cannot be opened gives the empty answer to every read and
// fails every write, as a failed save would.

import { openDB, type DBSchema, type IDBPDatabase, type IDBPTransaction } from 'idb';
import {
	channelKey,
	cleanRecord,
	compareRecords,
	DEFAULT_CHANNEL_PAGE,
	MAX_CHANNEL_PAGE,
	readMark,
	recordKey,
	toTombstone,
	type ChannelPage,
	type NotificationRecord
} from './history';
import { createSearchTexts, type CommittedWrite, type SearchText, type TextChange } from './history-search';
import { parseJsonText, readItem, StorageKeys, tryRemoveItem, type KeyValueStorage } from '$storage';

export const HISTORY_DATABASE = 'zorvime-history';
const VERSION = 3;
const STORE = 'notifications';
const COUNTS = 'channels';
/** Small values about the history itself. */
const META = 'meta';
/** The key of the stamp every write leaves: a page that finds another than its own last one knows another page wrote. */
const STAMP = 'stamp';
/** How much searchable text (in UTF-16 units, records counted alike) is kept in memory between searches. */
export const SEARCH_TEXT_BUDGET = 64_000_000;
/** The most live notifications one transaction writes, so that it stays short. */
export const INGEST_BATCH_COUNT = 500;
/** About the most text (UTF-16 units of their JSON) one transaction of live notifications writes. */
export const INGEST_BATCH_TEXT = 1_000_000;
/**
 * How many live notifications go on from their write's decision in one task
 * (their popups are decided there); the rest of a batch follows in later tasks.
 */
export const HAND_ON_CHUNK = 50;
/**
 * How many records a transaction asks to store at a time: each put copies its
 * record on the main thread, so a batch's puts go in steps, the next asked for
 * once the last step's are done, and other work runs between.
 */
export const PUT_CHUNK = 100;

/** One notification as the database holds it: the record, and the keys its indexes read. */
interface StoredNotification {
	key: string;
	/** The record's channel, trimmed and lower-cased. */
	channel: string;
	/** 1 unless deleted: a tombstone has 0. */
	live: 0 | 1;
	/** 1 until read. */
	unread: 0 | 1;
	/** The negated time and the id in descending form: the order index ascends in list order. */
	newestFirst: number;
	idDescending: number[];
	record: NotificationRecord;
}

/** A channel's counts, kept with every write: counting an index walks all of it. */
interface ChannelCounts {
	channel: string;
	/** Records not deleted. */
	live: number;
	/** Records neither read nor deleted. */
	unread: number;
}

interface HistorySchema extends DBSchema {
	meta: {
		key: string;
		value: string;
	};
	channels: {
		key: string;
		value: ChannelCounts;
	};
	notifications: {
		key: string;
		value: StoredNotification;
		indexes: {
			/** A channel's records in list order, tombstones apart. */
			order: [string, number, number, number[]];
			/** A channel's records, tombstones (0) apart from the rest (1). */
			channel: [string, number];
			/** A channel's unread records, tombstones included. */
			unread: [string, number, number];
			/** Every channel's records in list order, tombstones apart. */
			inbox: [number, number, number[]];
			/** The same, unread records apart from read ones. */
			inboxUnread: [number, number, number, number[]];
		};
	};
}

type Database = IDBPDatabase<HistorySchema>;
type WriteTransaction = IDBPTransaction<HistorySchema, ['notifications', 'channels', 'meta'], 'readwrite'>;

/** The writes of one transaction; the channels' counts and the searchable texts follow what they change. */
/** The arguments of one `Writer.put`. */
type Put = readonly [before: StoredNotification | undefined, record: NotificationRecord, sameText?: boolean];

interface Writer {
	tx: WriteTransaction;
	/**
	 * Stores `record` in the place of `before` (undefined for a new one);
	 * `sameText` when only a read mark changes.
	 */
	put(before: StoredNotification | undefined, record: NotificationRecord, sameText?: boolean): Promise<unknown>;
	/** Stores each of `puts` as `put` does, PUT_CHUNK at a time. */
	putAll(puts: readonly Put[]): Promise<void>;
	/** Removes every record of the channel. */
	removeChannel(code: string): Promise<unknown>;
}

export interface ChannelStats {
	/** Records neither read nor deleted. */
	unreadCount: number;
	/** Records not deleted. */
	notificationCount: number;
	/** The newest record not deleted. */
	latest: NotificationRecord | null;
}

/** A place in the list of every channel: a record's time and id. Pages continue after it. */
export interface InboxPosition {
	receivedAtMs: number;
	id: string;
}

export interface InboxQuery {
	/** Only records not yet read. */
	unread: boolean;
	/** Which records count besides (their channel, their severity); all of them when absent. */
	keep?: (record: NotificationRecord) => boolean;
}

export interface MergeOfOne {
	/** The record the write stores; fails when the write fails before it is known. */
	known: Promise<NotificationRecord | undefined>;
	/** The same record once the write has committed; fails when the write fails. */
	stored: Promise<NotificationRecord | undefined>;
}

export interface NotificationList {
	/** Every record, tombstones included, cleaned as read, in list order. */
	load(): Promise<NotificationRecord[]>;
	find(channel: string, id: string): Promise<NotificationRecord | undefined>;
	/** Gives how many of the inputs were new to the history. */
	merge(inputs: readonly unknown[]): Promise<number>;
	/** Merges one input and gives the stored record of its key (tombstones included). */
	mergeAndFind(input: unknown): Promise<NotificationRecord | undefined>;
	/**
	 * The same write as mergeAndFind, with the record it stores known as soon
	 * as the write has read what was there before, ahead of the commit.
	 * When `readAt` gives a time as the write decides, the record is stored
	 * read (unless deleted or read already) and so are the other unread
	 * records of its channel, in the same transaction.
	 */
	mergeOne(input: unknown, readAt?: ReadAt): MergeOfOne;
	markChannelRead(channel: string, at?: number): Promise<void>;
	deleteOne(channel: string, id: string, at?: number): Promise<boolean>;
	deleteChannelHistory(channel: string, at?: number): Promise<void>;
	removeChannel(channel: string): Promise<void>;
	channelPage(code: string, count?: number, offset?: number): Promise<ChannelPage>;
	/** Every record of the channel that is not deleted, in list order. */
	allOfChannel(code: string): Promise<NotificationRecord[]>;
	/**
	 * The channel's records that are not deleted and whose text (`text.of`)
	 * contains `needle`, in list order, the newest `limit` of them when given.
	 * The texts of the channels searched lately stay in memory for the next
	 * search.
	 */
	searchChannel(code: string, needle: string, text: SearchText, limit?: number): Promise<NotificationRecord[]>;
	channelStats(code: string): Promise<ChannelStats>;
	/**
	 * Up to `count` (1..200) records of every channel that are not deleted and
	 * that `query` keeps, in list order, after `after` (from the top when null);
	 * `hasMore` when more follow.
	 */
	inboxPage(count: number, after: InboxPosition | null, query: InboxQuery): Promise<ChannelPage>;
	/** Closes the database; the next operation opens it again. */
	close(): Promise<void>;
}

export interface NotificationListDeps {
	storage: KeyValueStorage | null;
	now: () => number;
	/** The database's name; tests give each history its own. */
	database?: string;
	/** How much searchable text is kept in memory; SEARCH_TEXT_BUDGET unless given. */
	searchTextBudget?: number;
	/** Runs `run` in a task of its own, after what waits for the main thread; a message posted to the page unless given. */
	nextTask?: (run: () => void) => void;
}

/** A task of its own for `run`, without the delay nested timers get. */
function messageTasks(): (run: () => void) => void {
	if (typeof MessageChannel === 'undefined') return (run) => setTimeout(run, 0);
	const channel = new MessageChannel();
	const runs: (() => void)[] = [];
	channel.port1.onmessage = () => runs.shift()?.();
	// Where the port could keep the process alive (tests), it does not.
	(channel.port1 as unknown as { unref?: () => void }).unref?.();
	return (run) => {
		runs.push(run);
		channel.port2.postMessage(null);
	};
}

/**
 * Hands the notifications of a write on to their pipelines a chunk at a
 * time, in the order they were handed over, each chunk in a task of its own
 * so that other work (a read, a redraw, input) runs between. What arrives
 * while nothing waits goes on at once.
 */
function createHandOn(chunk: number, nextTask: (run: () => void) => void): (tells: (() => void)[]) => void {
	const waiting: (() => void)[] = [];
	let scheduled = false;
	const run = () => {
		scheduled = false;
		for (const tell of waiting.splice(0, chunk)) tell();
		if (waiting.length === 0) return;
		scheduled = true;
		nextTask(run);
	};
	return (tells) => {
		const idle = waiting.length === 0 && !scheduled;
		waiting.push(...tells);
		if (idle) run();
	};
}

/**
 * An id as a key that sorts the greater id first, by UTF-16 code units: the
 * negated units, then a closing 1 so that an id sorts before its prefixes.
 */
function descendingIdKey(id: string): number[] {
	const key: number[] = [];
	for (let index = 0; index < id.length; index += 1) key.push(-id.charCodeAt(index));
	key.push(1);
	return key;
}

function toStored(record: NotificationRecord): StoredNotification {
	return {
		key: recordKey(record.channel, record.id),
		channel: channelKey(record.channel ?? ''),
		live: record.deleted_at_ms === null ? 1 : 0,
		unread: record.read_at_ms === null ? 1 : 0,
		newestFirst: -record.received_at_ms,
		idDescending: descendingIdKey(record.id),
		record
	};
}

/** The live records of a channel, in the order index. */
const liveRange = (code: string) => IDBKeyRange.bound([code, 1], [code, 1, []]);
/** An entry's key in the order index. */
const orderKey = (entry: StoredNotification) => [entry.channel, entry.live, entry.newestFirst, entry.idDescending];
/** A stamp no other write has left. */
const newStamp = () => globalThis.crypto.randomUUID();

/** The most records a page of every channel reads at a time while its query passes records over. */
const INBOX_BATCH = 2_000;

/** How many records a search that cannot use kept texts reads at a time. */
export const SEARCH_BATCH = 2_000;
/** A channel's records, tombstones too, in record key order: a record key is the channel, ":" and the id. */
const keyRange = (code: string) => IDBKeyRange.bound(`${code}:`, `${code};`, false, true);
/** The rest of `keyRange` after the record key `key`. */
const keyRangeAfter = (code: string, key: string) => IDBKeyRange.bound(key, `${code};`, true, true);
/** All records of a channel, in the channel index. */
const channelRange = (code: string) => IDBKeyRange.bound([code, 0], [code, 1]);

function upgrade(
	db: IDBPDatabase<HistorySchema>,
	oldVersion: number,
	_newVersion: number | null,
	transaction: IDBPTransaction<HistorySchema, ('notifications' | 'channels' | 'meta')[], 'versionchange'>
): void {
	if (oldVersion < 1) {
		db.createObjectStore(COUNTS, { keyPath: 'channel' });
		const store = db.createObjectStore(STORE, { keyPath: 'key' });
		store.createIndex('order', ['channel', 'live', 'newestFirst', 'idDescending']);
		store.createIndex('channel', ['channel', 'live']);
		store.createIndex('unread', ['channel', 'unread', 'live']);
	}
	if (oldVersion < 2) db.createObjectStore(META);
	if (oldVersion < 3) {
		// Every record already carries the fields these read: the database
		// indexes the records it holds as it makes them.
		const store = transaction.objectStore(STORE);
		store.createIndex('inbox', ['live', 'newestFirst', 'idDescending']);
		store.createIndex('inboxUnread', ['live', 'unread', 'newestFirst', 'idDescending']);
	}
}

/** When a live notification is to be stored read (its channel is on screen): the time, else null. */
export type ReadAt = () => number | null;

/** A live notification waiting for its write. */
interface QueuedIngest {
	kind: 'ingest';
	record: NotificationRecord;
	/** Its JSON text's length: what it adds to a transaction. */
	size: number;
	readAt: ReadAt | undefined;
	known(record: NotificationRecord | undefined): void;
	stored(record: NotificationRecord | undefined): void;
	failed(error: unknown): void;
}

/** Any other write waiting for its turn, with whoever waits for its answer. */
interface QueuedWrite {
	kind: 'write';
	run(): Promise<unknown>;
	sameAs: string | null;
	waiters: { resolve(value: unknown): void; reject(error: unknown): void }[];
}

type Queued = QueuedIngest | QueuedWrite;

/** Told of each write that has committed. */
type CommitObserver = (write: CommittedWrite) => void;

/** Runs `body` in one read-write transaction and gives its result once the transaction has committed. */
async function inTransaction<T>(
	db: Database,
	committed: CommitObserver,
	body: (writer: Writer) => Promise<T>
): Promise<T> {
	const tx = db.transaction([STORE, COUNTS, META], 'readwrite');
	// Awaited below; a body that failed has aborted it.
	const done = tx.done;
	done.catch(() => undefined);
	const stampBefore = tx.objectStore(META).get(STAMP);
	stampBefore.catch(() => undefined);
	const stored: TextChange[] = [];
	const removed: string[] = [];
	const changes = new Map<string, { live: number; unread: number }>();
	const note = (entry: StoredNotification, sign: number) => {
		const change = changes.get(entry.channel) ?? { live: 0, unread: 0 };
		change.live += sign * entry.live;
		change.unread += sign * entry.live * entry.unread;
		changes.set(entry.channel, change);
	};
	const put: Writer['put'] = (before, record, sameText = false) => {
		const entry = toStored(record);
		if (before) note(before, -1);
		note(entry, 1);
		stored.push({ key: entry.key, channel: entry.channel, record: entry.live ? record : null, sameText });
		return tx.objectStore(STORE).put(entry);
	};
	const writer: Writer = {
		tx,
		put,
		async putAll(puts) {
			for (let at = 0; at < puts.length; at += PUT_CHUNK) {
				await Promise.all(puts.slice(at, at + PUT_CHUNK).map((args) => put(...args)));
			}
		},
		async removeChannel(code) {
			changes.delete(code);
			removed.push(code);
			const keys = await tx.objectStore(STORE).index('channel').getAllKeys(channelRange(code));
			await Promise.all([...keys.map((key) => tx.objectStore(STORE).delete(key)), tx.objectStore(COUNTS).delete(code)]);
		}
	};
	try {
		const result = await body(writer);
		const counts = tx.objectStore(COUNTS);
		await Promise.all(
			[...changes].map(async ([channel, change]) => {
				const current = (await counts.get(channel)) ?? { channel, live: 0, unread: 0 };
				await counts.put({ channel, live: current.live + change.live, unread: current.unread + change.unread });
			})
		);
		const stamp = newStamp();
		const [before] = await Promise.all([stampBefore, tx.objectStore(META).put(stamp, STAMP)]);
		await done;
		committed({ before: before ?? null, after: stamp, changes: stored, removed });
		return result;
	} catch (error) {
		try {
			tx.abort();
		} catch {
			// Already finished: the failure was its own.
		}
		throw error;
	}
}

/**
 * Writes the records of the list local storage used to keep, then, once that
 * transaction has committed, removes the old key. A record already in the
 * database stays as it is, so a migration cut short runs again safely.
 */
async function migrateLocalList(
	db: Database,
	committed: CommitObserver,
	storage: KeyValueStorage | null,
	nowMs: number
): Promise<void> {
	const text = readItem(storage, StorageKeys.notifications);
	if (text === null) return;
	const elements = parseJsonText(text);
	const records = new Map<string, NotificationRecord>();
	for (const element of Array.isArray(elements) ? elements : []) {
		const record = cleanRecord(element, nowMs);
		if (!record) continue;
		const key = recordKey(record.channel, record.id);
		if (!records.has(key)) records.set(key, record);
	}
	await inTransaction(db, committed, async (writer) => {
		const store = writer.tx.objectStore(STORE);
		const present = await Promise.all([...records.keys()].map((key) => store.getKey(key)));
		const missing = [...records.values()].filter((_, index) => present[index] === undefined);
		await writer.putAll(missing.map((record) => [undefined, record]));
	});
	tryRemoveItem(storage, StorageKeys.notifications);
}

export function createNotificationList(deps: NotificationListDeps): NotificationList {
	const { storage, now } = deps;
	const name = deps.database ?? HISTORY_DATABASE;
	let opening: Promise<Database> | null = null;
	// Every write here changes it. The program has one writer of the history,
	// the main window's page, so while it is unchanged a page's records are
	// where the previous read left them.
	let writes = 0;
	// Where the last page read of each channel ended, so that the next page of
	// a feed scrolling on starts there instead of skipping its offset again.
	// A channel page reads one record past its end (to tell whether more
	// follow), so the place before the last record is kept too.
	const pageEnds = new Map<string, { writes: number; ends: Map<number, IDBValidKey> }>();
	const texts = createSearchTexts(deps.searchTextBudget ?? SEARCH_TEXT_BUDGET);
	const queue: Queued[] = [];
	let draining = false;
	const handOn = createHandOn(HAND_ON_CHUNK, deps.nextTask ?? messageTasks());
	const committed: CommitObserver = (write) => texts.follow(write);

	function database(): Promise<Database> {
		if (opening) return opening;
		const attempt = (async () => {
			const db = await openDB<HistorySchema>(name, VERSION, {
				upgrade,
				// A newer version of the program in another page needs the database: let it go.
				blocking: () => {
					if (opening === attempt) opening = null;
					db.close();
				},
				terminated: () => {
					if (opening === attempt) opening = null;
				}
			});
			await migrateLocalList(db, committed, storage, now());
			return db;
		})();
		opening = attempt;
		// A failed open or migration is tried again by the next operation.
		attempt.catch(() => {
			if (opening === attempt) opening = null;
		});
		return attempt;
	}

	/** A read: an unusable database reads as empty. */
	async function read<T>(empty: T, body: (db: Database) => Promise<T>): Promise<T> {
		let db: Database;
		try {
			db = await database();
		} catch {
			return empty;
		}
		return body(db);
	}

	/** A write in one transaction now; it fails when the database cannot be opened or the transaction does not commit. */
	async function writeNow<T>(body: (writer: Writer) => Promise<T>): Promise<T> {
		const db = await database();
		writes += 1;
		return inTransaction(db, committed, body);
	}

	/** A write in one transaction, in its turn. */
	const write = <T>(body: (writer: Writer) => Promise<T>, sameAs: string | null = null): Promise<T> =>
		queued(() => writeNow(body), sameAs);

	/**
	 * Merges `cleaned` in one transaction; gives how many were new and, for
	 * each input, the record of its key once it was merged, as a one-by-one
	 * run would have stored it. `decided` hears the same before the commit.
	 * An input whose `readAt` gives a time is stored read when it stays
	 * unread and live, and so are its channel's other unread records, in the
	 * same transaction.
	 */
	async function mergeRecords(
		cleaned: NotificationRecord[],
		decided?: (after: readonly NotificationRecord[]) => void,
		readAt?: readonly (ReadAt | undefined)[]
	): Promise<{ added: number; after: NotificationRecord[] }> {
		return writeNow(async (writer) => {
			const merged = new Map<string, NotificationRecord>();
			const keys = [...new Set(cleaned.map((record) => recordKey(record.channel, record.id)))];
			const existing = await Promise.all(keys.map((key) => writer.tx.objectStore(STORE).get(key)));
			const before = new Map<string, StoredNotification>();
			keys.forEach((key, index) => {
				const found = existing[index];
				if (!found) return;
				before.set(key, found);
				merged.set(key, found.record);
			});
			let added = 0;
			const readChannels = new Map<string | null, number>();
			const after = cleaned.map((incoming, index) => {
				const key = recordKey(incoming.channel, incoming.id);
				const previous = merged.get(key);
				let kept = incoming;
				if (previous === undefined) added += 1;
				else {
					const record: NotificationRecord = {
						...incoming,
						read_at_ms: previous.read_at_ms ?? incoming.read_at_ms,
						deleted_at_ms: previous.deleted_at_ms ?? incoming.deleted_at_ms
					};
					kept = record.deleted_at_ms !== null ? toTombstone(record) : record;
				}
				const at = kept.deleted_at_ms === null && kept.read_at_ms === null ? readAt?.[index]?.() : null;
				const mark = at === null || at === undefined ? null : readMark(at);
				if (mark !== null) {
					kept = { ...kept, read_at_ms: mark };
					readChannels.set(kept.channel, mark);
				}
				merged.set(key, kept);
				return kept;
			});
			decided?.(after);
			const unread = await Promise.all(
				[...readChannels.keys()].flatMap((code) =>
					code === null
						? []
						: writer.tx
								.objectStore(STORE)
								.index('unread')
								.getAll(IDBKeyRange.bound([code, 1, 0], [code, 1, 1]))
				)
			);
			const othersRead = unread
				.flat()
				.filter((entry) => !merged.has(entry.key))
				.map((entry): Put => [entry, { ...entry.record, read_at_ms: readChannels.get(entry.channel) ?? null }, true]);
			const puts = [...merged].map(([key, record]): Put => {
				const mark = readChannels.get(record.channel);
				const read =
					mark !== undefined && record.read_at_ms === null && record.deleted_at_ms === null
						? { ...record, read_at_ms: mark }
						: record;
				return [before.get(key), read];
			});
			await writer.putAll([...othersRead, ...puts]);
			return { added, after };
		});
	}

	/** Writes `batch` in one transaction; when that fails, each again on its own, so one bad notification costs no other. */
	async function ingest(batch: readonly QueuedIngest[]): Promise<void> {
		// Each notification's decision goes on in chunks; its commit is told
		// after the decisions, for the whole batch in one task, so the pages
		// take a batch's announcements in together.
		try {
			const { after } = await mergeRecords(
				batch.map((entry) => entry.record),
				(decided) => handOn(batch.map((entry, index) => () => entry.known(decided[index]))),
				batch.map((entry) => entry.readAt)
			);
			handOn([() => batch.forEach((entry, index) => entry.stored(after[index]))]);
		} catch (error) {
			if (batch.length === 1) handOn([() => batch[0]!.failed(error)]);
			else for (const entry of batch) await ingest([entry]);
		}
	}

	/** The live notifications at the head of the queue that fit one transaction. */
	function takeIngestBatch(): QueuedIngest[] {
		const batch: QueuedIngest[] = [];
		let text = 0;
		for (let head = queue[0]; head?.kind === 'ingest'; head = queue[0]) {
			if (batch.length >= INGEST_BATCH_COUNT || (batch.length > 0 && text + head.size > INGEST_BATCH_TEXT)) break;
			text += head.size;
			batch.push(head);
			queue.shift();
		}
		return batch;
	}

	/** Runs the queued writes one transaction at a time until none is left. */
	async function drain(): Promise<void> {
		if (draining) return;
		draining = true;
		try {
			for (let head = queue[0]; head; head = queue[0]) {
				if (head.kind === 'ingest') {
					await ingest(takeIngestBatch());
					continue;
				}
				queue.shift();
				try {
					const value = await head.run();
					for (const waiter of head.waiters) waiter.resolve(value);
				} catch (error) {
					for (const waiter of head.waiters) waiter.reject(error);
				}
			}
		} finally {
			draining = false;
		}
	}

	/**
	 * Queues a write. One with a `sameAs` equal to the write last queued joins
	 * it instead: nothing runs between the two, so the second would find
	 * nothing left to change.
	 */
	function queued<T>(run: () => Promise<T>, sameAs: string | null = null): Promise<T> {
		return new Promise<T>((resolve, reject) => {
			const waiter = { resolve: resolve as (value: unknown) => void, reject };
			const last = queue[queue.length - 1];
			if (sameAs !== null && last?.kind === 'write' && last.sameAs === sameAs) last.waiters.push(waiter);
			else queue.push({ kind: 'write', run, sameAs, waiters: [waiter] });
			void drain();
		});
	}

	function mergeOne(input: unknown, readAt?: ReadAt): MergeOfOne {
		const [cleaned] = cleanAll([input]);
		if (!cleaned) {
			const none = Promise.resolve(undefined);
			return { known: none, stored: none };
		}
		let tell!: (record: NotificationRecord | undefined) => void;
		let fail!: (error: unknown) => void;
		const known = new Promise<NotificationRecord | undefined>((resolve, reject) => {
			tell = resolve;
			fail = reject;
		});
		const stored = new Promise<NotificationRecord | undefined>((resolve, reject) => {
			queue.push({
				kind: 'ingest',
				record: cleaned,
				size: JSON.stringify(cleaned).length,
				readAt,
				known: tell,
				stored: resolve,
				failed: reject
			});
		});
		// Once known, a later failure is the commit's, told through `stored`;
		// a caller that only waits for `stored` leaves `known` unheard.
		stored.catch(fail);
		known.catch(() => undefined);
		void drain();
		return { known, stored };
	}

	function cleanAll(inputs: readonly unknown[]): NotificationRecord[] {
		const nowMs = now();
		return inputs.map((input) => cleanRecord(input, nowMs)).filter((record) => record !== null);
	}

	/** Rewrites the records of `range` in `index` that `change` alters; gives how many it altered. */
	async function rewrite(
		index: 'channel' | 'unread',
		range: IDBKeyRange,
		change: (record: NotificationRecord) => NotificationRecord,
		sameText = false,
		sameAs: string | null = null
	): Promise<number> {
		return write(async (writer) => {
			const found = await writer.tx.objectStore(STORE).index(index).getAll(range);
			await writer.putAll(found.map((entry): Put => [entry, change(entry.record), sameText]));
			return found.length;
		}, sameAs);
	}

	async function livePage(code: string, count: number, offset: number): Promise<NotificationRecord[]> {
		return read([], async (db) => {
			const store = db.transaction(STORE).store;
			const order = store.index('order');
			const seen = writes;
			let range = liveRange(code);
			const after = pageEnds.get(code);
			const end = after?.writes === seen ? after.ends.get(offset) : undefined;
			if (offset > 0 && end !== undefined) {
				range = IDBKeyRange.bound(end, [code, 1, []], true);
			} else if (offset > 0) {
				// Skipping on the record keys alone, in one request, is far quicker
				// than a cursor's advance; the page then starts at the first record's
				// place in the index, and only the page's records come over.
				const skipped = await order.getAllKeys(range, offset + 1);
				const first = skipped.length > offset ? await store.get(skipped[offset]!) : undefined;
				if (!first) return [];
				range = IDBKeyRange.bound(orderKey(first), [code, 1, []]);
			}
			const entries = await order.getAll(range, count);
			const ends = new Map<number, IDBValidKey>();
			entries.slice(-2).forEach((entry, index, tail) => {
				ends.set(offset + entries.length - tail.length + index + 1, orderKey(entry));
			});
			pageEnds.set(code, { writes: seen, ends });
			return entries.map((entry) => entry.record);
		});
	}

	const deleted = (at: number) => (record: NotificationRecord) =>
		toTombstone({ ...record, deleted_at_ms: readMark(at) });

	return {
		load: () =>
			read([], async (db) => {
				const all = await db.getAll(STORE);
				const nowMs = now();
				return all
					.map((entry) => cleanRecord(entry.record, nowMs))
					.filter((record) => record !== null)
					.sort(compareRecords);
			}),
		find: (channel, id) => read(undefined, async (db) => (await db.get(STORE, recordKey(channel, id)))?.record),
		async merge(inputs) {
			const cleaned = cleanAll(inputs);
			if (cleaned.length === 0) return 0;
			return (await queued(() => mergeRecords(cleaned))).added;
		},
		mergeAndFind: (input) => mergeOne(input).stored,
		mergeOne,
		async markChannelRead(channel, at = now()) {
			const code = channelKey(channel);
			// Marks of one channel queued one after another are one write: the
			// first leaves nothing unread for the others.
			await rewrite(
				'unread',
				IDBKeyRange.bound([code, 1, 0], [code, 1, 1]),
				(record) => ({ ...record, read_at_ms: readMark(at) }),
				true,
				`read ${code}`
			);
		},
		async deleteOne(channel, id, at = now()) {
			const key = recordKey(channel, id);
			return write(async (writer) => {
				const found = await writer.tx.objectStore(STORE).get(key);
				if (!found) return false;
				await writer.put(found, deleted(at)(found.record));
				return true;
			});
		},
		async deleteChannelHistory(channel, at = now()) {
			await rewrite('channel', channelRange(channelKey(channel)), deleted(at));
		},
		async removeChannel(channel) {
			const code = channelKey(channel);
			await write((writer) => writer.removeChannel(code));
		},
		async channelPage(code, count, offset) {
			const channel = channelKey(code);
			if (!channel) return { items: [], hasMore: false };
			const floored = Math.floor(count ?? 0);
			const size = Math.min(MAX_CHANNEL_PAGE, Math.max(1, floored || DEFAULT_CHANNEL_PAGE));
			const start = Math.max(0, Math.floor(offset ?? 0) || 0);
			const found = await livePage(channel, size + 1, start);
			return { items: found.slice(0, size), hasMore: found.length > size };
		},
		async allOfChannel(code) {
			const channel = channelKey(code);
			if (!channel) return [];
			return read([], async (db) => {
				const found = await db.getAllFromIndex(STORE, 'order', liveRange(channel));
				return found.map((entry) => entry.record);
			});
		},
		async searchChannel(code, needle, text, limit = Infinity) {
			const channel = channelKey(code);
			if (!channel) return [];
			const found = await read([], async (db) => {
				const tx = db.transaction([STORE, META]);
				const stamp = (await tx.objectStore(META).get(STAMP)) ?? null;
				const known = texts.find(channel, text.basis, stamp);
				if (known) {
					const matches: NotificationRecord[] = [];
					for (const entry of known) {
						if (matches.length >= limit) break;
						if (entry.text.includes(needle)) matches.push(entry.record);
					}
					return matches;
				}
				// Read afresh, in batches, keeping the texts for the next search
				// while they fit. The records come in key order, which the web
				// view reads about twice as fast as the order index; the matches
				// are put in list order here.
				const store = tx.objectStore(STORE);
				const builder = texts.build(channel, text, stamp);
				const kept: NotificationRecord[] = [];
				// The next batch is asked for before this one's texts are made, so
				// the database reads it meanwhile.
				let coming: Promise<StoredNotification[]> | null = store.getAll(keyRange(channel), SEARCH_BATCH);
				while (coming) {
					const batch: StoredNotification[] = await coming;
					const last = batch[batch.length - 1];
					coming =
						batch.length === SEARCH_BATCH && last ? store.getAll(keyRangeAfter(channel, last.key), SEARCH_BATCH) : null;
					for (const entry of batch) {
						if (entry.channel !== channel || !entry.live) continue;
						const made = text.of(entry.record);
						builder.add(entry.key, entry.record, made);
						if (made.includes(needle)) kept.push(entry.record);
					}
				}
				builder.finish();
				return kept.sort(compareRecords).slice(0, limit);
			});
			// The kept texts hold these records: the caller gets its own.
			return found.map((record) => structuredClone(record));
		},
		async channelStats(code) {
			const channel = channelKey(code);
			const empty: ChannelStats = { unreadCount: 0, notificationCount: 0, latest: null };
			if (!channel) return empty;
			return read(empty, async (db) => {
				const tx = db.transaction([STORE, COUNTS]);
				const [counts, newest] = await Promise.all([
					tx.objectStore(COUNTS).get(channel),
					tx.objectStore(STORE).index('order').get(liveRange(channel))
				]);
				return {
					unreadCount: counts?.unread ?? 0,
					notificationCount: counts?.live ?? 0,
					latest: newest?.record ?? null
				};
			});
		},
		async inboxPage(count, after, query) {
			const size = Math.min(MAX_CHANNEL_PAGE, Math.max(1, Math.floor(count) || DEFAULT_CHANNEL_PAGE));
			return read<ChannelPage>({ items: [], hasMore: false }, async (db) => {
				const store = db.transaction(STORE).store;
				// Live records (1), unread ones (1) among them when asked, then list order.
				const lead = query.unread ? [1, 1] : [1];
				const index = store.index(query.unread ? 'inboxUnread' : 'inbox');
				const end = [...lead, []];
				let range = after
					? IDBKeyRange.bound([...lead, -after.receivedAtMs, descendingIdKey(after.id)], end, true)
					: IDBKeyRange.bound(lead, end);
				const found: NotificationRecord[] = [];
				// A page without a query reads one record past its end; one whose
				// query passes records over reads on in growing batches.
				for (let batchSize = size + 1; ; batchSize = Math.min(INBOX_BATCH, batchSize * 4)) {
					const batch = (await index.getAll(range, batchSize)) as StoredNotification[];
					for (const entry of batch) {
						if (!query.keep || query.keep(entry.record)) found.push(entry.record);
					}
					const last = batch[batch.length - 1];
					if (found.length > size || batch.length < batchSize || !last) break;
					range = IDBKeyRange.bound([...lead, last.newestFirst, last.idDescending], end, true);
				}
				return { items: found.slice(0, size), hasMore: found.length > size };
			});
		},
		async close() {
			const current = opening;
			opening = null;
			texts.clear();
			if (current) (await current.catch(() => null))?.close();
		}
	};
}
