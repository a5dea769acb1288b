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

/** Date, clock with seconds and, where the locale names it, the short time-zone name. */
export function fullTimestamp(ms: number, locale?: string): string {
	const text = `${dayKey(ms)} ${clock(ms, true)}`;
	let zone: string | undefined;
	try {
		zone = new Intl.DateTimeFormat(locale || undefined, { timeZoneName: 'short' })
			.formatToParts(new Date(ms))
			.find((part) => part.type === 'timeZoneName')?.value;
	} catch {
		zone = undefined;
	}
	return zone ? `${text} ${zone}` : text;
}

/** One line of at most `max` characters: white space folded, an ellipsis where it was cut. */
export function truncateText(text: string, max = 90): string {
	const line = text.replace(/\s+/g, ' ').trim();
	return line.length > max ? `${line.slice(0, Math.max(0, max - 3))}...` : line;
}
