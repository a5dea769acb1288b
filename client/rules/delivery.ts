// Whether and how one incoming notification alerts, from the global and the
// channel's settings records, and which lifecycle events call for a
// catch-up. Pure functions of their inputs and the time passed in.

import { isMuteActive, normalizeRingSeverities, normalizeSeverity, type ChannelSettings } from './channel-settings';
import type { NotificationControls } from './notification';
import { clamp } from './text';

export interface DeliveryNotification {
	/** Rendered title. */
	title: string;
	/** Rendered body. */
	body: string;
	/** The notification's payload. */
	data: unknown;
	controls?: NotificationControls | null;
}

export interface DeliveryDecision {
	show: boolean;
	silent: boolean;
	urgent: boolean;
}

type ScheduleFields = Pick<ChannelSettings, 'scheduleEnabled' | 'daysMask' | 'startMin' | 'endMin'>;

function minuteOfDay(value: number): number {
	return Number.isFinite(value) ? clamp(Math.floor(value), 0, 1439) : 0;
}

function hasDay(mask: number, weekday: number): boolean {
	return ((mask >>> weekday) & 1) === 1;
}

export function isScheduleOpen(settings: ScheduleFields, nowMs: number): boolean {
	if (!settings.scheduleEnabled) return true;
	const now = new Date(nowMs);
	const weekday = (now.getDay() + 6) % 7;
	const minute = now.getHours() * 60 + now.getMinutes();
	const start = minuteOfDay(settings.startMin);
	const end = minuteOfDay(settings.endMin);
	if (start === end) return false;
	if (start < end) return hasDay(settings.daysMask, weekday) && minute >= start && minute < end;
	// Across midnight, the part after midnight belongs to the day the window began.
	return (
		(hasDay(settings.daysMask, weekday) && minute >= start) ||
		(hasDay(settings.daysMask, (weekday + 6) % 7) && minute < end)
	);
}

/** Every scalar of a payload in document order, written as text. Iterative: payload depth is untrusted. */
function payloadScalars(data: unknown): string[] {
	const out: string[] = [];
	const stack: unknown[] = [data];
	while (stack.length > 0) {
		const value = stack.pop();
		if (typeof value === 'string') out.push(value);
		else if (typeof value === 'number' || typeof value === 'boolean') out.push(String(value));
		else if (Array.isArray(value)) for (let i = value.length - 1; i >= 0; i -= 1) stack.push(value[i]);
		else if (typeof value === 'object' && value !== null) {
			const values = Object.values(value);
			for (let i = values.length - 1; i >= 0; i -= 1) stack.push(values[i]);
		}
	}
	return out;
}

export function searchText(notification: Pick<DeliveryNotification, 'title' | 'body' | 'data'>): string {
	return [notification.title, notification.body, ...payloadScalars(notification.data)].join('\n').toLowerCase();
}

type FilterFields = Pick<ChannelSettings, 'ringSeverities' | 'minRingLevel' | 'keywordsInclude' | 'keywordsExclude'>;

function keywords(list: readonly string[]): string[] {
	return list.filter((keyword) => typeof keyword === 'string' && keyword !== '').map((k) => k.toLowerCase());
}

function passesWith(settings: FilterFields, notification: DeliveryNotification, text: () => string): boolean {
	const controls = notification.controls ?? {};
	if (!normalizeRingSeverities(settings.ringSeverities).includes(normalizeSeverity(controls.severity))) return false;
	if ((controls.level ?? 0) < settings.minRingLevel) return false;
	const include = keywords(settings.keywordsInclude);
	const exclude = keywords(settings.keywordsExclude);
	if (settings.keywordsInclude.length > 0 && !include.some((keyword) => text().includes(keyword))) return false;
	return !exclude.some((keyword) => text().includes(keyword));
}

/** Builds the search text at most once, and only when a keyword needs it. */
function lazySearchText(notification: DeliveryNotification): () => string {
	let text: string | undefined;
	return () => (text ??= searchText(notification));
}

export function passesFilters(settings: FilterFields, notification: DeliveryNotification): boolean {
	return passesWith(settings, notification, lazySearchText(notification));
}

type UrgencyFields = Pick<ChannelSettings, 'allowUrgentAlerts'>;

export function isUrgent(
	global: UrgencyFields,
	channel: UrgencyFields & Pick<ChannelSettings, 'alwaysUrgent'>,
	controls: NotificationControls | null | undefined
): boolean {
	if (channel.alwaysUrgent) return true;
	return controls?.ring === 'force' && global.allowUrgentAlerts && channel.allowUrgentAlerts;
}

/** The sound of a scope: the channel's own, or the global one when the channel says "default". */
export function effectiveSound(
	global: Pick<ChannelSettings, 'notificationSound'>,
	channel: Pick<ChannelSettings, 'notificationSound'>
): string {
	return channel.notificationSound === 'default' ? global.notificationSound : channel.notificationSound;
}

export function decideDelivery(
	global: ChannelSettings,
	channel: ChannelSettings,
	notification: DeliveryNotification,
	nowMs: number
): DeliveryDecision {
	const controls = notification.controls ?? {};
	const disabled = global.disabled || channel.disabled;
	if (disabled) return { show: false, silent: true, urgent: false };

	const urgent = isUrgent(global, channel, controls);
	const quiet =
		controls.ring === 'silent' ||
		effectiveSound(global, channel) === 'silent' ||
		global.mute ||
		channel.mute ||
		isMuteActive(global.muteUntilMs, nowMs) ||
		isMuteActive(channel.muteUntilMs, nowMs);
	const open = urgent || (isScheduleOpen(global, nowMs) && isScheduleOpen(channel, nowMs));

	if (controls.show !== undefined) {
		const show = controls.show !== 'hide';
		return { show, silent: !show || quiet || (!urgent && !open), urgent };
	}
	const text = lazySearchText(notification);
	const show = open && passesWith(global, notification, text) && passesWith(channel, notification, text);
	return { show, silent: quiet || (!urgent && !open), urgent };
}

export type CatchUpTrigger = 'reconnect' | 'resume';

export interface LifecycleEventLike {
	type: string;
	reconnected?: boolean;
	inactiveForMs?: number;
}

export const RESUME_AFTER_MS = 300_000;

export function catchUpReason(event: LifecycleEventLike): CatchUpTrigger | null {
	if (event.type === 'online' && event.reconnected === true) return 'reconnect';
	if (event.type === 'active' && typeof event.inactiveForMs === 'number' && event.inactiveForMs >= RESUME_AFTER_MS) {
		return 'resume';
	}
	return null;
}
