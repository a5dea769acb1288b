// The client runtime: the one object through which every page reaches data
// and services. It starts the desktop machinery on first use, keeps the live
// subscription in step with the subscribed channels, runs each incoming
// notification into the history and, when the rules say so, into a popup,
// tracks whether the window is in use, and carries out channel changes one
// at a time under a first-in first-out lock.

import { getContext, setContext } from 'svelte';
import { languageList, readLanguagePreference, setLanguagePreference, translate as catalogTranslate } from '$i18n';
import type { Translate } from '$i18n';
import { navigateMainWindow, createPopupQueue, type PopupQueue } from '$popup/queue';
import { normalizeChannelSettings, type ChannelSettings } from '$rules/channel-settings';
import { decideDelivery, effectiveSound, isUrgent } from '$rules/delivery';
import { computeRegexHighlights } from '$rules/highlight';
import { renderBody, renderTitle } from '$rules/templates';
import { createUpdateController, type UpdateController } from '$updates/controller';
import { createCatchUp, type CatchUp, type CatchUpReason } from './catchup';
import { requestOrigin, serviceConfig, type ServiceConfig } from './config';
import {
	channelKey,
	createChannelDirectory,
	createChannelRecords,
	createNotificationList,
	toNotificationItem,
	type ChannelDirectory,
	type ChannelRecords,
	type ChannelStyle,
	type NotificationItem,
	type NotificationList,
	type NotificationRecord
} from './history';
import { invoke as hostInvoke, isDesktop, listen as hostListen, type HostInvoke, type HostListen } from './host';
import {
	computeViewId,
	fetchLinkPreview,
	normalizeChannelCode,
	parseChannelInput,
	severityClass,
	syncChannel,
	syncChannels,
	type ChannelInputContext,
	type ChannelSyncResult,
	type Digest,
	type FetchLike,
	type ServiceRequestContext
} from './identity';
import { createEmitter, type Unsubscribe } from './observable';
import {
	createRealtimeConnection,
	type ConnectionDebug,
	type RealtimeNotification,
	type SocketConstructor
} from './realtime';
import {
	createSettings,
	type LanguageAccess,
	type PlatformServices,
	type SettingsModule,
	type SettingsService
} from './settings';
import { browserStorage, type KeyValueStorage } from './storage';
import { createTransfer, type TransferService } from './transfer-io';

export type RuntimeEvent =
	| { type: 'notification'; notification: NotificationItem }
	| { type: 'history-changed'; viewId: string }
	| { type: 'history-deleted'; viewId: string; notificationId: string | null }
	| { type: 'channels-changed' }
	| { type: 'subscription-added' }
	| { type: 'settings-changed'; viewId: string | null };

export type LifecycleEvent =
	| { type: 'active'; inactiveForMs: number }
	| { type: 'inactive' }
	| { type: 'online'; reconnected: boolean }
	| { type: 'offline' };

export interface ChannelSummary {
	viewId: string;
	channelCode: string;
	registrationUrl: string;
	title: string | null;
	style: ChannelStyle | null;
	favorite: boolean;
	unreadCount: number;
	notificationCount: number;
	latestAtMs: number | null;
	latestTitle: string;
	latestBody: string;
	subscribedAtMs: number;
}

export interface ChannelPreview {
	channelCode: string;
	title: string | null;
	icon: string | null;
	accent: string | null;
}

export interface ChannelMetaUpdate {
	title?: string | null;
	icon?: string | null;
	accent?: string | null;
}

export interface HistoryPage {
	items: NotificationItem[];
	nextCursor: string | null;
}

export interface Capabilities {
	notifications: boolean;
	backgroundNotifications: boolean;
	notificationPermissionRecovery: 'system-settings';
	scanQr: boolean;
	notificationSounds: boolean;
	exactAlarm: boolean;
	launchAtStartup: boolean;
	debugSettings: boolean;
	webSocketEndpoint: string;
	languages: { code: string; label: string }[];
}

export interface ClientRuntime {
	translate: Translate;
	capabilities: Capabilities;
	channels: {
		list(): Promise<ChannelSummary[]>;
		resolve(viewId: string): Promise<ChannelSummary | null>;
		preview(input: string): Promise<ChannelPreview>;
		subscribe(input: string): Promise<ChannelSummary>;
		unsubscribe(viewId: string): Promise<void>;
		updateMeta(viewId: string, meta: ChannelMetaUpdate): Promise<void>;
		setFavorite(viewId: string, favorite: boolean): Promise<void>;
	};
	history: {
		page(viewId: string, cursor?: string | null, limit?: number): Promise<HistoryPage>;
		pageFrom(viewId: string, notificationId: string, limit?: number): Promise<HistoryPage>;
		search(viewId: string, query: string): Promise<NotificationItem[]>;
		markChannelRead(viewId: string): Promise<void>;
		deleteNotification(viewId: string, notificationId: string): Promise<void>;
		clearChannelHistory(viewId: string): Promise<void>;
		backfill(viewId: string, reason: CatchUpReason, prefetched?: ChannelSyncResult): Promise<number>;
		backfillAll(reason: CatchUpReason): Promise<number>;
	};
	settings: SettingsService & TransferService;
	notifications: {
		permission(): Promise<'granted'>;
		requestPermission(): Promise<'granted'>;
		setActiveView(viewId: string | null): Promise<void>;
		clearPresented(viewId: string): Promise<void>;
	};
	lifecycle: {
		isActive(): boolean;
		subscribe(listener: (event: LifecycleEvent) => void): Unsubscribe;
	};
	realtime: {
		subscribe(listener: (event: RuntimeEvent) => void): Unsubscribe;
		debug: ConnectionDebug;
	};
	updates: UpdateController | null;
	platform: PlatformServices;
}

/** Whether the window is in use, and the page events that change it. */
export interface PageSignals {
	/** The document is visible and has the input focus. */
	isActive(): boolean;
	isOnline(): boolean;
	/** Visibility changes, focus and blur. */
	onActivityChange(listener: () => void): void;
	onOnline(listener: () => void): void;
	onOffline(listener: () => void): void;
}

export function browserPageSignals(win: Window): PageSignals {
	return {
		isActive: () => win.document.visibilityState === 'visible' && win.document.hasFocus(),
		isOnline: () => win.navigator.onLine,
		onActivityChange(listener) {
			win.document.addEventListener('visibilitychange', listener);
			win.addEventListener('focus', listener);
			win.addEventListener('blur', listener);
		},
		onOnline: (listener) => win.addEventListener('online', listener),
		onOffline: (listener) => win.addEventListener('offline', listener)
	};
}

export interface RuntimeDeps {
	desktop: boolean;
	invoke: HostInvoke;
	listen: HostListen;
	storage: KeyValueStorage | null;
	now: () => number;
	randomUUID: () => string;
	fetch: FetchLike;
	WebSocket: SocketConstructor;
	setTimeout: (callback: () => void, ms: number) => unknown;
	clearTimeout: (handle: unknown) => void;
	setInterval: (callback: () => void, ms: number) => unknown;
	clearInterval: (handle: unknown) => void;
	page: PageSignals;
	window: Window;
	config: ServiceConfig;
	navigate: (path: string) => void;
	translate: Translate;
	language: LanguageAccess;
	digest?: Digest;
	computeRegexHighlights: PlatformServices['computeRegexHighlights'];
	createUpdates: () => UpdateController;
	log: (message: string, error: unknown) => void;
}

function browserDeps(): RuntimeDeps {
	return {
		desktop: isDesktop(),
		invoke: hostInvoke,
		listen: hostListen,
		storage: browserStorage(),
		now: () => Date.now(),
		randomUUID: () => crypto.randomUUID(),
		fetch: (url, init) => fetch(url, init),
		// The browser's socket speaks DOM event types; the connection reads only `data`, `code` and `reason`.
		WebSocket: WebSocket as unknown as SocketConstructor,
		setTimeout: (callback, ms) => setTimeout(callback, ms),
		clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
		setInterval: (callback, ms) => setInterval(callback, ms),
		clearInterval: (handle) => clearInterval(handle as ReturnType<typeof setInterval>),
		page: browserPageSignals(window),
		window,
		config: serviceConfig,
		navigate: navigateMainWindow,
		translate: catalogTranslate,
		language: { read: readLanguagePreference, set: setLanguagePreference },
		computeRegexHighlights,
		createUpdates: () => createUpdateController(),
		log: (message, error) => console.error(message, error)
	};
}

export const RUNTIME_CONTEXT_KEY = 'zorvi-client-runtime';
export const DEFAULT_HISTORY_PAGE = 40;

export const NOT_SUBSCRIBED = 'Channel is no longer subscribed';
export const DELETE_FAILED = 'Could not delete notification';

/** Runs operations one at a time in the order they asked, whatever their outcome. */
export function createMutationLock(): <T>(operation: () => Promise<T>) => Promise<T> {
	let tail: Promise<unknown> = Promise.resolve();
	return (operation) => {
		const result = tail.then(operation);
		tail = result.catch(() => undefined);
		return result;
	};
}

function isValidChannelCode(code: string): boolean {
	try {
		normalizeChannelCode(code);
		return true;
	} catch {
		return false;
	}
}

export function createClientRuntime(overrides: Partial<RuntimeDeps> = {}): ClientRuntime {
	const deps: RuntimeDeps = { ...browserDeps(), ...overrides };
	const { storage, config } = deps;
	const log = deps.log;

	const list: NotificationList = createNotificationList(storage, deps.now);
	const records: ChannelRecords = createChannelRecords(storage);
	const directory: ChannelDirectory = createChannelDirectory(deps.invoke, storage, records);
	const runtimeEvents = createEmitter<RuntimeEvent>((error) => log('Runtime listener failed', error));
	const lifecycleEvents = createEmitter<LifecycleEvent>((error) => log('Lifecycle listener failed', error));
	const locked = createMutationLock();
	const codeToView = new Map<string, string>();
	const viewToCode = new Map<string, string>();
	const removing = new Set<string>();
	let activeChannel: string | null = null;
	let inactiveSince: number | null = null;
	let started = false;
	let desktopStarted = false;
	let desktopStarting = false;
	let titlesFollowed = false;

	const realtime = createRealtimeConnection({
		WebSocket: deps.WebSocket,
		now: deps.now,
		setTimeout: deps.setTimeout,
		clearTimeout: deps.clearTimeout,
		storage,
		wsOrigin: config.wsOrigin
	});
	const popups: PopupQueue | null = deps.desktop
		? createPopupQueue({
				invoke: deps.invoke,
				listen: deps.listen,
				randomUUID: deps.randomUUID,
				navigate: deps.navigate,
				setInterval: deps.setInterval,
				clearInterval: deps.clearInterval
			})
		: null;

	const requestContext = (): ServiceRequestContext => ({
		fetch: deps.fetch,
		origin: requestOrigin(config, deps.window.location.href)
	});
	const inputContext = (): ChannelInputContext => ({
		...requestContext(),
		publishDomain: config.publishDomain,
		digest: deps.digest
	});

	const emit = (event: RuntimeEvent) => runtimeEvents.emit(event);
	const isViewing = (code: string) => activeChannel === code && deps.page.isActive();
	const isPresent = (code: string) => directory.isSubscribed(code) && !removing.has(code);

	async function viewIdForCode(code: string): Promise<string> {
		const cached = codeToView.get(code);
		if (cached) return cached;
		const viewId = await computeViewId(code, deps.digest);
		codeToView.set(code, viewId);
		viewToCode.set(viewId, code);
		return viewId;
	}

	async function codeForViewId(viewId: string): Promise<string> {
		const cached = viewToCode.get(viewId);
		if (cached) return cached;
		await directory.load();
		for (const code of directory.subscribedCodes()) {
			if ((await viewIdForCode(code)) === viewId) return code;
		}
		throw new Error(NOT_SUBSCRIBED);
	}

	// Codes the host stores are opaque texts; one that is not a channel code
	// would make the whole subscription call fail, so it is left out here.
	function refreshRealtimeSubscription(): void {
		realtime.setSubscription(directory.subscribedCodes().filter(isValidChannelCode));
	}

	const catchUp: CatchUp = createCatchUp({
		storage,
		now: deps.now,
		list,
		directory,
		codeForViewId,
		viewIdForCode,
		isViewing,
		syncChannel: (request) => syncChannel(request, requestContext()),
		syncChannels: (requests) => syncChannels(requests, requestContext()),
		historyChanged: (viewId) => emit({ type: 'history-changed', viewId })
	});

	function emitLifecycle(event: LifecycleEvent): void {
		lifecycleEvents.emit(event);
	}

	async function desktopStart(): Promise<void> {
		if (!deps.desktop || desktopStarting) return;
		desktopStarting = true;
		try {
			if (!desktopStarted) {
				await directory.load();
				if (!titlesFollowed) {
					titlesFollowed = true;
					directory.titles.subscribe(() => refreshRealtimeSubscription());
				}
				realtime.start((notification) => {
					runPipeline(notification).catch((error: unknown) => log('Windows notification failed', error));
				});
				desktopStarted = true;
			}
			await popups?.start();
		} catch (error) {
			log('Windows notification runtime failed to start', error);
		} finally {
			desktopStarting = false;
		}
	}

	function activityCheck(): void {
		if (deps.page.isActive()) {
			const inactiveForMs = inactiveSince === null ? 0 : Math.max(0, deps.now() - inactiveSince);
			inactiveSince = null;
			emitLifecycle({ type: 'active', inactiveForMs });
			void desktopStart();
			const code = activeChannel;
			if (code === null) return;
			try {
				list.markChannelRead(code);
			} catch (error) {
				log('Could not mark Windows channel read', error);
			}
			void viewIdForCode(code).then(
				(viewId) => {
					popups?.dropChannel(viewId);
					emit({ type: 'history-changed', viewId });
				},
				(error: unknown) => log('Could not mark Windows channel read', error)
			);
		} else if (inactiveSince === null) {
			inactiveSince = deps.now();
			emitLifecycle({ type: 'inactive' });
		}
	}

	function start(): void {
		if (started) return;
		started = true;
		void desktopStart();
		inactiveSince = deps.page.isActive() ? null : deps.now();
		deps.page.onActivityChange(activityCheck);
		deps.page.onOnline(() => {
			emitLifecycle({ type: 'online', reconnected: true });
			void desktopStart();
		});
		deps.page.onOffline(() => emitLifecycle({ type: 'offline' }));
	}

	function channelSettings(code: string): ChannelSettings {
		return normalizeChannelSettings(records.readSettings(code));
	}

	async function runPipeline(incoming: RealtimeNotification): Promise<void> {
		const code = normalizeChannelCode(incoming.channelCode);
		if (!isPresent(code)) return;
		const id = incoming.notificationId ?? deps.randomUUID();
		let record = list.mergeAndFind({
			id,
			received_at_ms: incoming.createdAtMs,
			channel: code,
			data: incoming.data,
			controls: incoming.controls,
			attachments: incoming.attachments,
			read_at_ms: null,
			deleted_at_ms: null
		});
		if (!record || record.deleted_at_ms !== null) return;
		const markRead = (found: NotificationRecord): NotificationRecord => {
			const at = deps.now();
			list.markChannelRead(code, at);
			return { ...found, read_at_ms: at };
		};
		if (isViewing(code)) record = markRead(record);

		await directory.load();
		if (!isPresent(code)) return;
		const viewing = isViewing(code);
		if (viewing && record.read_at_ms === null) record = markRead(record);

		const viewId = await viewIdForCode(code);
		emit({ type: 'notification', notification: toNotificationItem(record, viewId, deps.now()) });
		if (viewing || !isPresent(code) || isViewing(code)) return;

		const defaults = settingsModule.globalChannelDefaults();
		const channel = channelSettings(code);
		const title = renderTitle(incoming, channel.titleTemplate);
		const body = renderBody(incoming, channel.bodyTemplate);
		const decision = decideDelivery(
			{ ...defaults, allowUrgentAlerts: false },
			{ ...channel, allowUrgentAlerts: false, alwaysUrgent: false },
			{ title, body, data: incoming.data, controls: incoming.controls },
			deps.now()
		);
		if (!decision.show) return;
		const style = directory.shownStyle(code);
		const { severity, level } = incoming.controls;
		popups?.enqueue({
			viewId,
			title,
			body,
			channelTitle: directory.shownTitle(code) ?? code,
			icon: style?.icon ?? null,
			accent: style?.accent ?? null,
			sentAtMs: record.received_at_ms || deps.now(),
			severity: severity === undefined ? 'info' : severityClass(severity),
			silent: decision.silent,
			level: level ?? null,
			sound: effectiveSound(defaults, channel),
			bypassDnd: isUrgent(defaults, channel, incoming.controls)
		});
	}

	function groupByChannel(all: NotificationRecord[]): Map<string, NotificationRecord[]> {
		const groups = new Map<string, NotificationRecord[]>();
		for (const record of all) {
			if (record.deleted_at_ms !== null) continue;
			const key = channelKey(record.channel ?? '');
			const group = groups.get(key);
			if (group) group.push(record);
			else groups.set(key, [record]);
		}
		return groups;
	}

	async function summarize(code: string, live: NotificationRecord[]): Promise<ChannelSummary> {
		const viewId = await viewIdForCode(code);
		const latest = live[0];
		const settings = latest ? channelSettings(code) : null;
		return {
			viewId,
			channelCode: code,
			registrationUrl: new URL(`/${code}`, config.syncOrigin).href,
			title: directory.shownTitle(code),
			style: directory.shownStyle(code),
			favorite: directory.favorites.get().has(code),
			unreadCount: live.filter((record) => record.read_at_ms === null).length,
			notificationCount: live.length,
			latestAtMs: latest ? latest.received_at_ms || deps.now() : null,
			latestTitle: latest ? renderTitle(latest, settings?.titleTemplate) : '',
			latestBody: latest ? renderBody(latest, settings?.bodyTemplate) : '',
			subscribedAtMs: catchUp.subscriptionTime(code)
		};
	}

	async function listChannels(): Promise<ChannelSummary[]> {
		await directory.load();
		const groups = groupByChannel(list.load());
		return Promise.all(directory.subscribedCodes().map((code) => summarize(code, groups.get(code) ?? [])));
	}

	async function summaryOf(code: string): Promise<ChannelSummary> {
		return summarize(code, list.allOfChannel(code));
	}

	async function toItems(code: string, found: NotificationRecord[]): Promise<NotificationItem[]> {
		const viewId = await viewIdForCode(code);
		const now = deps.now();
		return found.map((record) => toNotificationItem(record, viewId, now));
	}

	/** Resolves, reloads and runs `change` only while the channel is still subscribed. */
	async function whileSubscribed(viewId: string, change: (code: string) => Promise<void> | void): Promise<void> {
		const code = await codeForViewId(viewId);
		await directory.load();
		if (directory.isSubscribed(code)) await change(code);
	}

	async function subscribe(input: string): Promise<ChannelSummary> {
		start();
		let added = false;
		const summary = await locked(async () => {
			const reference = await parseChannelInput(input, inputContext());
			const code = normalizeChannelCode(reference.channelCode);
			await directory.load();
			if (!directory.isSubscribed(code)) {
				await deps.invoke('channels_subscribe', { channelCode: code, title: reference.title ?? null });
				added = true;
				catchUp.recordSubscriptionTime(code, deps.now());
				settingsModule.markPromptPending();
				const style = { icon: reference.icon ?? null, accent: reference.color ?? null };
				directory.applyChannelMeta(code, reference.title ?? null, style);
				if (reference.icon !== undefined || reference.color !== undefined) {
					records.writeStyle(code, {
						...(reference.icon !== undefined ? { icon: reference.icon } : {}),
						...(reference.color !== undefined ? { accent: reference.color } : {})
					});
				}
			}
			await directory.load();
			refreshRealtimeSubscription();
			return summaryOf(code);
		});
		catchUp.backfill(summary.viewId, 'initial').catch(() => undefined);
		if (added) emit({ type: 'subscription-added' });
		emit({ type: 'channels-changed' });
		return summary;
	}

	async function unsubscribe(viewId: string): Promise<void> {
		await locked(async () => {
			catchUp.endCatchUp(viewId);
			const code = await codeForViewId(viewId);
			removing.add(code);
			try {
				popups?.dropChannel(viewId);
				await directory.load();
				if (directory.isSubscribed(code)) await deps.invoke('channels_unsubscribe', { channelCode: code });
				directory.forgetChannel(code);
				list.removeChannel(code);
				refreshRealtimeSubscription();
				catchUp.forgetChannel(code);
				popups?.dropChannel(viewId);
				codeToView.delete(code);
				viewToCode.delete(viewId);
			} finally {
				removing.delete(code);
			}
		});
		emit({ type: 'channels-changed' });
	}

	const settingsModule: SettingsModule = createSettings({
		storage,
		now: deps.now,
		randomUUID: deps.randomUUID,
		invoke: deps.invoke,
		desktop: deps.desktop,
		window: deps.window,
		language: deps.language,
		start,
		locked,
		codeForViewId,
		loadChannels: () => directory.load(),
		isSubscribed: (code) => directory.isSubscribed(code),
		readChannelSettings: (code) => records.readSettings(code),
		writeChannelSettings: (code, value) => records.writeSettings(code, value),
		dropPopups: (viewId) => (viewId === null ? popups?.dropAll() : popups?.dropChannel(viewId)),
		settingsChanged: (viewId) => emit({ type: 'settings-changed', viewId }),
		computeRegexHighlights: deps.computeRegexHighlights,
		linkPreview: (url) => fetchLinkPreview(url, { fetch: deps.fetch, origin: config.syncOrigin })
	});

	const transfer: TransferService = createTransfer({
		storage,
		now: deps.now,
		invoke: deps.invoke,
		locked,
		directory,
		records,
		settings: settingsModule,
		recordSubscriptionTime: (code, atMs) => catchUp.recordSubscriptionTime(code, atMs),
		refreshRealtimeSubscription,
		backfillAll: (reason) => catchUp.backfillAll(reason),
		emit
	});

	return {
		translate: deps.translate,
		capabilities: {
			notifications: true,
			backgroundNotifications: true,
			notificationPermissionRecovery: 'system-settings',
			scanQr: false,
			notificationSounds: true,
			exactAlarm: false,
			launchAtStartup: true,
			debugSettings: true,
			webSocketEndpoint: realtime.endpoint,
			languages: languageList.map((option) => ({ code: option.code, label: option.nativeLabel }))
		},
		channels: {
			async list() {
				start();
				return listChannels();
			},
			async resolve(viewId) {
				try {
					const code = await codeForViewId(viewId);
					return directory.isSubscribed(code) ? await summaryOf(code) : null;
				} catch {
					return null;
				}
			},
			async preview(input) {
				const reference = await parseChannelInput(input, inputContext());
				return {
					channelCode: normalizeChannelCode(reference.channelCode),
					title: reference.title ?? null,
					icon: reference.icon ?? null,
					accent: reference.color ?? null
				};
			},
			subscribe,
			unsubscribe,
			async updateMeta(viewId, meta) {
				await locked(() =>
					whileSubscribed(viewId, (code) => {
						records.writeTitle(code, meta.title ?? null);
						const style = { icon: meta.icon ?? null, accent: meta.accent ?? null };
						records.writeStyle(code, style);
						directory.applyChannelMeta(code, meta.title, style);
					})
				);
				emit({ type: 'channels-changed' });
			},
			async setFavorite(viewId, favorite) {
				await locked(() => whileSubscribed(viewId, (code) => directory.setFavorite(code, favorite)));
				emit({ type: 'channels-changed' });
			}
		},
		history: {
			async page(viewId, cursor, limit = DEFAULT_HISTORY_PAGE) {
				const code = await codeForViewId(viewId);
				const parsed = Number(cursor);
				const offset = cursor == null || !Number.isFinite(parsed) ? 0 : Math.max(0, parsed);
				const page = list.channelPage(code, limit, offset);
				const items = await toItems(code, page.items);
				return { items, nextCursor: page.hasMore ? String(Math.floor(offset) + items.length) : null };
			},
			async pageFrom(viewId, notificationId, limit = DEFAULT_HISTORY_PAGE) {
				const code = await codeForViewId(viewId);
				const all = list.allOfChannel(code);
				const position = all.findIndex((record) => record.id === notificationId);
				if (position < 0) return { items: [], nextCursor: null };
				const end = position + limit;
				const items = await toItems(code, all.slice(position, end));
				return { items, nextCursor: end < all.length ? String(end) : null };
			},
			async search(viewId, query) {
				const code = await codeForViewId(viewId);
				const needle = query.trim().toLocaleLowerCase();
				if (!needle) return [];
				const settings = channelSettings(code);
				const matches = list.allOfChannel(code).filter((record) => {
					const text = [
						renderTitle(record, settings.titleTemplate),
						renderBody(record, settings.bodyTemplate),
						JSON.stringify(record.data ?? {})
					].join('\n');
					return text.toLocaleLowerCase().includes(needle);
				});
				return toItems(code, matches);
			},
			async markChannelRead(viewId) {
				const code = await codeForViewId(viewId);
				list.markChannelRead(code, deps.now());
				emit({ type: 'history-changed', viewId });
			},
			async deleteNotification(viewId, notificationId) {
				const code = await codeForViewId(viewId);
				if (!list.deleteOne(code, notificationId)) throw new Error(DELETE_FAILED);
				emit({ type: 'history-deleted', viewId, notificationId });
				emit({ type: 'channels-changed' });
			},
			async clearChannelHistory(viewId) {
				catchUp.endCatchUp(viewId);
				const code = await codeForViewId(viewId);
				list.deleteChannelHistory(code);
				emit({ type: 'history-deleted', viewId, notificationId: null });
				emit({ type: 'channels-changed' });
			},
			backfill: (viewId, reason, prefetched) => catchUp.backfill(viewId, reason, prefetched),
			backfillAll: (reason) => catchUp.backfillAll(reason)
		},
		settings: { ...settingsModule.settings, ...transfer },
		notifications: {
			permission: async () => 'granted',
			requestPermission: async () => 'granted',
			async setActiveView(viewId) {
				if (viewId === null) {
					activeChannel = null;
					return;
				}
				activeChannel = await codeForViewId(viewId).catch(() => null);
				if (deps.page.isActive()) popups?.dropChannel(viewId);
			},
			clearPresented: async () => undefined
		},
		lifecycle: {
			isActive: () => deps.page.isActive(),
			subscribe(listener) {
				start();
				const unsubscribe = lifecycleEvents.subscribe(listener);
				let removed = false;
				deps.setTimeout(() => {
					if (removed) return;
					listener(deps.page.isOnline() ? { type: 'online', reconnected: false } : { type: 'offline' });
				}, 0);
				return () => {
					removed = true;
					unsubscribe();
				};
			}
		},
		realtime: {
			subscribe(listener) {
				const unsubscribe = runtimeEvents.subscribe(listener);
				start();
				return unsubscribe;
			},
			debug: realtime.debug
		},
		updates: deps.desktop ? deps.createUpdates() : null,
		platform: settingsModule.platform
	};
}

/** Hands the runtime to the components below the calling one. */
export function setRuntime(runtime: ClientRuntime): ClientRuntime {
	return setContext(RUNTIME_CONTEXT_KEY, runtime);
}

export function getRuntime(): ClientRuntime {
	const runtime = getContext<ClientRuntime | undefined>(RUNTIME_CONTEXT_KEY);
	if (!runtime) throw new Error('Client runtime is not available');
	return runtime;
}
