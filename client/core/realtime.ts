// The one live WebSocket to the notification service. It keeps the service
// told of the followed channels, hands each new notification of those
// channels to one handler exactly once, reconnects by itself with a growing
// delay, and publishes a status record for the connection-debug panel.

import { isRecord } from '$rules/text';
import { normalizeChannelCode } from '$rules/channel-code';
import type { Attachment, NotificationControls } from '$rules/notification';
import { cleanAttachments, severityClass } from './service-data';
import { markTimeline } from './timeline';
import type { Unsubscribe } from './observable';
import { readItem, StorageKeys, tryRemoveItem, tryWriteItem, type KeyValueStorage } from '$storage';

export type ConnectionState = 'stopped' | 'connecting' | 'connected' | 'reconnecting';

export interface ConnectionStatus {
	enabled: boolean;
	status: ConnectionState;
	endpoint: string;
	subscribedChannelCount: number;
	subscribedChannelCodes: string[];
	serverSubscribedChannelCount: number | null;
	reconnectAttempt: number;
	retryAtMs: number | null;
	connectedAtMs: number | null;
	disconnectedAtMs: number | null;
	lastMessageAtMs: number | null;
	lastMessageType: string | null;
	lastNotifyChannelCode: string | null;
	lastNotificationId: string | null;
	lastError: string | null;
	lastCloseCode: number | null;
	lastCloseReason: string | null;
}

export interface RealtimeNotification {
	channelCode: string;
	notificationId: string | null;
	createdAtMs: number;
	data: Record<string, unknown>;
	controls: NotificationControls;
	attachments: Attachment[];
}

export type RealtimeHandler = (notification: RealtimeNotification) => void;

/** The parts of a WebSocket the connection uses; the browser's fits. */
export interface SocketLike {
	readonly readyState: number;
	send(data: string): void;
	close(): void;
	onopen: ((event: unknown) => void) | null;
	onmessage: ((event: { data: unknown }) => void) | null;
	onclose: ((event: { code: number; reason: string }) => void) | null;
	onerror: ((event: unknown) => void) | null;
}

export type SocketConstructor = new (url: string) => SocketLike;

export interface RealtimeDeps {
	WebSocket: SocketConstructor;
	now: () => number;
	setTimeout: (callback: () => void, ms: number) => unknown;
	clearTimeout: (handle: unknown) => void;
	storage: KeyValueStorage | null;
	wsOrigin: string;
}

export interface ConnectionDebug {
	snapshot(): ConnectionStatus;
	subscribe(listener: (status: ConnectionStatus) => void): Unsubscribe;
	setEnabled(enabled: boolean): void;
}

export interface RealtimeConnection {
	readonly endpoint: string;
	start(handler: RealtimeHandler): () => void;
	stop(): void;
	/** Fails with "Invalid channel code" and changes nothing when any code is invalid. */
	setSubscription(codes: readonly string[]): void;
	readonly debug: ConnectionDebug;
}

export const FIRST_RECONNECT_DELAY_MS = 500;
export const MAX_RECONNECT_DELAY_MS = 15_000;
export const RECONNECT_FACTOR = 1.6;
export const MAX_SUBSCRIBED_CODES = 500;
export const SEEN_KEY_LIMIT = 500;

const SOCKET_OPEN = 1;

/** `ws:` for an `http:` or `ws:` origin, `wss:` for anything else; path `/ws`, nothing after. */
export function realtimeEndpoint(wsOrigin: string): string {
	const url = new URL(wsOrigin);
	const plain = url.protocol === 'http:' || url.protocol === 'ws:';
	return `${plain ? 'ws:' : 'wss:'}//${url.host}/ws`;
}

/** Controls as the live path reads them: lenient, possibly empty. */
export function lenientControls(value: unknown): NotificationControls {
	if (!isRecord(value)) return {};
	const controls: NotificationControls = {};
	if (typeof value.severity === 'string') controls.severity = severityClass(value.severity);
	if (value.show === '1' || value.show === 'hide') controls.show = value.show;
	if (value.ring === 'silent' || value.ring === 'force') controls.ring = value.ring;
	if (typeof value.level === 'number' && Number.isFinite(value.level)) controls.level = value.level;
	return controls;
}

function initialStatus(enabled: boolean, endpoint: string): ConnectionStatus {
	return {
		enabled,
		status: 'stopped',
		endpoint,
		subscribedChannelCount: 0,
		subscribedChannelCodes: [],
		serverSubscribedChannelCount: null,
		reconnectAttempt: 0,
		retryAtMs: null,
		connectedAtMs: null,
		disconnectedAtMs: null,
		lastMessageAtMs: null,
		lastMessageType: null,
		lastNotifyChannelCode: null,
		lastNotificationId: null,
		lastError: null,
		lastCloseCode: null,
		lastCloseReason: null
	};
}

function copyStatus(status: ConnectionStatus): ConnectionStatus {
	return { ...status, subscribedChannelCodes: [...status.subscribedChannelCodes] };
}

function errorText(error: unknown): string {
	return error instanceof Error ? error.message : String(error);
}

export function createRealtimeConnection(deps: RealtimeDeps): RealtimeConnection {
	const endpoint = realtimeEndpoint(deps.wsOrigin);
	let socket: SocketLike | null = null;
	let subscribed: string[] = [];
	let reconnectTimer: unknown = null;
	let nextDelay = FIRST_RECONNECT_DELAY_MS;
	let stopped = true;
	let handler: RealtimeHandler | null = null;
	// A Set keeps insertion order, so its first element is the oldest key.
	const seenKeys = new Set<string>();
	const listeners = new Set<(status: ConnectionStatus) => void>();
	let status = initialStatus(readItem(deps.storage, StorageKeys.connectionDebug) === '1', endpoint);

	function updateStatus(patch: Partial<ConnectionStatus>): void {
		status = { ...status, ...patch };
		for (const listener of [...listeners]) listener(copyStatus(status));
	}

	function send(type: 'subscribe' | 'unsubscribe', channelCodes: string[]): void {
		if (!socket || socket.readyState !== SOCKET_OPEN || channelCodes.length === 0) return;
		socket.send(JSON.stringify({ type, channelCodes }));
	}

	function scheduleReconnect(): void {
		if (stopped || reconnectTimer !== null) return;
		const delay = nextDelay;
		updateStatus({
			status: 'reconnecting',
			reconnectAttempt: status.reconnectAttempt + 1,
			retryAtMs: deps.now() + delay
		});
		reconnectTimer = deps.setTimeout(() => {
			reconnectTimer = null;
			connect();
		}, delay);
		nextDelay = Math.min(Math.round(delay * RECONNECT_FACTOR), MAX_RECONNECT_DELAY_MS);
	}

	function offerNotification(message: Record<string, unknown>, channelCode: string): void {
		const notification = message.notification;
		if (!subscribed.includes(channelCode) || !isRecord(notification)) return;
		const createdAt = notification.created_at_ms;
		const createdAtMs = typeof createdAt === 'number' && Number.isFinite(createdAt) ? createdAt : deps.now();
		const rawId = notification.notification_id;
		const notificationId = typeof rawId === 'string' && rawId.trim() ? rawId.trim() : null;
		const data = isRecord(notification.data) ? notification.data : {};
		const key =
			notificationId !== null
				? `${channelCode}:${notificationId}`
				: `${channelCode}:${createdAtMs}:${JSON.stringify(data)}`;
		if (seenKeys.has(key)) return;
		seenKeys.add(key);
		if (seenKeys.size > SEEN_KEY_LIMIT) {
			const oldest = seenKeys.values().next().value;
			if (oldest !== undefined) seenKeys.delete(oldest);
		}
		handler?.({
			channelCode,
			notificationId,
			createdAtMs,
			data,
			controls: lenientControls(notification.controls),
			attachments: cleanAttachments(notification.attachments)
		});
	}

	function receive(text: unknown): void {
		const message = JSON.parse(String(text)) as unknown;
		if (message === null) throw new Error('Null message');
		const fields = message as Record<string, unknown>;
		const type = typeof fields.type === 'string' ? fields.type : 'unknown';
		const patch: Partial<ConnectionStatus> = { lastMessageAtMs: deps.now(), lastMessageType: type };
		let notifyCode: string | null = null;
		if (type === 'hello' || type === 'subscribed' || type === 'unsubscribed') {
			const count = fields.subscribedCount;
			if (typeof count === 'number' && Number.isFinite(count)) {
				patch.serverSubscribedChannelCount = Math.max(0, Math.floor(count));
			}
		} else if (type === 'notify') {
			markTimeline('notify received');
			notifyCode = normalizeChannelCode(String(fields.channelCode ?? ''));
			const notification = fields.notification;
			const rawId = isRecord(notification) ? notification.notification_id : null;
			patch.lastNotifyChannelCode = notifyCode;
			patch.lastNotificationId = typeof rawId === 'string' && rawId.trim() ? rawId.trim() : null;
		} else if (type === 'error') {
			patch.lastError = `Server: ${String(fields.error ?? '')}`;
		}
		updateStatus(patch);
		if (notifyCode !== null && isRecord(message)) offerNotification(message, notifyCode);
	}

	function connect(): void {
		if (stopped || socket) return;
		updateStatus({ status: 'connecting', endpoint, retryAtMs: null });
		let opened: SocketLike;
		try {
			opened = new deps.WebSocket(endpoint);
		} catch (error) {
			updateStatus({ lastError: errorText(error) });
			scheduleReconnect();
			return;
		}
		socket = opened;
		opened.onopen = () => {
			if (socket !== opened) return;
			nextDelay = FIRST_RECONNECT_DELAY_MS;
			updateStatus({
				status: 'connected',
				reconnectAttempt: 0,
				retryAtMs: null,
				connectedAtMs: deps.now(),
				serverSubscribedChannelCount: null,
				lastError: null
			});
			send('subscribe', subscribed);
		};
		opened.onmessage = (event) => {
			if (socket !== opened) return;
			try {
				receive(event.data);
			} catch {
				updateStatus({ lastMessageType: 'invalid', lastError: 'Invalid WebSocket message' });
			}
		};
		opened.onclose = (event) => {
			if (socket !== opened) return;
			socket = null;
			updateStatus({
				disconnectedAtMs: deps.now(),
				serverSubscribedChannelCount: null,
				lastCloseCode: event.code,
				lastCloseReason: event.reason ? event.reason : null
			});
			scheduleReconnect();
		};
		opened.onerror = () => {
			if (socket !== opened) return;
			updateStatus({ lastError: 'WebSocket error' });
			opened.close();
		};
	}

	function stop(): void {
		stopped = true;
		handler = null;
		subscribed = [];
		if (reconnectTimer !== null) {
			deps.clearTimeout(reconnectTimer);
			reconnectTimer = null;
		}
		const closing = socket;
		socket = null;
		closing?.close();
		updateStatus({
			status: 'stopped',
			subscribedChannelCount: 0,
			subscribedChannelCodes: [],
			serverSubscribedChannelCount: null,
			reconnectAttempt: 0,
			retryAtMs: null
		});
	}

	return {
		endpoint,
		start(next) {
			stopped = false;
			handler = next;
			connect();
			return stop;
		},
		stop,
		setSubscription(codes) {
			const normalised = codes.map((code) => normalizeChannelCode(code));
			const next = [...new Set(normalised)].sort().slice(0, MAX_SUBSCRIBED_CODES);
			const previous = subscribed;
			subscribed = next;
			updateStatus({ subscribedChannelCount: next.length, subscribedChannelCodes: [...next] });
			send(
				'unsubscribe',
				previous.filter((code) => !next.includes(code))
			);
			send(
				'subscribe',
				next.filter((code) => !previous.includes(code))
			);
		},
		debug: {
			snapshot: () => copyStatus(status),
			subscribe(listener) {
				listeners.add(listener);
				listener(copyStatus(status));
				return () => {
					listeners.delete(listener);
				};
			},
			setEnabled(enabled) {
				if (enabled) tryWriteItem(deps.storage, StorageKeys.connectionDebug, '1');
				else tryRemoveItem(deps.storage, StorageKeys.connectionDebug);
				updateStatus({ enabled });
			}
		}
	};
}
