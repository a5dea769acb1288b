// Cleaning of untrusted service data: texts, attachments, data keys and
// controls arrive from the notification service (or from storage written
// from it) and are reduced here to the shapes the client relies on.

import { normalizeSeverity, type Severity } from '$rules/channel-settings';
import type { Attachment, NotificationControls } from '$rules/notification';
import { cutUnits, isRecord } from '$rules/text';

export const TEXT_LIMIT = 512;
export const URL_LIMIT = 4096;
export const NOTIFICATION_ID_LIMIT = 256;
export const DATA_KEY_LIMIT = 160;
export const ATTACHMENT_ID_LIMIT = 128;
export const MIME_LIMIT = 160;
export const TYPE_HINT_LIMIT = 20;
export const MAX_ATTACHMENTS = 20;

/** Trimmed, control runs folded to one space, cut to `limit` UTF-16 units, trimmed again. */
export function cleanText(value: unknown, limit: number = TEXT_LIMIT): string {
	if (typeof value !== 'string') return '';
	return cutUnits(value.trim().replace(/[\r\n\t]+/g, ' '), limit).trim();
}

function cleanHttpsUrl(value: unknown): string {
	const url = cleanText(value, URL_LIMIT);
	return /^https:\/\//i.test(url) ? url : '';
}

function decodeOrRaw(text: string): string {
	try {
		return decodeURIComponent(text);
	} catch {
		return text;
	}
}

function fileExtension(name: string): string | null {
	const normalized = name.normalize('NFKC');
	const base = normalized.slice(Math.max(normalized.lastIndexOf('/'), normalized.lastIndexOf('\\')) + 1);
	const dot = base.lastIndexOf('.');
	if (dot <= 0 || dot === base.length - 1) return null;
	return base.slice(dot + 1).toLowerCase();
}

function readSize(value: unknown): number {
	const number =
		typeof value === 'number' ? value : typeof value === 'string' ? Number.parseInt(value, 10) : Number.NaN;
	return Number.isFinite(number) && number >= 0 ? Math.trunc(number) : 0;
}

export function cleanAttachments(value: unknown): Attachment[] {
	if (!Array.isArray(value)) return [];
	const kept: Attachment[] = [];
	const ids = new Set<string>();
	for (const element of value) {
		if (kept.length >= MAX_ATTACHMENTS) break;
		if (!isRecord(element)) continue;
		const url = cleanHttpsUrl(element.url);
		if (!url) continue;
		const thumbnailUrl = cleanHttpsUrl(element.thumbnailUrl);

		const baseId = cleanText(element.id, ATTACHMENT_ID_LIMIT) || `attachment-${kept.length + 1}`;
		let id = baseId;
		for (let suffix = 2; ids.has(id); suffix += 1) id = `${baseId}-${suffix}`;
		ids.add(id);

		const mime = cleanText(element.mime, MIME_LIMIT);
		const hint = cleanText(element.type, TYPE_HINT_LIMIT).toLowerCase();
		const lastPart = url.slice(url.lastIndexOf('/') + 1) || 'attachment';
		const fallbackName = cutUnits(decodeOrRaw(lastPart), TEXT_LIMIT).trim();
		const name = cleanText(element.name, TEXT_LIMIT) || fallbackName || 'attachment';

		const lowerMime = mime.toLowerCase();
		const svg = fileExtension(name) === 'svg' || lowerMime === 'image/svg+xml';
		const image = !svg && (hint === 'image' || lowerMime.startsWith('image/'));

		kept.push({
			id,
			type: image ? 'image' : 'file',
			url,
			...(thumbnailUrl && !svg ? { thumbnailUrl } : {}),
			name,
			mime,
			size: readSize(element.size)
		});
	}
	return kept;
}

export function cleanData(value: unknown): Record<string, unknown> | undefined {
	if (!isRecord(value)) return undefined;
	// A Map, then fromEntries: keys such as "__proto__" stay plain data.
	const entries = new Map<string, unknown>();
	for (const [key, item] of Object.entries(value)) {
		const cleaned = cleanText(key, DATA_KEY_LIMIT);
		if (cleaned) entries.set(cleaned, item);
	}
	return entries.size > 0 ? Object.fromEntries(entries) : undefined;
}

export function cleanControls(value: unknown): NotificationControls | undefined {
	if (!isRecord(value)) return undefined;
	const controls: NotificationControls = {};
	const { severity, show, ring, level } = value;
	if (severity === 'info' || severity === 'warning' || severity === 'critical') controls.severity = severity;
	if (show === '1' || show === 'hide') controls.show = show;
	if (ring === 'silent' || ring === 'force') controls.ring = ring;
	if (typeof level === 'number' && Number.isFinite(level) && level >= 0) controls.level = Math.trunc(level);
	return Object.keys(controls).length > 0 ? controls : undefined;
}

/** The lenient severity class the realtime path gives any severity text. */
export function severityClass(value: string): Severity {
	return normalizeSeverity(value);
}

export interface LinkPreview {
	finalUrl: string;
	title: string;
	siteName: string;
	description: string;
}

/** The fields a card shows, only from an answer whose `status` is "ok". */
export function readLinkPreview(body: Record<string, unknown> | null): LinkPreview | null {
	if (!body || body.status !== 'ok') return null;
	const text = (value: unknown) => (typeof value === 'string' ? value : '');
	return {
		finalUrl: text(body.finalUrl),
		title: text(body.title),
		siteName: text(body.siteName),
		description: text(body.description)
	};
}
