// Text helpers shared by the client's cleaning and normalising rules.
// Lengths are UTF-16 code units, the unit of the web view's strings.

export function isRecord(value: unknown): value is Record<string, unknown> {
	return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function isHighSurrogate(code: number): boolean {
	return code >= 0xd800 && code <= 0xdbff;
}

function isLowSurrogate(code: number): boolean {
	return code >= 0xdc00 && code <= 0xdfff;
}

/** The first `limit` code units of `text`, one fewer when the cut would split a surrogate pair. */
export function cutUnits(text: string, limit: number): string {
	if (text.length <= limit) return text;
	if (!(limit > 0)) return '';
	let end = Math.floor(limit);
	if (isHighSurrogate(text.charCodeAt(end - 1)) && isLowSurrogate(text.charCodeAt(end))) end -= 1;
	return text.slice(0, end);
}

/** A text value trimmed and cut; anything else gives the empty text. */
export function trimmedText(value: unknown, limit: number): string {
	return typeof value === 'string' ? cutUnits(value.trim(), limit) : '';
}

export function clamp(value: number, min: number, max: number): number {
	return Math.min(max, Math.max(min, value));
}

export function isFiniteNumber(value: unknown): value is number {
	return typeof value === 'number' && Number.isFinite(value);
}

/** Number conversion as the platform does it, without throwing on symbols. */
export function toNumber(value: unknown): number {
	if (typeof value === 'symbol') return Number.NaN;
	try {
		return Number(value);
	} catch {
		return Number.NaN;
	}
}
