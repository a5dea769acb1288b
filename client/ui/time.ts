// Dates and times as the pages show them, always in local time.

const pad = (value: number) => String(value).padStart(2, '0');

/** Year, month and day: "2026-03-07". */
export function dayKey(ms: number): string {
	const date = new Date(ms);
	return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`;
}

/** Month and day: "03-07". */
export function monthDay(ms: number): string {
	const date = new Date(ms);
	return `${pad(date.getMonth() + 1)}-${pad(date.getDate())}`;
}

/** Hours and minutes on a 24-hour clock, optionally with seconds: "09:05", "09:05:30". */
export function clock(ms: number, withSeconds = false): string {
	const date = new Date(ms);
	const time = `${pad(date.getHours())}:${pad(date.getMinutes())}`;
	return withSeconds ? `${time}:${pad(date.getSeconds())}` : time;
}

/** The channel list's time: the clock today, month and day this year, the full date before. */
export function listTime(ms: number, nowMs: number): string {
	const key = dayKey(ms);
	if (key === dayKey(nowMs)) return clock(ms);
	if (new Date(ms).getFullYear() === new Date(nowMs).getFullYear()) return monthDay(ms);
	return key;
}

// Making a date format is far dearer than using one (every card shows two): one per locale and kind.
const zoneFormats = new Map<string, Intl.DateTimeFormat | null>();
const cardFormats = new Map<string, Intl.DateTimeFormat>();

function zoneFormat(locale: string | undefined): Intl.DateTimeFormat | null {
	const key = locale || '';
	let format = zoneFormats.get(key);
	if (format === undefined) {
		try {
			format = new Intl.DateTimeFormat(locale || undefined, { timeZoneName: 'short' });
		} catch {
			format = null;
		}
		zoneFormats.set(key, format);
	}
	return format;
}

/** Date, clock with seconds and, where the locale names it, the short time-zone name. */
export function fullTimestamp(ms: number, locale?: string): string {
	const text = `${dayKey(ms)} ${clock(ms, true)}`;
	const zone = zoneFormat(locale)
		?.formatToParts(new Date(ms))
		.find((part) => part.type === 'timeZoneName')?.value;
	return zone ? `${text} ${zone}` : text;
}

/** One line of at most `max` characters: white space folded, an ellipsis where it was cut. */
export function truncateText(text: string, max = 90): string {
	const line = text.replace(/\s+/g, ' ').trim();
	return line.length > max ? `${line.slice(0, Math.max(0, max - 3))}...` : line;
}

/**
 * The card's time: the locale's own hour and minute on a 12-hour clock, except
 * for Korean, where the platform's form ("오후 2:05") reads unevenly beside
 * other cards, so the morning/afternoon word leads a two-digit hour.
 */
export function cardTime(ms: number, locale?: string): string {
	const date = new Date(ms);
	const tag = locale || defaultLocale();
	if (tag.toLowerCase().startsWith('ko')) {
		const hours = date.getHours();
		return `${hours < 12 ? '오전' : '오후'} ${pad(hours % 12 || 12)}:${pad(date.getMinutes())}`;
	}
	let format = cardFormats.get(tag);
	if (!format) {
		const options: Intl.DateTimeFormatOptions = { hour: '2-digit', minute: '2-digit', hour12: true };
		try {
			format = new Intl.DateTimeFormat(tag, options);
		} catch {
			format = new Intl.DateTimeFormat(undefined, options);
		}
		cardFormats.set(tag, format);
	}
	return format.format(date);
}

let systemLocale: string | undefined;

function defaultLocale(): string {
	systemLocale ??= new Intl.DateTimeFormat().resolvedOptions().locale;
	return systemLocale;
}

/** A feed's day separator: the given "today" text on the current local day, otherwise month and day. */
export function dayLabel(ms: number, todayText: string, nowMs: number): string {
	return dayKey(ms) === dayKey(nowMs) ? todayText : monthDay(ms);
}

/** How long until 100 ms after the next local midnight, when day labels change. */
export function msUntilAfterMidnight(nowMs: number): number {
	const next = new Date(nowMs);
	next.setHours(24, 0, 0, 100);
	return next.getTime() - nowMs;
}

export interface TimedNotification {
	id: string;
	sentAtMs: number;
	receivedAtMs: number;
}

/** When a notification happened: its sending time, or its arrival when the sender gave none. */
export function notificationTime(notification: Pick<TimedNotification, 'sentAtMs' | 'receivedAtMs'>): number {
	return notification.sentAtMs || notification.receivedAtMs || 0;
}

/** Newest first, ties broken by id, also newest (highest) first. */
export function compareNewestFirst(a: TimedNotification, b: TimedNotification): number {
	const byTime = notificationTime(b) - notificationTime(a);
	if (byTime !== 0) return byTime;
	return a.id < b.id ? 1 : a.id > b.id ? -1 : 0;
}

/**
 * The feed's rows: each notification with the day label shown before it, one
 * before the first and one wherever the local day changes; null elsewhere.
 */
export function withDayLabels<T extends Pick<TimedNotification, 'sentAtMs' | 'receivedAtMs'>>(
	notifications: readonly T[],
	todayText: string,
	nowMs: number
): { notification: T; separator: string | null }[] {
	let previous = '';
	return notifications.map((notification) => {
		const time = notificationTime(notification);
		const key = dayKey(time);
		const separator = key !== previous ? dayLabel(time, todayText, nowMs) : null;
		previous = key;
		return { notification, separator };
	});
}

/** The union of two lists by id (or `key`), the incoming record replacing the current one, newest first. */
export function mergeNotifications<T extends TimedNotification>(
	current: readonly T[],
	incoming: readonly T[],
	key: (item: T) => string = (item) => item.id
): T[] {
	const byId = new Map<string, T>();
	for (const item of current) byId.set(key(item), item);
	for (const item of incoming) byId.set(key(item), item);
	return [...byId.values()].sort(compareNewestFirst);
}
