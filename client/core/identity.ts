// How the client names a channel, how whatever a user pastes becomes a
// channel code, how untrusted text from the service is cleaned, and the
// four requests to the notification service. Nothing here holds state;
// fetch, origins and the digest service come in as parameters.

import { normalizeSeverity, type Severity } from '$rules/channel-settings';
import { cutUnits, isRecord } from '$rules/text';

export const TEXT_LIMIT = 512;
export const URL_LIMIT = 4096;
export const NOTIFICATION_ID_LIMIT = 256;
export const DATA_KEY_LIMIT = 160;
export const ATTACHMENT_ID_LIMIT = 128;
export const MIME_LIMIT = 160;
export const TYPE_HINT_LIMIT = 20;
export const LINK_TITLE_LIMIT = 80;
export const MAX_ATTACHMENTS = 20;

export const INVALID_CHANNEL_CODE = 'Invalid channel code';
export const INVALID_PUBLISH_URL = 'Invalid publish URL';
export const UNSUPPORTED_INPUT = 'Unsupported input';
export const EMPTY_CHANNEL_INPUT = 'Enter a channel link, channel code, publish URL, or short code';

// ---------------------------------------------------------------- vocabulary

export const CHANNEL_ICONS = [
	'tag',
	'notifications_active',
	'notifications',
	'campaign',
	'bolt',
	'bug_report',
	'shopping_bag',
	'support_agent',
	'work',
	'construction',
	'cloud',
	'security',
	'favorite',
	'shield',
	'error',
	'sync'
] as const;
export type ChannelIcon = (typeof CHANNEL_ICONS)[number];

export const CHANNEL_ACCENTS = {
	blue: '#2563eb',
	cyan: '#0891b2',
	slate: '#64748b',
	teal: '#0f766e',
	emerald: '#059669',
	lime: '#65a30d',
	amber: '#d97706',
	orange: '#ea580c',
	rose: '#e11d48',
	pink: '#db2777',
	violet: '#7c3aed',
	indigo: '#4f46e5'
} as const;
export type ChannelAccent = keyof typeof CHANNEL_ACCENTS;
export const CHANNEL_ACCENT_KEYS = Object.keys(CHANNEL_ACCENTS) as ChannelAccent[];

export const FALLBACK_CHANNEL_ICON: ChannelIcon = 'tag';
export const FALLBACK_CHANNEL_ACCENT: ChannelAccent = 'blue';
export const FALLBACK_ACCENT_COLOR = CHANNEL_ACCENTS[FALLBACK_CHANNEL_ACCENT];

export function isChannelIcon(value: unknown): value is ChannelIcon {
	return typeof value === 'string' && (CHANNEL_ICONS as readonly string[]).includes(value);
}

export function isChannelAccent(value: unknown): value is ChannelAccent {
	return typeof value === 'string' && Object.hasOwn(CHANNEL_ACCENTS, value);
}

/** The icon to draw for a stored value. */
export function channelIcon(value: unknown): ChannelIcon {
	return isChannelIcon(value) ? value : FALLBACK_CHANNEL_ICON;
}

/** The colour to draw for a stored accent. */
export function accentColor(value: unknown): string {
	return isChannelAccent(value) ? CHANNEL_ACCENTS[value] : FALLBACK_ACCENT_COLOR;
}

// ---------------------------------------------------------------- types

export interface ChannelReference {
	channelCode: string;
	title?: string;
	icon?: ChannelIcon;
	color?: ChannelAccent;
}

export interface Attachment {
	id: string;
	type: 'image' | 'file';
	url: string;
	thumbnailUrl?: string;
	name: string;
	mime: string;
	size: number;
}

export interface NotificationControls {
	severity?: Severity;
	show?: '1' | 'hide';
	ring?: 'silent' | 'force';
	level?: number;
}

export interface ChannelSyncResult {
	/** The service items as sent; cleaned by whoever stores them. */
	items: unknown[];
	matched_known_id: boolean;
	returnedCount: number;
	hasMore: boolean;
}

export type Route = { kind: 'channels' } | { kind: 'settings' } | { kind: 'channel'; viewId: string };

// ---------------------------------------------------------------- codes and view ids

const CHANNEL_CODE_PATTERN = /^[0-9a-f]{32}$/;
const VIEW_ID_PATTERN = /^[0-9a-f]{64}$/;
const SHORT_CODE_PATTERN = /^\d{3}[-\s]?\d{3}[-\s]?\d{3}$/;
const PUBLISH_KEY_PATTERN = /^[a-z0-9]{32,256}$/;

export function normalizeChannelCode(input: unknown): string {
	if (typeof input !== 'string') throw new Error(INVALID_CHANNEL_CODE);
	const code = input
		.normalize('NFKC')
		.trim()
		.toLowerCase()
		.replace(/[\s-]+/g, '');
	if (!CHANNEL_CODE_PATTERN.test(code)) throw new Error(INVALID_CHANNEL_CODE);
	return code;
}

export function isShortCode(text: string): boolean {
	return SHORT_CODE_PATTERN.test(text);
}

export function isPublishKey(text: string): boolean {
	return PUBLISH_KEY_PATTERN.test(text);
}

/** The digest service of the web view; a parameter so tests can use another. */
export type Digest = Pick<SubtleCrypto, 'digest'>;

function defaultDigest(): Digest {
	return globalThis.crypto.subtle;
}

export async function sha256Hex(text: string, digest: Digest = defaultDigest()): Promise<string> {
	const bytes = new Uint8Array(await digest.digest('SHA-256', new TextEncoder().encode(text)));
	return Array.from(bytes, (byte) => byte.toString(16).padStart(2, '0')).join('');
}

export async function computeViewId(channelCode: string, digest?: Digest): Promise<string> {
	return sha256Hex(normalizeChannelCode(channelCode), digest);
}

export function isViewId(text: unknown): text is string {
	return typeof text === 'string' && VIEW_ID_PATTERN.test(text);
}

export async function publishKeyChannelCode(key: string, digest?: Digest): Promise<string> {
	return (await sha256Hex(key, digest)).slice(0, 32);
}

// ---------------------------------------------------------------- routes

export function parseRoute(path: string): Route {
	const channel = /^\/v\/([^/]*)\/?$/.exec(path);
	if (channel && isViewId(channel[1])) return { kind: 'channel', viewId: channel[1] };
	if (path === '/settings' || path.startsWith('/settings/')) return { kind: 'settings' };
	return { kind: 'channels' };
}

export function formatRoute(route: Route): string {
	switch (route.kind) {
		case 'channel':
			return `/v/${route.viewId}`;
		case 'settings':
			return '/settings';
		default:
			return '/';
	}
}

// ---------------------------------------------------------------- reading user input

export type FetchLike = (url: string, init?: RequestInit) => Promise<FetchResponse>;

export interface FetchResponse {
	readonly ok: boolean;
	readonly status: number;
	json(): Promise<unknown>;
}

export interface ServiceRequestContext {
	fetch: FetchLike;
	/** The origin the request goes to: the request origin, or `syncOrigin` for link previews. */
	origin: string;
}

export interface ChannelInputContext extends ServiceRequestContext {
	/** The domain of publish URLs (a subdomain counts as well). */
	publishDomain: string;
	digest?: Digest;
}

type LinkMetadata = Omit<ChannelReference, 'channelCode'>;

function linkMetadata(url: URL): LinkMetadata {
	const query = url.searchParams;
	const meta: LinkMetadata = {};
	const title = cutUnits((query.get('title') ?? '').trim(), LINK_TITLE_LIMIT);
	if (title) meta.title = title;
	const icon = (query.get('icon') ?? '').trim().toLowerCase();
	if (isChannelIcon(icon)) meta.icon = icon;
	const color = query.get('color');
	const accent = (color ? color : (query.get('accent') ?? '')).trim().toLowerCase();
	if (isChannelAccent(accent)) meta.color = accent;
	return meta;
}

function isUnderDomain(host: string, domain: string): boolean {
	const wanted = domain.trim().toLowerCase();
	return wanted !== '' && (host === wanted || host.endsWith(`.${wanted}`));
}

/**
 * Reads what a user pasted into a channel reference; undefined when the
 * input names no channel. Fails with the service's or the parser's error.
 */
export async function readChannelInput(
	input: string,
	context: ChannelInputContext
): Promise<ChannelReference | undefined> {
	const text = input.trim();
	if (!text) return undefined;
	if (isShortCode(text)) return resolveShortCode(text, context);
	if (isPublishKey(text)) return { channelCode: await publishKeyChannelCode(text, context.digest) };
	try {
		return { channelCode: normalizeChannelCode(text) };
	} catch {
		// Not a code: go on and read it as an address.
	}

	let url: URL;
	try {
		url = text.includes('://') ? new URL(text) : new URL(text, context.origin);
	} catch {
		return undefined;
	}
	const meta = linkMetadata(url);
	const host = url.hostname.trim().toLowerCase();

	if (url.protocol === 'zorvime:' && (host === 'subscribe' || host === 'channel')) {
		const path = decodeURIComponent(url.pathname.replace(/^\/+/, ''));
		if (path) return { channelCode: normalizeChannelCode(path), ...meta };
	}

	const segments = url.pathname.split('/').map((segment) => decodeURIComponent(segment.trim()));
	const segment = segments.find((value) => value !== '');
	if (segment === undefined) return undefined;

	if (isShortCode(segment)) return { ...(await resolveShortCode(segment, context)), ...meta };

	if (isUnderDomain(host, context.publishDomain)) {
		if (!isPublishKey(segment)) throw new Error(INVALID_PUBLISH_URL);
		return { channelCode: await publishKeyChannelCode(segment, context.digest), ...meta };
	}

	try {
		return { channelCode: normalizeChannelCode(segment), ...meta };
	} catch {
		return undefined;
	}
}

/** Like readChannelInput, with every outcome that names no channel turned into an error. */
export async function parseChannelInput(input: string, context: ChannelInputContext): Promise<ChannelReference> {
	if (!input.trim()) throw new Error(EMPTY_CHANNEL_INPUT);
	const reference = await readChannelInput(input, context);
	if (!reference) throw new Error(UNSUPPORTED_INPUT);
	return reference;
}

// ---------------------------------------------------------------- cleaning service text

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

// ---------------------------------------------------------------- service requests

const JSON_HEADERS = { 'content-type': 'application/json', 'cache-control': 'no-store' } as const;

function serviceUrl(origin: string, path: string): URL {
	return new URL(path, origin);
}

/** The answer's `error` text, or the request's own failure message. */
function answerError(answer: Record<string, unknown>, failure: string): Error {
	return new Error(typeof answer.error === 'string' && answer.error.trim() ? answer.error : failure);
}

/**
 * POSTs a JSON body and gives the answer's body when the status is a success
 * and `ok` is true; otherwise fails with the answer's `error` text or the
 * given message. An error status whose body is not JSON fails with that
 * message too; a success whose body is not JSON fails with the parse error.
 */
async function postJson(
	context: ServiceRequestContext,
	path: string,
	body: unknown,
	failure: string
): Promise<Record<string, unknown>> {
	const fetchFn = context.fetch;
	const response = await fetchFn(serviceUrl(context.origin, path).toString(), {
		method: 'POST',
		headers: JSON_HEADERS,
		body: JSON.stringify(body)
	});
	let answer: unknown;
	try {
		answer = await response.json();
	} catch (error) {
		if (response.ok) throw error;
		throw new Error(failure);
	}
	const record = isRecord(answer) ? answer : {};
	if (!response.ok || record.ok !== true) throw answerError(record, failure);
	return record;
}

export async function resolveShortCode(code: string, context: ServiceRequestContext): Promise<ChannelReference> {
	const failure = 'Failed to resolve short code';
	const answer = await postJson(context, '/api/resolve-short-code', { code: code.trim() }, failure);
	const channelCode = typeof answer.channel_code === 'string' ? answer.channel_code : '';
	if (!channelCode) throw answerError(answer, failure);
	const reference: ChannelReference = { channelCode: normalizeChannelCode(channelCode) };
	const title = typeof answer.channel_title === 'string' ? answer.channel_title.trim() : '';
	if (title) reference.title = title;
	const icon = typeof answer.channel_icon === 'string' ? answer.channel_icon.trim() : '';
	if (isChannelIcon(icon)) reference.icon = icon;
	const accent = typeof answer.channel_accent === 'string' ? answer.channel_accent.trim().toLowerCase() : '';
	if (isChannelAccent(accent)) reference.color = accent;
	return reference;
}

export interface ChannelSyncRequest {
	channelCode: string;
	lastKnownNotificationId?: string | null;
	limit?: number;
	offset?: number;
}

const SYNC_FAILURE = 'Failed to sync channel history';
const DEFAULT_SYNC_LIMIT = 100;
const BATCH_SYNC_LIMIT = 200;

function syncEntry(request: ChannelSyncRequest): Record<string, unknown> {
	const entry: Record<string, unknown> = { channel_code: request.channelCode };
	const lastKnown = (request.lastKnownNotificationId ?? '').trim();
	if (lastKnown) entry.last_known_notification_id = lastKnown;
	return entry;
}

function readSyncResult(value: unknown): ChannelSyncResult {
	const answer = isRecord(value) ? value : {};
	const items = Array.isArray(answer.items) ? answer.items : [];
	const returned = answer.returned_count;
	return {
		items,
		matched_known_id: Boolean(answer.matched_known_id),
		returnedCount: typeof returned === 'number' && returned !== 0 && !Number.isNaN(returned) ? returned : items.length,
		hasMore: Boolean(answer.has_more)
	};
}

export async function syncChannel(
	request: ChannelSyncRequest,
	context: ServiceRequestContext
): Promise<ChannelSyncResult> {
	const body = {
		...syncEntry(request),
		limit: request.limit ?? DEFAULT_SYNC_LIMIT,
		offset: request.offset ?? 0
	};
	return readSyncResult(await postJson(context, '/api/channel-sync', body, SYNC_FAILURE));
}

/** One batch request; results keyed by the `channel_code` the service returned. */
export async function syncChannels(
	requests: readonly ChannelSyncRequest[],
	context: ServiceRequestContext
): Promise<Map<string, ChannelSyncResult>> {
	const channels = requests.map((request) => ({ ...syncEntry(request), limit: BATCH_SYNC_LIMIT }));
	const answer = await postJson(context, '/api/channel-sync', { channels }, SYNC_FAILURE);
	if (!Array.isArray(answer.results)) throw answerError(answer, SYNC_FAILURE);
	const results = new Map<string, ChannelSyncResult>();
	for (const element of answer.results) {
		const code = isRecord(element) && typeof element.channel_code === 'string' ? element.channel_code : '';
		results.set(code, readSyncResult(element));
	}
	return results;
}

/** The link preview answer's body, or null for an error status. The caller checks its `status`. */
export async function fetchLinkPreview(
	link: string,
	context: ServiceRequestContext
): Promise<Record<string, unknown> | null> {
	const url = serviceUrl(context.origin, '/api/link-preview');
	url.searchParams.set('url', link);
	const fetchFn = context.fetch;
	const response = await fetchFn(url.toString(), { method: 'GET' });
	if (!response.ok) return null;
	const body = await response.json();
	return isRecord(body) ? body : null;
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
