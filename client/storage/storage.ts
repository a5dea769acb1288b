// Local storage of the web view, shared by both windows. Reads never throw:
// an unavailable or failing storage reads as "no value". Writes come in two
// kinds, because some callers must learn of a full quota and others ignore it.

/** The part of the Web Storage interface the client uses. */
export interface KeyValueStorage {
	getItem(key: string): string | null;
	setItem(key: string, value: string): void;
	removeItem(key: string): void;
}

/** Every key the client keeps in local storage. */
export const StorageKeys = {
	notifications: 'zorvime_windows_notifications_v1',
	favorites: 'zorvime_favorites_json',
	connectionDebug: 'zorvi.windows.connection-debug',
	webSettings: 'zorvi_client_native_transfer_settings',
	legacyWebSettings: 'zorvi_client_native_web_settings',
	theme: 'zorvime_theme_pref',
	trustedLinkDomains: 'zorvime_trusted_link_domains_v1',
	language: 'zorvime_language_pref',
	updaterLastCheckedAtMs: 'zorvi.windowsUpdater.lastCheckedAtMs',
	updaterAvailable: 'zorvi.windowsUpdater.available',
	updaterSkippedVersion: 'zorvi.windowsUpdater.skippedVersion',
	/** Set once the person was told that Zorvi keeps running with no tray on screen. */
	keepsRunningNoticeShown: 'zorvi.keepsRunningNoticeShown',
	/** Channel code → sync origin of its service, for channels not on the default service. */
	channelServices: 'zorvi.channelServices',
	/** Sync origin → what the service's discovery answer named (origins, publish domain). */
	services: 'zorvi.services',
	/** "1" while notifications go to the desktop's notification center instead of Zorvi's popup. */
	notificationCenter: 'zorvi.notificationCenter',
	/** The default service when the person chose one other than the build's. */
	defaultService: 'zorvi.defaultService'
} as const;

/** Per-channel keys; `code` must already be trimmed and lower-cased. */
export const ChannelKeys = {
	settings: (code: string) => `zorvime_channel_settings_json::${code}`,
	style: (code: string) => `zorvime_channel_style_json::${code}`,
	title: (code: string) => `zorvime_channel_title::${code}`,
	subscribedAt: (code: string) => `zorvi_client_subscribed_at::${code}`,
	backfillCursor: (code: string) => `zorvi_client_backfill_cursor::${code}`,
	backfillComplete: (code: string) => `zorvi_client_backfill_complete::${code}`
} as const;

/** The page's local storage, or null where the web view refuses access. */
export function browserStorage(): KeyValueStorage | null {
	try {
		return typeof localStorage === 'undefined' ? null : localStorage;
	} catch {
		return null;
	}
}

export function readItem(storage: KeyValueStorage | null, key: string): string | null {
	if (!storage) return null;
	try {
		return storage.getItem(key);
	} catch {
		return null;
	}
}

/** Parses the stored JSON text; absent, blank or malformed reads as undefined. */
export function readJson(storage: KeyValueStorage | null, key: string): unknown {
	return parseJsonText(readItem(storage, key));
}

/** The JSON value of a stored text; undefined when empty or unreadable. */
export function parseJsonText(stored: string | null): unknown {
	const text = stored?.trim();
	if (!text) return undefined;
	try {
		return JSON.parse(text) as unknown;
	} catch {
		return undefined;
	}
}

/** Writes and lets a failure (quota, no storage) reach the caller. */
export function writeItem(storage: KeyValueStorage | null, key: string, value: string): void {
	if (!storage) throw new Error('Local storage is unavailable');
	storage.setItem(key, value);
}

/** Removes and lets a failure reach the caller. */
export function removeItem(storage: KeyValueStorage | null, key: string): void {
	if (!storage) throw new Error('Local storage is unavailable');
	storage.removeItem(key);
}

/** Writes where a failure is to be ignored; tells whether it worked. */
export function tryWriteItem(storage: KeyValueStorage | null, key: string, value: string): boolean {
	try {
		writeItem(storage, key, value);
		return true;
	} catch {
		return false;
	}
}

export function tryRemoveItem(storage: KeyValueStorage | null, key: string): boolean {
	try {
		removeItem(storage, key);
		return true;
	} catch {
		return false;
	}
}
