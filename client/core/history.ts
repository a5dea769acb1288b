// Notification history and the channel metadata stores.
//
// Every notification of every channel lives in one JSON list in local
// storage. Each list operation reads, changes and writes the whole list
// without awaiting in between, so list operations never interleave.
// Deleted notifications stay as tombstones so that a later copy from the
// service cannot bring them back.

import type { HostInvoke } from './host';
import { isRecord } from '$rules/text';
import type { Attachment, NotificationControls } from '$rules/notification';
import { cleanAttachments, cleanControls, cleanData, cleanText, NOTIFICATION_ID_LIMIT } from './service-data';
import { createObservable, type Observable } from './observable';
import { lenientControls } from './realtime';
import {
	ChannelKeys,
	parseJsonText,
	readItem,
	readJson,
	StorageKeys,
	tryRemoveItem,
	tryWriteItem,
	writeItem,
	type KeyValueStorage
} from './storage';

export interface NotificationRecord {
	id: string;
	received_at_ms: number;
	channel: string | null;
	data?: Record<string, unknown>;
	controls?: NotificationControls;
	/** Absent only on a tombstone that has not been loaded since it was made. */
	attachments?: Attachment[];
	read_at_ms: number | null;
	deleted_at_ms: number | null;
}

/** A record as the pages receive it. */
export interface NotificationItem {
	id: string;
	channelViewId: string;
	sentAtMs: number;
	receivedAtMs: number;
	data: Record<string, unknown>;
	controls?: NotificationControls;
	attachments: Attachment[];
	readAtMs: number | null;
	deletedAtMs: number | null;
}

export interface ChannelStyle {
	icon: string | null;
	accent: string | null;
}

export interface ChannelPage {
	items: NotificationRecord[];
	hasMore: boolean;
}

export const DEFAULT_CHANNEL_PAGE = 100;
export const MAX_CHANNEL_PAGE = 200;

/** Channel codes and ids compare trimmed and lower-cased everywhere here. */
export function channelKey(code: string): string {
	return code.trim().toLowerCase();
}

export function recordKey(channel: string | null, id: string): string {
	return `${channelKey(channel ?? '')}:${id.trim().toLowerCase()}`;
}

function belongsTo(record: NotificationRecord, code: string): boolean {
	return channelKey(record.channel ?? '') === code;
}

/** A non-negative integer from a number or a base-10 text; null when unreadable. */
function readMillis(value: unknown): number | null {
	let number: number;
	if (typeof value === 'number') number = value;
	else if (typeof value === 'string' && /^\s*\d+(\.\d*)?\s*$/.test(value)) number = Number(value);
	else return null;
	if (!Number.isFinite(number) || number < 0) return null;
	return Math.floor(number);
}

function readMark(value: unknown): number | null {
	const millis = readMillis(value);
	return millis === 0 ? null : millis;
}

/** Cleans any stored or incoming value into a record; null when it has no id. */
export function cleanRecord(value: unknown, nowMs: number): NotificationRecord | null {
	if (!isRecord(value)) return null;
	const id = cleanText(value.id, NOTIFICATION_ID_LIMIT);
	if (!id) return null;
	const data = cleanData(value.data);
	const controls = cleanControls(value.controls);
	// Spread keeps the stored field order: optional parts sit in the middle.
	return {
		id,
		received_at_ms: readMark(value.received_at_ms) ?? nowMs,
		channel: typeof value.channel === 'string' ? value.channel : null,
		...(data && Object.keys(data).length > 0 ? { data } : {}),
		...(controls && Object.keys(controls).length > 0 ? { controls } : {}),
		attachments: cleanAttachments(value.attachments),
		read_at_ms: readMark(value.read_at_ms),
		deleted_at_ms: readMark(value.deleted_at_ms)
	};
}

export function toTombstone(record: NotificationRecord): NotificationRecord {
	return {
		id: record.id,
		received_at_ms: record.received_at_ms,
		channel: record.channel,
		read_at_ms: record.read_at_ms,
		deleted_at_ms: record.deleted_at_ms
	};
}

const idCollator = new Intl.Collator();

/** Newest first; on equal times the greater id first. */
export function compareRecords(a: NotificationRecord, b: NotificationRecord): number {
	return b.received_at_ms - a.received_at_ms || idCollator.compare(b.id, a.id);
}

/** The pages' form of a record; `viewId` is the view id of its channel. */
export function toNotificationItem(record: NotificationRecord, viewId: string, nowMs: number): NotificationItem {
	const sentAtMs = record.received_at_ms || nowMs;
	const item: NotificationItem = {
		id: record.id,
		channelViewId: viewId,
		sentAtMs,
		receivedAtMs: sentAtMs,
		data: record.data ?? {},
		attachments: cleanAttachments(record.attachments),
		readAtMs: record.read_at_ms,
		deletedAtMs: record.deleted_at_ms
	};
	const controls = lenientControls(record.controls);
	if (Object.keys(controls).length > 0) item.controls = controls;
	return item;
}

export interface NotificationList {
	load(): NotificationRecord[];
	/** Writes the list; on a full quota once more with tombstones reduced, then throws. */
	save(records: NotificationRecord[]): void;
	page(channel: string, count: number, offset: number): NotificationRecord[];
	find(channel: string, id: string): NotificationRecord | undefined;
	/** Gives how many of the inputs were new to the history. */
	merge(inputs: readonly unknown[]): number;
	/** Merges one input and gives the stored record of its key (tombstones included) without reading the list again. */
	mergeAndFind(input: unknown): NotificationRecord | undefined;
	markChannelRead(channel: string, at?: number): void;
	deleteOne(channel: string, id: string, at?: number): boolean;
	deleteChannelHistory(channel: string, at?: number): void;
	removeChannel(channel: string): void;
	channelPage(code: string, count?: number, offset?: number): ChannelPage;
	/** Every record of the channel that is not deleted, in list order. */
	allOfChannel(code: string): NotificationRecord[];
}

export function createNotificationList(storage: KeyValueStorage | null, now: () => number): NotificationList {
	// The list as last read or written here, cleaned and sorted, beside the
	// exact text it came from. While the stored text is still that text, a
	// load copies these records instead of parsing and cleaning them all again.
	let known: { text: string; records: NotificationRecord[] } | null = null;

	// What a load makes of a record this list wrote. Records here are clean
	// already, except that a tombstone reads back with empty attachments and
	// the marks are whole milliseconds, zero being none.
	function asLoaded(record: NotificationRecord): NotificationRecord {
		return {
			id: record.id,
			received_at_ms: record.received_at_ms,
			channel: record.channel,
			...(record.data && Object.keys(record.data).length > 0 ? { data: record.data } : {}),
			...(record.controls && Object.keys(record.controls).length > 0 ? { controls: record.controls } : {}),
			attachments: record.attachments ?? [],
			read_at_ms: readMark(record.read_at_ms),
			deleted_at_ms: readMark(record.deleted_at_ms)
		};
	}

	function load(): NotificationRecord[] {
		const text = readItem(storage, StorageKeys.notifications);
		if (known !== null && text === known.text) return known.records.map((record) => ({ ...record }));
		const stored = parseJsonText(text) ?? [];
		if (!Array.isArray(stored)) return [];
		const nowMs = now();
		const records: NotificationRecord[] = [];
		// A record without its own time takes the time of this load: only a
		// list where none does is the same on the next load.
		let timeless = false;
		for (const element of stored) {
			const record = cleanRecord(element, nowMs);
			if (!record) continue;
			records.push(record);
			if (!timeless && readMark((element as Record<string, unknown>).received_at_ms) === null) timeless = true;
		}
		records.sort(compareRecords);
		if (text !== null && !timeless) known = { text, records: records.map((record) => ({ ...record })) };
		return records;
	}

	/** Writes the list; gives the records as written (tombstones reduced when the quota was full). */
	function write(records: NotificationRecord[]): { text: string; written: NotificationRecord[] } {
		records.sort(compareRecords);
		try {
			const text = JSON.stringify(records);
			writeItem(storage, StorageKeys.notifications, text);
			return { text, written: records };
		} catch {
			const reduced = records.map((record) => (record.deleted_at_ms !== null ? toTombstone(record) : record));
			const text = JSON.stringify(reduced);
			try {
				writeItem(storage, StorageKeys.notifications, text);
			} catch (error) {
				known = null;
				throw error;
			}
			return { text, written: reduced };
		}
	}

	/** Writes records of this list's own making and keeps them for the next load. */
	function store(records: NotificationRecord[]): void {
		const { text, written } = write(records);
		known = { text, records: written.map(asLoaded) };
	}

	/** Writes records from anywhere: the next load reads them back from the text. */
	function save(records: NotificationRecord[]): void {
		write(records);
		known = null;
	}

	function liveOfChannel(records: NotificationRecord[], code: string): NotificationRecord[] {
		return records.filter((record) => record.deleted_at_ms === null && belongsTo(record, code));
	}

	function page(channel: string, count: number, offset: number): NotificationRecord[] {
		const start = Math.max(0, offset);
		return liveOfChannel(load(), channelKey(channel)).slice(start, start + count);
	}

	function matching(records: NotificationRecord[], channel: string, id: string): NotificationRecord[] {
		const key = recordKey(channel, id);
		return records.filter((record) => recordKey(record.channel, record.id) === key);
	}

	/** Marks every matching record deleted; gives how many matched. */
	function markDeleted(
		records: NotificationRecord[],
		matches: (record: NotificationRecord) => boolean,
		at: number
	): number {
		let count = 0;
		for (let index = 0; index < records.length; index += 1) {
			const record = records[index]!;
			if (!matches(record)) continue;
			records[index] = toTombstone({ ...record, deleted_at_ms: at });
			count += 1;
		}
		return count;
	}

	function mergeRecords(inputs: readonly unknown[]): { added: number; records: NotificationRecord[] } {
		const nowMs = now();
		const cleaned = inputs.map((input) => cleanRecord(input, nowMs)).filter((r) => r !== null);
		if (cleaned.length === 0) return { added: 0, records: [] };
		const records = load();
		const positions = new Map<string, number>();
		records.forEach((record, index) => positions.set(recordKey(record.channel, record.id), index));
		let added = 0;
		for (const incoming of cleaned) {
			const key = recordKey(incoming.channel, incoming.id);
			const position = positions.get(key);
			if (position === undefined) {
				positions.set(key, records.length);
				records.push(incoming);
				added += 1;
				continue;
			}
			const stored = records[position]!;
			const merged: NotificationRecord = {
				...incoming,
				read_at_ms: stored.read_at_ms ?? incoming.read_at_ms,
				deleted_at_ms: stored.deleted_at_ms ?? incoming.deleted_at_ms
			};
			records[position] = merged.deleted_at_ms !== null ? toTombstone(merged) : merged;
		}
		store(records);
		return { added, records };
	}

	return {
		load,
		save,
		page,
		find(channel, id) {
			return matching(load(), channel, id)[0];
		},
		merge: (inputs) => mergeRecords(inputs).added,
		mergeAndFind(input) {
			const { records } = mergeRecords([input]);
			const cleaned = cleanRecord(input, now());
			if (!cleaned) return undefined;
			// The list was just written from `records`; reading it back would give the same.
			return matching(records, cleaned.channel ?? '', cleaned.id)[0];
		},
		markChannelRead(channel, at = now()) {
			const code = channelKey(channel);
			const records = load();
			let changed = false;
			for (const record of records) {
				if (record.read_at_ms !== null || !belongsTo(record, code)) continue;
				record.read_at_ms = at;
				changed = true;
			}
			if (changed) store(records);
		},
		deleteOne(channel, id, at = now()) {
			const key = recordKey(channel, id);
			const records = load();
			const count = markDeleted(records, (record) => recordKey(record.channel, record.id) === key, at);
			if (count > 0) store(records);
			return count > 0;
		},
		deleteChannelHistory(channel, at = now()) {
			const code = channelKey(channel);
			const records = load();
			if (markDeleted(records, (record) => belongsTo(record, code), at) > 0) store(records);
		},
		removeChannel(channel) {
			const code = channelKey(channel);
			const records = load();
			const kept = records.filter((record) => !belongsTo(record, code));
			if (kept.length !== records.length) store(kept);
		},
		channelPage(code, count, offset) {
			const channel = channelKey(code);
			if (!channel) return { items: [], hasMore: false };
			const floored = Math.floor(count ?? 0);
			const size = Math.min(MAX_CHANNEL_PAGE, Math.max(1, floored || DEFAULT_CHANNEL_PAGE));
			const start = Math.max(0, Math.floor(offset ?? 0) || 0);
			const found = page(channel, size + 1, start);
			return { items: found.slice(0, size), hasMore: found.length > size };
		},
		allOfChannel(code) {
			const channel = channelKey(code);
			return channel ? liveOfChannel(load(), channel) : [];
		}
	};
}

/** The small per-channel records kept on this device beside the list. */
export interface ChannelRecords {
	readSettings(code: string): unknown;
	writeSettings(code: string, value: unknown): void;
	readStyle(code: string): ChannelStyle | null;
	/** Stores the parts given; a part left out reads back as null. */
	writeStyle(code: string, style: Partial<ChannelStyle>): void;
	readTitle(code: string): string | null;
	writeTitle(code: string, title: string | null): void;
	forgetRecords(code: string): void;
}

function readObjectOrArray(storage: KeyValueStorage | null, key: string): unknown {
	const value = readJson(storage, key);
	return typeof value === 'object' && value !== null ? value : undefined;
}

function styleFrom(value: unknown): ChannelStyle {
	const fields = isRecord(value) ? value : {};
	return {
		icon: typeof fields.icon === 'string' ? fields.icon : null,
		accent: typeof fields.accent === 'string' ? fields.accent : null
	};
}

export function createChannelRecords(storage: KeyValueStorage | null): ChannelRecords {
	// Empty codes and a missing storage make every operation a no-op.
	const usable = (code: string): string | null => {
		const key = channelKey(code);
		return key && storage ? key : null;
	};
	return {
		readSettings(code) {
			const key = usable(code);
			return key ? readObjectOrArray(storage, ChannelKeys.settings(key)) : undefined;
		},
		writeSettings(code, value) {
			const key = usable(code);
			if (key) tryWriteItem(storage, ChannelKeys.settings(key), JSON.stringify(value));
		},
		readStyle(code) {
			const key = usable(code);
			const value = key ? readObjectOrArray(storage, ChannelKeys.style(key)) : undefined;
			return value === undefined ? null : styleFrom(value);
		},
		writeStyle(code, style) {
			const key = usable(code);
			if (key) tryWriteItem(storage, ChannelKeys.style(key), JSON.stringify(style));
		},
		readTitle(code) {
			const key = usable(code);
			return key ? readItem(storage, ChannelKeys.title(key)) : null;
		},
		writeTitle(code, title) {
			const key = usable(code);
			if (!key) return;
			const trimmed = (title ?? '').trim();
			if (trimmed) tryWriteItem(storage, ChannelKeys.title(key), trimmed);
			else tryRemoveItem(storage, ChannelKeys.title(key));
		},
		forgetRecords(code) {
			const key = usable(code);
			if (!key) return;
			tryRemoveItem(storage, ChannelKeys.settings(key));
			tryRemoveItem(storage, ChannelKeys.style(key));
			tryRemoveItem(storage, ChannelKeys.title(key));
		}
	};
}

/**
 * The subscribed channels as the host reports them: titles (whose keys are
 * the subscribed set, in the host's order), styles and favourites.
 */
export interface ChannelDirectory {
	readonly titles: Observable<ReadonlyMap<string, string>>;
	readonly styles: Observable<ReadonlyMap<string, ChannelStyle>>;
	readonly favorites: Observable<ReadonlySet<string>>;
	/** Reloads the three stores; a load overtaken by a newer one changes nothing. */
	load(): Promise<void>;
	subscribedCodes(): string[];
	isSubscribed(code: string): boolean;
	setFavorite(code: string, favorite: boolean): Promise<void>;
	applyChannelMeta(code: string, title: string | null | undefined, style: Partial<ChannelStyle> | null): void;
	forgetChannel(code: string): void;
	/** The device title when set, else the host's; null when neither. */
	shownTitle(code: string): string | null;
	/** The device style whenever one is stored, else the host's; null when neither. */
	shownStyle(code: string): ChannelStyle | null;
}

function trimmedOrNull(value: unknown): string | null {
	return typeof value === 'string' && value.trim() ? value.trim() : null;
}

/** A style worth keeping has an icon or an accent; empty parts become null. */
function meaningfulStyle(style: Partial<ChannelStyle> | null | undefined): ChannelStyle | null {
	const icon = trimmedOrNull(style?.icon);
	const accent = trimmedOrNull(style?.accent);
	return icon !== null || accent !== null ? { icon, accent } : null;
}

function readCodes(value: unknown): Set<string> {
	const codes = new Set<string>();
	if (!Array.isArray(value)) return codes;
	for (const entry of value) {
		if (typeof entry !== 'string') continue;
		const code = channelKey(entry);
		if (code) codes.add(code);
	}
	return codes;
}

interface ChannelMetaLoad {
	titles: Map<string, string>;
	styles: Map<string, ChannelStyle>;
}

export function createChannelDirectory(
	invoke: HostInvoke,
	storage: KeyValueStorage | null,
	records: ChannelRecords
): ChannelDirectory {
	const titles = createObservable<ReadonlyMap<string, string>>(new Map());
	const styles = createObservable<ReadonlyMap<string, ChannelStyle>>(new Map());
	const favorites = createObservable<ReadonlySet<string>>(new Set());
	let generation = 0;

	function storeFavorites(codes: ReadonlySet<string>): void {
		tryWriteItem(storage, StorageKeys.favorites, JSON.stringify([...codes]));
	}

	async function loadMeta(): Promise<ChannelMetaLoad> {
		const result: ChannelMetaLoad = { titles: new Map(), styles: new Map() };
		let entries: unknown;
		try {
			entries = await invoke('channels_meta_list');
		} catch {
			return loadMetaFallback();
		}
		for (const entry of Array.isArray(entries) ? entries : []) {
			if (!isRecord(entry) || typeof entry.id !== 'string') continue;
			const code = channelKey(entry.id);
			if (!code) continue;
			result.titles.set(code, typeof entry.title === 'string' ? entry.title.trim() : '');
			const style = meaningfulStyle({
				icon: typeof entry.icon === 'string' ? entry.icon : null,
				accent: typeof entry.accent === 'string' ? entry.accent : null
			});
			if (style) result.styles.set(code, style);
		}
		return result;
	}

	async function loadMetaFallback(): Promise<ChannelMetaLoad> {
		const result: ChannelMetaLoad = { titles: new Map(), styles: new Map() };
		// Both lists failing means the host could not read the channels file: the
		// load fails, so nothing mistakes that for "no channels" and writes over it.
		const codes = await invoke('channels_list');
		for (const code of readCodes(codes)) {
			result.titles.set(code, records.readTitle(code) ?? '');
			const style = records.readStyle(code);
			if (style && (style.icon !== null || style.accent !== null)) result.styles.set(code, style);
		}
		return result;
	}

	async function loadFavorites(): Promise<Set<string>> {
		try {
			const codes = readCodes(await invoke('channels_favorites_list'));
			storeFavorites(codes);
			return codes;
		} catch {
			return readCodes(readJson(storage, StorageKeys.favorites));
		}
	}

	return {
		titles,
		styles,
		favorites,
		async load() {
			generation += 1;
			const mine = generation;
			const [meta, favored] = await Promise.all([loadMeta(), loadFavorites()]);
			if (mine !== generation) return;
			titles.set(meta.titles);
			styles.set(meta.styles);
			favorites.set(favored);
		},
		subscribedCodes: () => [...titles.get().keys()],
		isSubscribed: (code) => titles.get().has(channelKey(code)),
		async setFavorite(code, favorite) {
			const key = channelKey(code);
			const next = new Set(favorites.get());
			if (favorite) next.add(key);
			else next.delete(key);
			favorites.set(next);
			storeFavorites(next);
			try {
				await invoke('channels_favorite_set', { channelCode: key, favorite });
			} catch {
				// The device keeps the choice until the next favourites load succeeds.
			}
		},
		applyChannelMeta(code, title, style) {
			const key = channelKey(code);
			const nextTitles = new Map(titles.get());
			nextTitles.set(key, typeof title === 'string' ? title.trim() : (nextTitles.get(key) ?? ''));
			titles.set(nextTitles);
			const kept = meaningfulStyle(style);
			if (kept) styles.set(new Map(styles.get()).set(key, kept));
		},
		forgetChannel(code) {
			const key = channelKey(code);
			const nextTitles = new Map(titles.get());
			nextTitles.delete(key);
			titles.set(nextTitles);
			const nextStyles = new Map(styles.get());
			nextStyles.delete(key);
			styles.set(nextStyles);
			const nextFavorites = new Set(favorites.get());
			nextFavorites.delete(key);
			favorites.set(nextFavorites);
			storeFavorites(nextFavorites);
			records.forgetRecords(key);
		},
		shownTitle(code) {
			const key = channelKey(code);
			return trimmedOrNull(records.readTitle(key)) ?? trimmedOrNull(titles.get().get(key));
		},
		shownStyle(code) {
			const key = channelKey(code);
			return records.readStyle(key) ?? styles.get().get(key) ?? null;
		}
	};
}
