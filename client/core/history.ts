// The notification record format and the channel metadata stores.
//
// A record is one notification as stored; deleted notifications stay as
// tombstones so that a later copy from the service cannot bring them back.
// The records themselves live in the history store (history-store.ts); the
// small per-channel records and the favourites live in local storage.

import type { HostInvoke } from './host';
import { isRecord } from '$rules/text';
import type { Attachment, NotificationControls } from '$rules/notification';
import { cleanAttachments, cleanControls, cleanData, cleanText, NOTIFICATION_ID_LIMIT } from './service-data';
import { createObservable, type Observable } from './observable';
import { lenientControls } from './realtime';
import {
	ChannelKeys,
	readItem,
	readJson,
	StorageKeys,
	tryRemoveItem,
	tryWriteItem,
	type KeyValueStorage
} from '$storage';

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

/** A non-negative integer from a number or a base-10 text; null when unreadable. */
function readMillis(value: unknown): number | null {
	let number: number;
	if (typeof value === 'number') number = value;
	else if (typeof value === 'string' && /^\s*\d+(\.\d*)?\s*$/.test(value)) number = Number(value);
	else return null;
	if (!Number.isFinite(number) || number < 0) return null;
	return Math.floor(number);
}

/** A read or deleted mark as stored: whole milliseconds, zero and unreadable values being none. */
export function readMark(value: unknown): number | null {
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

/**
 * Newest first; on equal times the greater id first, ids compared by UTF-16
 * code units: the order the database's index keeps, so that a page read
 * from the index and a list sorted here agree.
 */
export function compareRecords(a: NotificationRecord, b: NotificationRecord): number {
	return b.received_at_ms - a.received_at_ms || (a.id < b.id ? 1 : a.id > b.id ? -1 : 0);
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
			tryRemoveItem(storage, ChannelKeys.actionHosts(key));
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
	/**
	 * Reloads the three stores. Asked while a load runs, it answers with the
	 * next load, one for everyone who asked meanwhile: a burst of
	 * notifications, each asking, costs the host one load at a time, not one
	 * per notification.
	 */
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

	async function loadNow(): Promise<void> {
		const [meta, favored] = await Promise.all([loadMeta(), loadFavorites()]);
		titles.set(meta.titles);
		styles.set(meta.styles);
		favorites.set(favored);
	}

	// Loads never overlap, so the one that started last writes last.
	let running: Promise<void> | null = null;
	let next: Promise<void> | null = null;
	function load(): Promise<void> {
		if (running === null) {
			const run = loadNow();
			running = run;
			const settled = () => {
				if (running === run) running = null;
			};
			void run.then(settled, settled);
			return run;
		}
		next ??= running
			.catch(() => undefined)
			.then(() => {
				next = null;
				return load();
			});
		return next;
	}

	return {
		titles,
		styles,
		favorites,
		load,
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
