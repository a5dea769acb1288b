// The runtime's `settings` and `platform` members: global and per-channel
// settings, the theme, trusted link domains, the one-page-at-a-time
// permission prompt claim and the platform services. The transfer bundle's
// export and import live in transfer-io.ts.

import { Events, type CenterStatus } from '$contract';
import { GENERAL_SETTINGS_NAME, normalizeChannelSettings, type ChannelSettings } from '$rules/channel-settings';
import type { RegexMatch, RegexRule } from '$rules/highlight';
import { isRecord } from '$rules/text';
import type { ThemePref } from '$rules/transfer';
import { normalizeWebSettings, type WebSettings } from '$rules/web-settings';
import type { HostEventName, HostInvoke, HostListen } from './host';
import { askCenterStatus } from './notification-center';
import {
	browserStorage,
	readItem,
	readJson,
	removeItem,
	StorageKeys,
	tryRemoveItem,
	tryWriteItem,
	writeItem,
	type KeyValueStorage
} from '$storage';

export interface GlobalSettings {
	theme: ThemePref;
	language: string;
	channelDefaults: ChannelSettings;
}

export const PROMPT_CLAIM_MS = 30_000;
export const TRUSTED_DOMAIN_LIMIT = 200;

export function readWebSettings(storage: KeyValueStorage | null): WebSettings {
	if (readItem(storage, StorageKeys.webSettings) !== null) {
		return normalizeWebSettings(readJson(storage, StorageKeys.webSettings));
	}
	const legacy = readItem(storage, StorageKeys.legacyWebSettings);
	const settings = normalizeWebSettings(readJson(storage, StorageKeys.legacyWebSettings));
	// Moving to the current key is best effort; the value read is right either way.
	if (legacy !== null && tryWriteItem(storage, StorageKeys.webSettings, JSON.stringify(settings))) {
		tryRemoveItem(storage, StorageKeys.legacyWebSettings);
	}
	return settings;
}

/** A failed write reaches the caller. */
export function writeWebSettings(storage: KeyValueStorage | null, settings: WebSettings): void {
	writeItem(storage, StorageKeys.webSettings, JSON.stringify(settings));
	removeItem(storage, StorageKeys.legacyWebSettings);
}

function channelDefaultsOf(web: WebSettings, readChannelSettings: (code: string) => unknown): ChannelSettings {
	const defaults = normalizeChannelSettings(readChannelSettings(GENERAL_SETTINGS_NAME));
	if (!web.notifications) defaults.disabled = true;
	return defaults;
}

/** The global record of "general", disabled too while notifications are off. */
export function readChannelDefaults(
	storage: KeyValueStorage | null,
	readChannelSettings: (code: string) => unknown
): ChannelSettings {
	return channelDefaultsOf(readWebSettings(storage), readChannelSettings);
}

/** Whether notifications go to the desktop's notification center: this device's choice, never transferred. */
export function readNotificationCenterChoice(storage: KeyValueStorage | null): boolean {
	return readItem(storage, StorageKeys.notificationCenter) === '1';
}

/** A channel was newly subscribed: the permission prompt becomes due unless shown. */
export function markPromptPending(storage: KeyValueStorage | null): void {
	const web = readWebSettings(storage);
	if (web.permissionPromptShown !== true) web.permissionPromptPending = true;
	writeWebSettings(storage, web);
}

export function readTheme(storage: KeyValueStorage | null): ThemePref {
	const stored = readItem(storage, StorageKeys.theme)?.trim();
	return stored === 'light' || stored === 'dark' ? stored : 'system';
}

/** This page's stored theme, for the root layout before any runtime exists (the popup page has none). */
export function readStoredTheme(): ThemePref {
	return readTheme(browserStorage());
}

/** Deep equality of JSON-like values: arrays element-wise, plain objects by key set. */
export function deepEqual(a: unknown, b: unknown): boolean {
	if (Object.is(a, b)) return true;
	if (Array.isArray(a) || Array.isArray(b)) {
		return Array.isArray(a) && Array.isArray(b) && a.length === b.length && a.every((v, i) => deepEqual(v, b[i]));
	}
	if (!isRecord(a) || !isRecord(b)) return false;
	const keys = Object.keys(a);
	return keys.length === Object.keys(b).length && keys.every((key) => key in b && deepEqual(a[key], b[key]));
}

/**
 * Applies what a page changed between `previous` and `next` on top of
 * `current`, so a page that edited older settings keeps what another page
 * stored meanwhile.
 */
export function threeWayMerge(current: unknown, previous: unknown, next: unknown): unknown {
	if (deepEqual(previous, next)) return current;
	if (!isRecord(current) || !isRecord(previous) || !isRecord(next)) return next;
	const result: Record<string, unknown> = { ...current };
	for (const key of new Set([...Object.keys(previous), ...Object.keys(next)])) {
		if (key in next) result[key] = threeWayMerge(current[key], previous[key], next[key]);
		else delete result[key];
	}
	return result;
}

/** Host name lower-cased without a leading "www."; null for what is not a web link. */
function webHost(url: string, base: string): string | null {
	let parsed: URL;
	try {
		parsed = new URL(url, base);
	} catch {
		return null;
	}
	if (parsed.protocol !== 'http:' && parsed.protocol !== 'https:') return null;
	return parsed.hostname.toLowerCase().replace(/^www\./, '');
}

export function readTrustedDomains(storage: KeyValueStorage | null): string[] {
	const value = readJson(storage, StorageKeys.trustedLinkDomains);
	if (!Array.isArray(value)) return [];
	const domains: string[] = [];
	for (const entry of value) {
		if (typeof entry !== 'string') continue;
		const domain = entry.trim().toLowerCase();
		if (domain) domains.push(domain);
	}
	return domains.slice(0, TRUSTED_DOMAIN_LIMIT);
}

export interface SafeAreaInsets {
	top: number;
	right: number;
	bottom: number;
	left: number;
}

function inset(value: unknown): number {
	return typeof value === 'number' && Number.isFinite(value) && value >= 0 ? value : 0;
}

/** The language preference of the message catalogs. */
export interface LanguageAccess {
	read(): string;
	set(preference: string): void;
}

/** What the settings need from the runtime around them. */
export interface SettingsContext {
	storage: KeyValueStorage | null;
	now: () => number;
	randomUUID: () => string;
	invoke: HostInvoke;
	listen: HostListen;
	desktop: boolean;
	window: Window;
	language: LanguageAccess;
	/** Starts the runtime (the first use of `getGlobal` does). */
	start(): void;
	/** Runs under the runtime's first-in first-out mutation lock. */
	locked<T>(operation: () => Promise<T>): Promise<T>;
	codeForViewId(viewId: string): Promise<string>;
	loadChannels(): Promise<void>;
	isSubscribed(code: string): boolean;
	readChannelSettings(code: string): unknown;
	writeChannelSettings(code: string, value: unknown): void;
	dropPopups(viewId: string | null): void;
	settingsChanged(viewId: string | null): void;
	computeRegexHighlights: PlatformServices['computeRegexHighlights'];
	linkPreview: PlatformServices['linkPreview'];
}

export interface SettingsService {
	getGlobal(): Promise<GlobalSettings>;
	setGlobal(next: GlobalSettings, previous?: GlobalSettings): Promise<GlobalSettings>;
	getChannel(viewId: string): Promise<ChannelSettings>;
	setChannel(viewId: string, settings: ChannelSettings): Promise<void>;
	claimNotificationPermissionPrompt(): Promise<string | null>;
	completeNotificationPermissionPrompt(claim: string, signal?: AbortSignal): Promise<boolean>;
	releaseNotificationPermissionPrompt(claim: string): Promise<void>;
}

/** The settings as the rest of the runtime uses them. */
export interface SettingsModule {
	settings: SettingsService;
	platform: PlatformServices;
	/** The global settings value, without starting the runtime. */
	currentGlobal(): GlobalSettings;
	/** The global record of "general", disabled too while notifications are off. */
	globalChannelDefaults(): ChannelSettings;
	/** A channel was newly subscribed: the permission prompt becomes due unless shown. */
	markPromptPending(): void;
}

export interface PlatformServices {
	getSafeAreaInsets(): SafeAreaInsets;
	subscribeSafeAreaInsets(listener: (insets: SafeAreaInsets) => void): () => void;
	registerCloseHandler(handler: () => unknown): () => void;
	/**
	 * Follows the host's refused closes of this window; `trayHost` is false
	 * when the window stayed open because no tray shows that Zorvi runs on.
	 */
	followWindowClose(listener: (request: { trayHost: boolean }) => void): () => void;
	/** True the first time only: whether to tell that Zorvi keeps running without a tray. */
	claimKeepsRunningNotice(): boolean;
	hideMainWindow(): Promise<void>;
	copyText(text: string): Promise<void>;
	openExternal(url: string): Promise<void>;
	isLinkTrusted(url: string): boolean;
	rememberTrustedLink(url: string): void;
	computeRegexHighlights(source: string, rules: RegexRule[]): Promise<RegexMatch[]>;
	/** Asked of the service the notification's channel is on. */
	linkPreview(url: string, channelViewId: string): Promise<unknown>;
	download(url: string, name: string): Promise<void>;
	/** True once the file is in the download folder; false where that cannot be known (a browser). */
	saveTextFile(text: string, fileName: string, type: string): Promise<boolean>;
	pickTextFile(accept: string): Promise<string | null>;
	setTheme(theme: ThemePref): void;
	previewNotificationSound(sound: string): Promise<void>;
	canScheduleExactAlarms(): Promise<boolean>;
	requestExactAlarmPermission(): Promise<boolean>;
	isLaunchAtStartupEnabled(): Promise<boolean>;
	setLaunchAtStartupEnabled(enabled: boolean): Promise<void>;
	/** Whether the desktop has a notification server, and what it can do. */
	notificationCenterStatus(): Promise<CenterStatus>;
	/** Calls `listener` whenever the desktop's notification server comes or goes. */
	followNotificationCenter(listener: () => void): () => void;
	isNotificationCenterChosen(): boolean;
	/** A failed write reaches the caller. */
	setNotificationCenterChosen(chosen: boolean): void;
}

declare global {
	interface Window {
		__zorvime_closeTopModal?: () => unknown;
	}
}

export const PICK_FILE_FOCUS_GRACE_MS = 300;
/** The desktop's report of a finished download. */
export const DOWNLOAD_FINISHED_EVENT = Events.downloadFinished;
/** The host's word that it refused to close this window (hiding it, or not with no tray). */
export const WINDOW_CLOSE_REQUESTED_EVENT = Events.closeRequested;
/** The host's word that the desktop's notification server came or went. */
export const NOTIFICATION_CENTER_CHANGED_EVENT = Events.centerChanged;
/** A download the host has not reported by then counts as failed. */
export const DOWNLOAD_REPORT_TIMEOUT_MS = 30_000;

export function createSettings(ctx: SettingsContext): SettingsModule {
	const { storage } = ctx;

	const channelDefaults = (web: WebSettings) => channelDefaultsOf(web, ctx.readChannelSettings);

	function currentGlobal(): GlobalSettings {
		return {
			theme: readTheme(storage),
			language: ctx.language.read(),
			channelDefaults: channelDefaults(readWebSettings(storage))
		};
	}

	function applyTheme(theme: ThemePref): void {
		writeItem(storage, StorageKeys.theme, theme);
		const prefersDark = ctx.window.matchMedia?.('(prefers-color-scheme: dark)').matches ?? false;
		const dark = theme === 'dark' || (theme === 'system' && prefersDark);
		ctx.window.document.documentElement.classList.toggle('dark', dark);
	}

	function updateWebSettings(change: (settings: WebSettings) => void): WebSettings {
		const settings = readWebSettings(storage);
		change(settings);
		writeWebSettings(storage, settings);
		return settings;
	}

	function pageUrl(): string {
		return ctx.window.location.href;
	}

	function isExternal(url: string): boolean {
		const host = webHost(url, pageUrl());
		return host !== null && host !== webHost(pageUrl(), pageUrl());
	}

	async function openExternal(url: string): Promise<void> {
		let target: URL;
		try {
			target = new URL(url, pageUrl());
		} catch {
			throw new Error('Unsupported link');
		}
		if (target.protocol !== 'http:' && target.protocol !== 'https:') throw new Error('Unsupported link');
		try {
			await ctx.invoke('plugin:opener|open_url', { url: target.href });
		} catch {
			ctx.window.open(target.href, '_blank', 'noopener,noreferrer');
		}
	}

	const settings: SettingsService = {
		async getGlobal() {
			ctx.start();
			return currentGlobal();
		},
		async setGlobal(next, previous) {
			const value = previous === undefined ? next : (threeWayMerge(currentGlobal(), previous, next) as GlobalSettings);
			ctx.writeChannelSettings(GENERAL_SETTINGS_NAME, value.channelDefaults);
			updateWebSettings((web) => {
				web.notifications = !value.channelDefaults.disabled;
			});
			ctx.language.set(value.language);
			applyTheme(value.theme);
			if (ctx.desktop) ctx.dropPopups(null);
			ctx.settingsChanged(null);
			return value;
		},
		async getChannel(viewId) {
			const code = await ctx.codeForViewId(viewId);
			return normalizeChannelSettings(ctx.readChannelSettings(code));
		},
		async setChannel(viewId, value) {
			await ctx.locked(async () => {
				const code = await ctx.codeForViewId(viewId);
				await ctx.loadChannels();
				if (ctx.isSubscribed(code)) ctx.writeChannelSettings(code, value);
			});
			ctx.dropPopups(viewId);
			ctx.settingsChanged(viewId);
		},
		async claimNotificationPermissionPrompt() {
			const web = readWebSettings(storage);
			const now = ctx.now();
			const held =
				typeof web.permissionPromptClaim === 'string' &&
				typeof web.permissionPromptClaimExpiresAtMs === 'number' &&
				web.permissionPromptClaimExpiresAtMs > now;
			if (web.permissionPromptShown === true || web.permissionPromptPending !== true || held) return null;
			const claim = ctx.randomUUID();
			web.permissionPromptClaim = claim;
			web.permissionPromptClaimExpiresAtMs = now + PROMPT_CLAIM_MS;
			writeWebSettings(storage, web);
			return claim;
		},
		async completeNotificationPermissionPrompt(claim, signal) {
			const web = readWebSettings(storage);
			if (web.permissionPromptClaim !== claim) return false;
			delete web.permissionPromptClaim;
			delete web.permissionPromptClaimExpiresAtMs;
			if (signal?.aborted) {
				writeWebSettings(storage, web);
				return false;
			}
			delete web.permissionPromptPending;
			web.permissionPromptShown = true;
			writeWebSettings(storage, web);
			return true;
		},
		async releaseNotificationPermissionPrompt(claim) {
			const web = readWebSettings(storage);
			if (web.permissionPromptClaim !== claim) return;
			delete web.permissionPromptClaim;
			delete web.permissionPromptClaimExpiresAtMs;
			writeWebSettings(storage, web);
		}
	};

	/** Waits for the desktop's report of the download of `fileName`: true when it was saved. */
	async function downloadReport(fileName: string): Promise<{ finished: Promise<boolean>; stop: () => void }> {
		let settle: (outcome: true | Error) => void = () => undefined;
		const finished = new Promise<boolean>((resolve, reject) => {
			settle = (outcome) => (outcome === true ? resolve(true) : reject(outcome));
		});
		const stopListening = await ctx.listen(DOWNLOAD_FINISHED_EVENT, (payload) => {
			if (!isRecord(payload) || payload.fileName !== fileName) return;
			settle(typeof payload.savedAs === 'string' ? true : new Error('The download failed'));
		});
		const timer = ctx.window.setTimeout(
			() => settle(new Error('The download was not reported')),
			DOWNLOAD_REPORT_TIMEOUT_MS
		);
		return {
			finished,
			stop: () => {
				ctx.window.clearTimeout(timer);
				stopListening();
			}
		};
	}

	/** Listens for a host event until the returned stop is called, also when that comes first. */
	function follow(event: HostEventName, handler: (payload: unknown) => void): () => void {
		let stop: (() => void) | null = null;
		let stopped = false;
		void ctx
			.listen(event, handler)
			.then((unlisten) => {
				if (stopped) unlisten();
				else stop = unlisten;
			})
			.catch(() => undefined);
		return () => {
			stopped = true;
			stop?.();
		};
	}

	const platform: PlatformServices = {
		getSafeAreaInsets: () => ({ top: 0, right: 0, bottom: 0, left: 0 }),
		subscribeSafeAreaInsets(listener) {
			const handler = (event: Event) => {
				const detail = (event as CustomEvent<unknown>).detail;
				const sides = isRecord(detail) ? detail : {};
				listener({
					top: inset(sides.top),
					right: inset(sides.right),
					bottom: inset(sides.bottom),
					left: inset(sides.left)
				});
			};
			ctx.window.addEventListener('zorvime:safe-area', handler);
			return () => ctx.window.removeEventListener('zorvime:safe-area', handler);
		},
		registerCloseHandler(handler) {
			ctx.window.__zorvime_closeTopModal = handler;
			return () => {
				delete ctx.window.__zorvime_closeTopModal;
			};
		},
		followWindowClose(listener) {
			return follow(WINDOW_CLOSE_REQUESTED_EVENT, (payload) => {
				listener({ trayHost: !(isRecord(payload) && payload.trayHost === false) });
			});
		},
		claimKeepsRunningNotice() {
			if (readItem(storage, StorageKeys.keepsRunningNoticeShown) !== null) return false;
			tryWriteItem(storage, StorageKeys.keepsRunningNoticeShown, '1');
			return true;
		},
		async hideMainWindow() {
			await ctx.invoke('windows_hide_main_window');
		},
		copyText: (text) => ctx.window.navigator.clipboard.writeText(text),
		openExternal,
		isLinkTrusted(url) {
			if (!isExternal(url)) return true;
			return readTrustedDomains(storage).includes(webHost(url, pageUrl()) ?? '');
		},
		rememberTrustedLink(url) {
			const host = webHost(url, pageUrl());
			const domains = readTrustedDomains(storage);
			if (!host || domains.includes(host)) return;
			const next = [...domains, host].sort().slice(0, TRUSTED_DOMAIN_LIMIT);
			tryWriteItem(storage, StorageKeys.trustedLinkDomains, JSON.stringify(next));
		},
		computeRegexHighlights: ctx.computeRegexHighlights,
		linkPreview: ctx.linkPreview,
		download: (url) => openExternal(url),
		async saveTextFile(text, fileName, type) {
			const { document } = ctx.window;
			// The desktop saves a download itself and says where it went; it is listened for before the click.
			const report = ctx.desktop ? await downloadReport(fileName) : null;
			const href = URL.createObjectURL(new Blob([text], { type }));
			try {
				const anchor = document.createElement('a');
				anchor.href = href;
				anchor.download = fileName;
				anchor.style.display = 'none';
				document.body.append(anchor);
				anchor.click();
				anchor.remove();
				return report ? await report.finished : false;
			} finally {
				report?.stop();
				// A browser has taken its copy once the click has been handled; the desktop once it reported.
				ctx.window.setTimeout(() => URL.revokeObjectURL(href), 0);
			}
		},
		pickTextFile(accept) {
			const { document } = ctx.window;
			return new Promise((resolve) => {
				const input = document.createElement('input');
				input.type = 'file';
				input.accept = accept;
				// In the document while the choice is open, out of sight and of the reading order: a
				// detached input is one that automation cannot hand a file to.
				input.tabIndex = -1;
				input.setAttribute('aria-hidden', 'true');
				input.style.cssText = 'position:fixed;top:0;left:0;width:1px;height:1px;opacity:0;pointer-events:none';
				let settled = false;
				const finish = (text: string | null) => {
					if (settled) return;
					settled = true;
					ctx.window.removeEventListener('focus', onFocus);
					input.remove();
					resolve(text);
				};
				// A closed dialog sends no event; the window regaining focus without a choice means cancel.
				const onFocus = () => {
					ctx.window.setTimeout(() => {
						if (!input.files?.length) finish(null);
					}, PICK_FILE_FOCUS_GRACE_MS);
				};
				input.addEventListener('change', () => {
					const file = input.files?.[0];
					if (!file) return finish(null);
					file.text().then(finish, () => finish(null));
				});
				ctx.window.addEventListener('focus', onFocus);
				document.body.append(input);
				input.click();
			});
		},
		setTheme: applyTheme,
		async previewNotificationSound(sound) {
			await ctx.invoke('windows_preview_notification_sound', { sound });
		},
		canScheduleExactAlarms: async () => false,
		requestExactAlarmPermission: async () => false,
		async isLaunchAtStartupEnabled() {
			return (await ctx.invoke('plugin:autostart|is_enabled')) === true;
		},
		async setLaunchAtStartupEnabled(enabled) {
			if (!ctx.desktop) throw new Error('Launch at startup is unsupported');
			await ctx.invoke(enabled ? 'plugin:autostart|enable' : 'plugin:autostart|disable');
		},
		notificationCenterStatus: async () =>
			ctx.desktop ? askCenterStatus(ctx.invoke) : { available: false, capabilities: [] },
		followNotificationCenter: (listener) => follow(NOTIFICATION_CENTER_CHANGED_EVENT, () => listener()),
		isNotificationCenterChosen: () => readNotificationCenterChoice(storage),
		setNotificationCenterChosen(chosen) {
			if (chosen) writeItem(storage, StorageKeys.notificationCenter, '1');
			else removeItem(storage, StorageKeys.notificationCenter);
		}
	};

	return {
		settings,
		platform,
		currentGlobal,
		globalChannelDefaults: () => readChannelDefaults(storage, ctx.readChannelSettings),
		markPromptPending: () => markPromptPending(storage)
	};
}
