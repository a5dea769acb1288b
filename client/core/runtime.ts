// The client runtime: the one object through which every page reaches data
// and services. This module only wires the parts together: the stores, the
// live connection, the popup queue, the pipeline, the lifecycle, the channel
// and history operations and the settings. Each part is built after
// everything it uses.

import { getContext, setContext } from 'svelte';
import { languageList, readLanguagePreference, setLanguagePreference, translate as catalogTranslate } from '$i18n';
import type { Translate } from '$i18n';
import { navigateMainWindow, createPopupQueue } from '$core/popup-queue';
import { CENTER_ACTION_LABELS, createDesktopAlerts, type DesktopAlerts } from '$core/notification-center';
import { normalizeChannelCode } from '$rules/channel-code';
import { normalizeChannelSettings, type ChannelSettings } from '$rules/channel-settings';
import { computeRegexHighlights } from '$rules/highlight';
import { createUpdateController, type UpdateController } from '$core/update-controller';
import { actionNeedsConfirmation, createActions } from './actions';
import { createCatchUp } from './catchup';
import { createChannelOps } from './channel-ops';
import { requestOrigin, serviceConfig, type ServiceConfig } from './config';
import { createChannelDirectory, createChannelRecords } from './history';
import { createHistoryApi } from './history-api';
import { createNotificationList, HISTORY_DATABASE, type NotificationList } from './history-store';
import { invoke as hostInvoke, isDesktop, listen as hostListen, type HostInvoke, type HostListen } from './host';
import type { ChannelInputContext, Digest } from './identity';
import { createActiveView, createLifecycle, browserPageSignals } from './lifecycle';
import { createMutationLock } from './lock';
import { createEmitter } from './observable';
import { createPipeline } from './pipeline';
import type { SocketConstructor } from './realtime';
import { createRealtimeHub } from './realtime-hub';
import type { RuntimeEvent } from './runtime-events';
import type { ClientRuntime, PageSignals } from './runtime-types';
import {
	fetchLinkPreview,
	syncChannel,
	syncChannels,
	type ChannelSyncRequest,
	type ChannelSyncResult,
	type FetchLike,
	type ServiceRequestContext
} from './service-client';
import {
	createSettings,
	markPromptPending,
	readChannelDefaults,
	readNotificationCenterChoice,
	type LanguageAccess,
	type PlatformServices
} from './settings';
import { browserStorage, type KeyValueStorage } from '$storage';
import { createServiceDirectory } from './service-directory';
import { createServiceRegistry, discoverService, type ServiceInfo } from './services';
import { createTransfer } from './transfer-io';
import { createViewIds } from './view-ids';
import { createWaitingAlerts, repeatMinuteMs, ringWaitingAlert, type WaitingAlert } from './waiting-alerts';
import { Events } from '$contract';

export type { LifecycleEvent, RuntimeEvent } from './runtime-events';
export type {
	Capabilities,
	ChannelMetaUpdate,
	ChannelPreview,
	ChannelSummary,
	ClientRuntime,
	HistoryPage,
	InboxFilter,
	PageSignals
} from './runtime-types';
export { browserPageSignals } from './lifecycle';
export { createMutationLock } from './lock';
export { DEFAULT_HISTORY_PAGE, DELETE_FAILED, inboxCursorAfter } from './history-api';
export { NOT_SUBSCRIBED } from './view-ids';
export { CHANNEL_NOT_FOUND } from './service-client';
export { originAndHost, ServiceCheckError, type ServiceProblem } from './services';
export type { ServiceSummary } from './service-directory';

export interface RuntimeDeps {
	desktop: boolean;
	invoke: HostInvoke;
	listen: HostListen;
	storage: KeyValueStorage | null;
	/** The name of the history's database. */
	historyDatabase: string;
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
		historyDatabase: HISTORY_DATABASE,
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

function isValidChannelCode(code: string): boolean {
	try {
		normalizeChannelCode(code);
		return true;
	} catch {
		return false;
	}
}

/**
 * The history list behind each runtime: what a live notification's history
 * write goes through, for benchmarks that time it apart from the rest of the
 * notification's road. Not part of the runtime's own surface.
 */
export const historyLists = new WeakMap<ClientRuntime, NotificationList>();

export function createClientRuntime(overrides: Partial<RuntimeDeps> = {}): ClientRuntime {
	const deps: RuntimeDeps = { ...browserDeps(), ...overrides };
	const { storage, config, log } = deps;

	const list = createNotificationList({ storage, now: deps.now, database: deps.historyDatabase });
	const records = createChannelRecords(storage);
	const directory = createChannelDirectory(deps.invoke, storage, records);
	const views = createViewIds(directory, deps.digest);
	const runtimeEvents = createEmitter<RuntimeEvent>((error) => log('Runtime listener failed', error));
	const emit = (event: RuntimeEvent) => runtimeEvents.emit(event);
	const locked = createMutationLock();
	const removing = new Set<string>();
	const activeView = createActiveView(deps.page);
	const channelSettings = (code: string): ChannelSettings => normalizeChannelSettings(records.readSettings(code));

	const services = createServiceRegistry(storage, config);
	// Set below, once catch-up exists: another service's connection that came up catches up its channels.
	let catchUpService: (service: ServiceInfo) => void = () => undefined;
	const realtime = createRealtimeHub({
		WebSocket: deps.WebSocket,
		now: deps.now,
		setTimeout: deps.setTimeout,
		clearTimeout: deps.clearTimeout,
		storage,
		defaultService: services.defaultService,
		connected: (service) => catchUpService(service),
		log
	});
	// Codes the host stores are opaque texts; one that is not a channel code
	// would make the whole subscription call fail, so it is left out here.
	const refreshRealtimeSubscription = () =>
		realtime.setSubscription(services.group(directory.subscribedCodes().filter(isValidChannelCode)));

	const actions = createActions({
		invoke: deps.invoke,
		storage,
		codeForViewId: views.codeForViewId,
		log
	});

	// Set once the popup queue exists: a repeat that sounded brings the popup back if it had to go.
	let rang: () => void = () => undefined;
	const ringWaiting = async (alert: WaitingAlert) => {
		const sounded = await ringWaitingAlert(alert, {
			global: readChannelDefaults(storage, records.readSettings),
			channel: channelSettings(alert.channelCode),
			nowMs: deps.now(),
			invoke: deps.invoke
		});
		if (sounded) rang();
	};
	const waiting = createWaitingAlerts({
		storage,
		now: deps.now,
		setTimeout: deps.setTimeout,
		clearTimeout: deps.clearTimeout,
		minuteMs: repeatMinuteMs(deps.window.navigator, storage),
		ring: ringWaiting,
		log
	});

	// Zorvi's popups, or the desktop's notification center where the person chose it.
	const popups: DesktopAlerts | null = deps.desktop
		? createDesktopAlerts({
				invoke: deps.invoke,
				listen: deps.listen,
				navigate: deps.navigate,
				popups: createPopupQueue({
					invoke: deps.invoke,
					listen: deps.listen,
					randomUUID: deps.randomUUID,
					navigate: deps.navigate,
					setInterval: deps.setInterval,
					clearInterval: deps.clearInterval,
					now: deps.now,
					setTimeout: deps.setTimeout,
					clearTimeout: deps.clearTimeout,
					onAction: actions.popupPressed,
					// Brought back without its sound: the repeats keep their own time.
					// Not over the channel the person is looking at: its card is there to acknowledge.
					// Not either where the person chose the desktop's center: it holds the notification.
					waitingPopup: () => {
						if (readNotificationCenterChoice(storage)) return null;
						const newest = waiting.list().find((alert) => !activeView.isViewing(alert.channelCode));
						// Its action buttons went with the first showing.
						return newest ? { ...newest.popup, sound: 'silent', actions: [] } : null;
					},
					answered: (payload) => {
						if (payload.waiting && payload.notificationId) waiting.acknowledgeWaiting(payload.notificationId);
					}
				}),
				enabled: () => readNotificationCenterChoice(storage),
				texts: {
					open: (channel) => deps.translate('popup.openChannel', { channel }),
					action: (key) => deps.translate(CENTER_ACTION_LABELS[key])
				},
				actions: {
					acknowledge: (request) => {
						if (request.notificationId) waiting.acknowledgeWaiting(request.notificationId);
					}
				},
				log
			})
		: null;
	rang = () => popups?.showWaiting();

	const syncTray = () => {
		const count = waiting.list().length;
		deps
			.invoke('tray_set_waiting', {
				count,
				acknowledgeAllText: deps.translate('waiting.acknowledgeAll'),
				tooltip: count === 1 ? deps.translate('waiting.trayTitleOne') : deps.translate('waiting.trayTitle', { count })
			})
			.catch((error: unknown) => log('Could not show waiting alerts on the tray', error));
	};
	let waitingStarted = false;
	const startWaiting = async () => {
		if (waitingStarted) return;
		waitingStarted = true;
		waiting.subscribe(() => {
			popups?.dropAnswered(waiting.isWaiting);
			syncTray();
		});
		// The tray's words follow the language, which the global settings carry.
		runtimeEvents.subscribe((event) => {
			if (event.type === 'settings-changed' && event.viewId === null && waiting.list().length > 0) syncTray();
		});
		await deps.listen(Events.acknowledgeAll, () => waiting.acknowledgeAll());
		// The tray changes only once something waits: a start with nothing stored leaves it as built.
		waiting.start();
	};
	const startingPopups = popups && {
		async start() {
			await startWaiting();
			await popups.start();
		},
		dropChannel: (viewId: string) => popups.dropChannel(viewId)
	};
	/** A channel that goes takes its waiting alerts along. */
	const leavingPopups = popups && {
		dropChannel(viewId: string) {
			waiting.acknowledgeChannel(viewId);
			popups.dropChannel(viewId);
		}
	};

	const requestContext = (): ServiceRequestContext => {
		const home = services.defaultService();
		return {
			fetch: deps.fetch,
			origin: home.syncOrigin === config.syncOrigin ? requestOrigin(config, deps.window.location.href) : home.syncOrigin
		};
	};
	/** Requests about a channel go to its own service. */
	const channelContext = (code: string): ServiceRequestContext => {
		const service = services.storedService(code);
		return service ? { fetch: deps.fetch, origin: service.syncOrigin } : requestContext();
	};
	const inputContext = (): ChannelInputContext => ({
		...requestContext(),
		publishDomain: services.defaultService().publishDomain,
		digest: deps.digest
	});
	// What a service said of itself, asked once per origin in a run.
	const discovered = new Map<string, Promise<ServiceInfo>>();
	const discover = (origin: string): Promise<ServiceInfo> => {
		const known = discovered.get(origin);
		if (known) return known;
		const asked = discoverService(origin, deps.fetch, (checked) =>
			deps.invoke('services_check_certificate', { origin: checked })
		);
		discovered.set(origin, asked);
		asked.catch(() => discovered.delete(origin));
		return asked;
	};
	/** One batch request per service, all at once: a slow service holds up none of the others. */
	const syncByService = async (requests: ChannelSyncRequest[]) => {
		const groups = services.group(requests.map((request) => request.channelCode));
		const answers = await Promise.allSettled(
			[...groups.values()]
				.filter((group) => group.codes.length > 0)
				.map((group) =>
					syncChannels(
						requests.filter((request) => group.codes.includes(request.channelCode)),
						channelContext(group.codes[0]!)
					)
				)
		);
		const results = new Map<string, ChannelSyncResult>();
		for (const answer of answers) {
			if (answer.status === 'fulfilled') for (const [code, result] of answer.value) results.set(code, result);
		}
		if (results.size === 0) {
			const failure = answers.find((answer) => answer.status === 'rejected');
			if (failure) throw failure.reason;
		}
		return results;
	};

	const catchUp = createCatchUp({
		storage,
		now: deps.now,
		list,
		directory,
		codeForViewId: views.codeForViewId,
		viewIdForCode: views.viewIdForCode,
		isViewing: activeView.isViewing,
		syncChannel: (request) => syncChannel(request, channelContext(request.channelCode)),
		syncChannels: syncByService,
		historyChanged: (viewId) => emit({ type: 'history-changed', viewId })
	});

	const pipeline = createPipeline({
		now: deps.now,
		randomUUID: deps.randomUUID,
		list,
		directory,
		isPresent: (code) => directory.isSubscribed(code) && !removing.has(code),
		isViewing: activeView.isViewing,
		viewIdForCode: views.viewIdForCode,
		channelSettings,
		channelDefaults: () => readChannelDefaults(storage, records.readSettings),
		popups,
		actionNeedsConfirmation: (code, action) =>
			actionNeedsConfirmation(action, settingsModule.platform.isLinkTrusted, (host) =>
				actions.isHostConfirmedForCode(code, host)
			),
		waiting: deps.desktop ? waiting : null,
		emit
	});

	const lifecycle = createLifecycle({
		desktop: deps.desktop,
		page: deps.page,
		now: deps.now,
		setTimeout: deps.setTimeout,
		activeView,
		directory,
		list,
		realtime,
		popups: startingPopups,
		pipeline,
		viewIdForCode: views.viewIdForCode,
		refreshRealtimeSubscription,
		historyChanged: (viewId) => emit({ type: 'history-changed', viewId }),
		log
	});

	const channelOps = createChannelOps({
		now: deps.now,
		invoke: deps.invoke,
		start: lifecycle.start,
		locked,
		list,
		records,
		directory,
		catchUp,
		views,
		removing,
		popups: leavingPopups,
		services,
		discover,
		inputContext,
		channelSettings,
		markPromptPending: () => markPromptPending(storage),
		refreshRealtimeSubscription,
		emit
	});

	const settingsModule = createSettings({
		storage,
		now: deps.now,
		randomUUID: deps.randomUUID,
		invoke: deps.invoke,
		listen: deps.listen,
		desktop: deps.desktop,
		window: deps.window,
		language: deps.language,
		start: lifecycle.start,
		locked,
		codeForViewId: views.codeForViewId,
		loadChannels: () => directory.load(),
		isSubscribed: (code) => directory.isSubscribed(code),
		readChannelSettings: (code) => records.readSettings(code),
		writeChannelSettings: (code, value) => records.writeSettings(code, value),
		dropPopups: (viewId) => (viewId === null ? popups?.dropAll() : popups?.dropChannel(viewId)),
		settingsChanged: (viewId) => emit({ type: 'settings-changed', viewId }),
		computeRegexHighlights: deps.computeRegexHighlights,
		linkPreview: async (url, channelViewId) => {
			const code = await views.codeForViewId(channelViewId).catch(() => null);
			return fetchLinkPreview(url, code ? channelContext(code) : requestContext());
		}
	});

	catchUpService = (service) => {
		void (async () => {
			await directory.load();
			const group = services.group(directory.subscribedCodes()).get(service.syncOrigin);
			for (const code of group?.codes ?? []) {
				await catchUp.backfill(await views.viewIdForCode(code), 'reconnect').catch(() => 0);
			}
			emit({ type: 'channels-changed' });
		})().catch((error: unknown) => log('Catch-up after reconnecting failed', error));
	};

	const serviceDirectory = createServiceDirectory({
		locked,
		directory,
		services,
		realtime,
		discover,
		unsubscribe: async (code) => channelOps.members.unsubscribe(await views.viewIdForCode(code)),
		refreshRealtimeSubscription,
		emit
	});

	const transfer = createTransfer({
		storage,
		now: deps.now,
		locked,
		directory,
		records,
		settings: settingsModule,
		addChannel: channelOps.addChannel,
		services,
		refreshRealtimeSubscription,
		backfillAll: (reason) => catchUp.backfillAll(reason),
		emit
	});

	const runtime: ClientRuntime = {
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
		channels: channelOps.members,
		history: createHistoryApi({
			now: deps.now,
			list,
			catchUp,
			views,
			channelSettings,
			async subscribedCodes() {
				await directory.load();
				return directory.subscribedCodes();
			},
			emit
		}),
		settings: { ...settingsModule.settings, ...transfer },
		services: serviceDirectory,
		notifications: {
			permission: async () => 'granted',
			requestPermission: async () => 'granted',
			async setActiveView(viewId) {
				if (viewId === null) {
					activeView.channel = null;
					return;
				}
				activeView.channel = await views.codeForViewId(viewId).catch(() => null);
				if (deps.page.isActive()) popups?.dropChannel(viewId);
			},
			clearPresented: async () => undefined
		},
		lifecycle: { isActive: lifecycle.isActive, subscribe: lifecycle.subscribe },
		realtime: {
			subscribe(listener) {
				const unsubscribe = runtimeEvents.subscribe(listener);
				lifecycle.start();
				return unsubscribe;
			},
			debug: realtime.debug
		},
		waiting,
		updates: deps.desktop ? deps.createUpdates() : null,
		platform: settingsModule.platform,
		actions: actions.service
	};
	historyLists.set(runtime, list);
	return runtime;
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
