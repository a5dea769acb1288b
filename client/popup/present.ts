// What the popup card shows for one payload. The payload arrives as JSON
// through the host from the main window, so it is read defensively once
// here and everything the card draws is derived from the result.

import { accentColor, channelIcon, type ChannelIcon } from '$rules/channel-appearance';
import { isFiniteNumber, isRecord } from '$rules/text';
import type { PopupPayload } from '$core/popup-queue';
import { ACTION_LABEL_LIMIT, MAX_ACTIONS } from '$rules/actions';

export type PopupTone = 'neutral' | 'warning' | 'critical';

export interface PopupBadge {
	label: string;
	/** The badge naming the severity, styled apart from the others. */
	severity: boolean;
}

export type PopupButton = NonNullable<PopupPayload['actions']>[number];

export interface PopupView {
	popupId: string;
	actions: PopupButton[];
	channelTitle: string;
	title: string;
	body: string;
	tone: PopupTone;
	/** Non-neutral popups are announced through the assertive region. */
	assertive: boolean;
	badges: PopupBadge[];
	accentColor: string;
	icon: ChannelIcon;
	relativeTime: string;
	fullTime: string;
	machineTime: string;
	announcement: string;
	/** It stays until the person answers it. */
	waiting: boolean;
}

const text = (value: unknown): string => (typeof value === 'string' ? value : '');

/**
 * The buttons' labels and kinds. A button is named back to the main window by
 * its place in the list, so a list with anything malformed in it shows none.
 */
function readButtons(value: unknown): PopupButton[] {
	if (!Array.isArray(value) || value.length > MAX_ACTIONS) return [];
	const buttons: PopupButton[] = [];
	for (const item of value) {
		if (!isRecord(item) || (item.kind !== 'view' && item.kind !== 'http')) return [];
		const label = text(item.label).trim().slice(0, ACTION_LABEL_LIMIT);
		if (!label) return [];
		buttons.push({ label, kind: item.kind, confirm: item.confirm !== false });
	}
	return buttons;
}

/**
 * The payload as the card can rely on it, or null when the event carries no
 * popup at all. Members of the wrong type count as absent.
 */
export function readPopupPayload(value: unknown): PopupPayload | null {
	if (!isRecord(value) || typeof value.popupId !== 'string') return null;
	const severity = value.severity;
	return {
		popupId: value.popupId,
		viewId: text(value.viewId),
		title: text(value.title),
		body: text(value.body),
		channelTitle: text(value.channelTitle),
		icon: typeof value.icon === 'string' ? value.icon : null,
		accent: typeof value.accent === 'string' ? value.accent : null,
		sentAtMs: isFiniteNumber(value.sentAtMs) ? value.sentAtMs : Number.NaN,
		severity: severity === 'warning' || severity === 'critical' ? severity : 'info',
		silent: value.silent === true,
		level: isFiniteNumber(value.level) ? value.level : null,
		sound: text(value.sound),
		bypassDnd: value.bypassDnd === true,
		actions: readButtons(value.actions),
		waiting: value.waiting === true,
		notificationId: typeof value.notificationId === 'string' ? value.notificationId : null
	};
}

export function popupTone(severity: string): PopupTone {
	if (severity === 'warning' || severity === 'critical') return severity;
	return 'neutral';
}

// The badges are short fixed codes in every language, like the brand text.
export function popupBadges(payload: Pick<PopupPayload, 'severity' | 'silent' | 'level'>): PopupBadge[] {
	const badges: PopupBadge[] = [];
	const tone = popupTone(payload.severity);
	if (tone !== 'neutral') badges.push({ label: tone.toUpperCase(), severity: true });
	if (payload.silent) badges.push({ label: 'SILENT', severity: false });
	if (payload.level !== null) badges.push({ label: `Lv.${payload.level}`, severity: false });
	return badges;
}

const SECOND_WINDOW_MS = 45_000;
const MINUTE_MS = 60_000;
const HOUR_MS = 3_600_000;
const DAY_MS = 86_400_000;

// Building a formatter is the costly part of formatting; a popup's are kept
// for the next one, one per locale asked for.
const relativeFormats = new Map<string | undefined, Intl.RelativeTimeFormat>();
const fullFormats = new Map<string | undefined, Intl.DateTimeFormat>();

function kept<F>(formats: Map<string | undefined, F>, locale: string | undefined, make: () => F): F {
	let format = formats.get(locale);
	if (!format) formats.set(locale, (format = make()));
	return format;
}

/** What `Date.prototype.toLocaleString` formats with. */
const FULL_TIME: Intl.DateTimeFormatOptions = {
	year: 'numeric',
	month: 'numeric',
	day: 'numeric',
	hour: 'numeric',
	minute: 'numeric',
	second: 'numeric'
};

function validDate(ms: number): Date | null {
	const date = new Date(ms);
	return Number.isNaN(date.getTime()) ? null : date;
}

/**
 * "now", "2 hours ago" and the like in the web view's own locale, not the
 * application's language. Math.round rounds halves toward positive infinity,
 * so 90 minutes ago reads as one hour ago.
 */
export function relativeTime(sentAtMs: number, nowMs: number, locale?: string): string {
	if (!validDate(sentAtMs)) return '';
	const format = kept(relativeFormats, locale, () => new Intl.RelativeTimeFormat(locale, { numeric: 'auto' }));
	const delta = sentAtMs - nowMs;
	const size = Math.abs(delta);
	if (size < SECOND_WINDOW_MS) return format.format(0, 'second');
	if (size < HOUR_MS) return format.format(Math.round(delta / MINUTE_MS), 'minute');
	if (size < DAY_MS) return format.format(Math.round(delta / HOUR_MS), 'hour');
	return format.format(Math.round(delta / DAY_MS), 'day');
}

export function fullTime(sentAtMs: number, locale?: string): string {
	const date = validDate(sentAtMs);
	return date ? kept(fullFormats, locale, () => new Intl.DateTimeFormat(locale, FULL_TIME)).format(date) : '';
}

export function machineTime(sentAtMs: number): string {
	return validDate(sentAtMs)?.toISOString() ?? '';
}

export interface PresentOptions {
	nowMs: number;
	/** Tests pin it; the page leaves it to the web view. */
	locale?: string;
}

export function presentPopup(payload: PopupPayload, { nowMs, locale }: PresentOptions): PopupView {
	const tone = popupTone(payload.severity);
	const badges = popupBadges(payload);
	const relative = relativeTime(payload.sentAtMs, nowMs, locale);
	const spoken = [payload.channelTitle, ...badges.map((badge) => badge.label), payload.title, payload.body, relative];
	return {
		popupId: payload.popupId,
		actions: payload.actions ?? [],
		channelTitle: payload.channelTitle,
		title: payload.title,
		body: payload.body,
		tone,
		assertive: tone !== 'neutral',
		badges,
		accentColor: accentColor(payload.accent),
		icon: channelIcon(payload.icon),
		relativeTime: relative,
		fullTime: fullTime(payload.sentAtMs, locale),
		machineTime: machineTime(payload.sentAtMs),
		announcement: spoken.filter((part) => part !== '').join('. '),
		waiting: payload.waiting === true
	};
}
