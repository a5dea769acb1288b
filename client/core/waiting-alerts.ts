// Alerts that wait for the person: a notification of a channel that asks to
// keep alerting stays on screen and rings again at the channel's interval
// until it is opened, dismissed or acknowledged. The list is kept in local
// storage beside the history, so a restart resumes the rings where they were;
// an idle or locked session changes nothing, so the popup is there when the
// person comes back.

import type { HostInvoke } from '$core/host';
import type { PopupRequest } from '$core/popup-queue';
import { decideDelivery, effectiveSound } from '$rules/delivery';
import type { ChannelSettings } from '$rules/channel-settings';
import { isFiniteNumber, isRecord } from '$rules/text';
import { readItem, readJson, StorageKeys, tryRemoveItem, tryWriteItem, type KeyValueStorage } from '$storage';
import { createEmitter, type Unsubscribe } from './observable';

export const MINUTE_MS = 60_000;
const SHORTEST_TEST_MINUTE_MS = 500;

/**
 * A minute of the repeat interval. Only a session driven by WebDriver may
 * shorten it, through a stored value a person never sets.
 */
export function repeatMinuteMs(
	navigator: { webdriver?: boolean } | undefined,
	storage: KeyValueStorage | null
): number {
	if (navigator?.webdriver !== true) return MINUTE_MS;
	const stored = Number(readItem(storage, StorageKeys.automationRepeatMinuteMs) ?? Number.NaN);
	return Number.isFinite(stored) && stored >= SHORTEST_TEST_MINUTE_MS ? stored : MINUTE_MS;
}

export interface WaitingAlert {
	notificationId: string;
	channelCode: string;
	viewId: string;
	/** The popup as it first came on screen. */
	popup: PopupRequest;
	repeatMinutes: number;
	/** When it last rang: a repeat is due `repeatMinutes` later. */
	rangAtMs: number;
}

export interface WaitingAlertsDeps {
	storage: KeyValueStorage | null;
	now: () => number;
	setTimeout: (callback: () => void, ms: number) => unknown;
	clearTimeout: (handle: unknown) => void;
	/** The length of one minute of the repeat interval. */
	minuteMs: number;
	/** Rings once more for the alert; the channel's rules and do-not-disturb decide whether it sounds. */
	ring: (alert: WaitingAlert) => Promise<void>;
	log: (message: string, error: unknown) => void;
}

export interface WaitingAlerts {
	/** Reads the stored alerts and resumes their rings. */
	start(): void;
	/** An alert that has just come on screen with its first sound. */
	add(alert: Omit<WaitingAlert, 'rangAtMs'>): void;
	acknowledgeWaiting(notificationId: string): void;
	acknowledgeAll(): void;
	/** The channel is gone: nothing of it waits any more. */
	acknowledgeChannel(viewId: string): void;
	isWaiting(notificationId: string): boolean;
	/** Newest first. */
	list(): readonly WaitingAlert[];
	/** Called after every change of the list. */
	subscribe(listener: () => void): Unsubscribe;
}

const text = (value: unknown): value is string => typeof value === 'string';

function readPopup(value: unknown): PopupRequest | null {
	if (!isRecord(value)) return null;
	const { viewId, title, body, channelTitle, sound, severity, sentAtMs } = value;
	if (![viewId, title, body, channelTitle, sound].every(text) || !isFiniteNumber(sentAtMs)) return null;
	return {
		viewId: viewId as string,
		title: title as string,
		body: body as string,
		channelTitle: channelTitle as string,
		icon: text(value.icon) ? value.icon : null,
		accent: text(value.accent) ? value.accent : null,
		sentAtMs,
		severity: severity === 'warning' || severity === 'critical' ? severity : 'info',
		silent: value.silent === true,
		level: isFiniteNumber(value.level) ? value.level : null,
		sound: sound as string,
		bypassDnd: value.bypassDnd === true,
		// What its action buttons do is not kept: after a restart it shows without them.
		actions: [],
		waiting: true,
		notificationId: text(value.notificationId) ? value.notificationId : null
	};
}

/** The stored list as far as it is readable; an entry that is not is dropped. */
export function readWaitingAlerts(value: unknown): WaitingAlert[] {
	if (!Array.isArray(value)) return [];
	const alerts: WaitingAlert[] = [];
	for (const entry of value) {
		if (!isRecord(entry)) continue;
		const { notificationId, channelCode, viewId, repeatMinutes, rangAtMs } = entry;
		const popup = readPopup(entry.popup);
		if (!popup || !text(notificationId) || !text(channelCode) || !text(viewId)) continue;
		if (!isFiniteNumber(repeatMinutes) || repeatMinutes <= 0 || !isFiniteNumber(rangAtMs)) continue;
		if (alerts.some((alert) => alert.notificationId === notificationId)) continue;
		alerts.push({ notificationId, channelCode, viewId, popup, repeatMinutes, rangAtMs });
	}
	return alerts;
}

export function createWaitingAlerts(deps: WaitingAlertsDeps): WaitingAlerts {
	/** Oldest first, as they arrived. */
	let alerts: WaitingAlert[] = [];
	let timer: unknown = null;
	let started = false;
	const changes = createEmitter<void>((error) => deps.log('Waiting-alert listener failed', error));

	const dueAt = (alert: WaitingAlert) => alert.rangAtMs + alert.repeatMinutes * deps.minuteMs;

	function save(): void {
		if (alerts.length === 0) tryRemoveItem(deps.storage, StorageKeys.waitingAlerts);
		else tryWriteItem(deps.storage, StorageKeys.waitingAlerts, JSON.stringify(alerts));
	}

	function schedule(): void {
		if (timer !== null) deps.clearTimeout(timer);
		timer = null;
		if (alerts.length === 0) return;
		const next = Math.min(...alerts.map(dueAt));
		timer = deps.setTimeout(ringDue, Math.max(0, next - deps.now()));
	}

	// Alerts due together ring once, with the newest one's sound: several
	// sounds at the same moment would only blur into noise.
	function ringDue(): void {
		timer = null;
		const now = deps.now();
		const due = alerts.filter((alert) => dueAt(alert) <= now);
		for (const alert of due) alert.rangAtMs = now;
		const newest = due.at(-1);
		if (newest) {
			save();
			deps.ring(newest).catch((error: unknown) => deps.log('A waiting alert could not ring', error));
		}
		schedule();
	}

	function changed(): void {
		save();
		schedule();
		changes.emit();
	}

	function remove(keep: (alert: WaitingAlert) => boolean): void {
		const kept = alerts.filter(keep);
		if (kept.length === alerts.length) return;
		alerts = kept;
		changed();
	}

	return {
		start() {
			if (started) return;
			started = true;
			const stored = readWaitingAlerts(readJson(deps.storage, StorageKeys.waitingAlerts));
			// One added before the start (a notification that beat it) stays.
			alerts = [...stored.filter((alert) => !alerts.some((a) => a.notificationId === alert.notificationId)), ...alerts];
			if (alerts.length > 0) changed();
		},
		add(alert) {
			alerts = [
				...alerts.filter((known) => known.notificationId !== alert.notificationId),
				{ ...alert, rangAtMs: deps.now() }
			];
			changed();
		},
		acknowledgeWaiting: (notificationId) => remove((alert) => alert.notificationId !== notificationId),
		acknowledgeAll: () => remove(() => false),
		acknowledgeChannel: (viewId) => remove((alert) => alert.viewId !== viewId),
		isWaiting: (notificationId) => alerts.some((alert) => alert.notificationId === notificationId),
		list: () => [...alerts].reverse(),
		subscribe: (listener) => changes.subscribe(listener)
	};
}

export interface RingContext {
	global: ChannelSettings;
	channel: ChannelSettings;
	nowMs: number;
	invoke: HostInvoke;
}

/**
 * One repeat of a waiting alert. The rules that would silence a popup now
 * (disabled, muted, silent sound, outside the schedule) silence the repeat;
 * do-not-disturb is the host's to ask, passed over for an urgent alert as
 * for its popup. Tells whether it sounded.
 */
export async function ringWaitingAlert(alert: WaitingAlert, context: RingContext): Promise<boolean> {
	if (alert.popup.silent) return false;
	const { global, channel } = context;
	// As for a popup on the desktop, urgency passes do-not-disturb but not the schedule.
	const decision = decideDelivery(
		{ ...global, allowUrgentAlerts: false },
		{ ...channel, allowUrgentAlerts: false, alwaysUrgent: false },
		{ title: '', body: '', data: null, controls: { show: '1' } },
		context.nowMs
	);
	if (decision.silent) return false;
	const sounded = await context.invoke('windows_ring_waiting_notification', {
		sound: effectiveSound(global, channel),
		bypassDnd: alert.popup.bypassDnd
	});
	return sounded === true;
}
