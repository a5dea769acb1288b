// The runtime as the pages see it: one object with a member per area. The
// pages reach it through the context `zorvi-client-runtime`.

import type { Translate } from '$i18n';
import type { Severity } from '$rules/channel-settings';
import type { UpdateController } from '$core/update-controller';
import type { ActionService } from './actions';
import type { CatchUpReason } from './catchup';
import type { ChannelStyle, NotificationItem } from './history';
import type { Unsubscribe } from './observable';
import type { ConnectionDebug } from './realtime';
import type { LifecycleEvent, RuntimeEvent } from './runtime-events';
import type { ChannelSyncResult } from './service-client';
import type { ServiceDirectoryService } from './service-directory';
import type { PlatformServices, SettingsService } from './settings';
import type { TransferService } from './transfer-io';
import type { WaitingAlerts } from './waiting-alerts';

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
	/** The host name of the channel's service; null on the default service. */
	serviceHost?: string | null;
}

export interface ChannelPreview {
	channelCode: string;
	title: string | null;
	icon: string | null;
	accent: string | null;
	/** The host name of the service the link names; null for the default service. */
	serviceHost?: string | null;
	/** The link's service is reached over plain `http:` on the open network. */
	unencrypted?: boolean;
}

export interface ChannelMetaUpdate {
	title?: string | null;
	icon?: string | null;
	accent?: string | null;
}

/** What the list of every channel's notifications shows; all of it when empty. */
export interface InboxFilter {
	/** Only notifications not yet read. */
	unread?: boolean;
	/** Only notifications of these severities; any when empty or absent. */
	severities?: readonly Severity[];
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
		/**
		 * A page of every subscribed channel's notifications, newest first, that
		 * `filter` keeps; `cursor` is the `nextCursor` of the page before (null
		 * for the first). A page stays where it was when newer ones arrive.
		 */
		inbox(cursor?: string | null, limit?: number, filter?: InboxFilter): Promise<HistoryPage>;
		/** The search of a channel's feed over every subscribed channel: its newest 1,000 matches, newest first. */
		searchAll(query: string): Promise<NotificationItem[]>;
		markChannelRead(viewId: string): Promise<void>;
		deleteNotification(viewId: string, notificationId: string): Promise<void>;
		clearChannelHistory(viewId: string): Promise<void>;
		backfill(viewId: string, reason: CatchUpReason, prefetched?: ChannelSyncResult): Promise<number>;
		backfillAll(reason: CatchUpReason): Promise<number>;
	};
	settings: SettingsService & TransferService;
	/** The services whose channels this device follows. */
	services: ServiceDirectoryService;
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
	/** Alerts that wait for the person until answered. */
	waiting: Pick<WaitingAlerts, 'list' | 'isWaiting' | 'acknowledgeWaiting' | 'acknowledgeAll' | 'subscribe'>;
	updates: UpdateController | null;
	platform: PlatformServices;
	/** Action buttons of notifications: their requests and the hosts confirmed per channel. */
	actions: ActionService;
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
