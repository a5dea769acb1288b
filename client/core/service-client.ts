// The requests to the notification service: short-code resolution, what the
// service knows of a channel, channel sync (one channel or a batch) and link
// previews. fetch and the origin come
// in as parameters; nothing here holds state.

import { isChannelAccent, isChannelIcon } from '$rules/channel-appearance';
import { normalizeChannelCode, type ChannelReference } from '$rules/channel-code';
import { isRecord } from '$rules/text';

export interface ChannelSyncResult {
	/** The service items as sent; cleaned by whoever stores them. */
	items: unknown[];
	matched_known_id: boolean;
	returnedCount: number;
	hasMore: boolean;
}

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

const JSON_HEADERS = { 'content-type': 'application/json', 'cache-control': 'no-store' } as const;

function serviceUrl(origin: string, path: string): URL {
	return new URL(path, origin);
}

/** The answer's `error` text, or the request's own failure message. */
function answerError(answer: Record<string, unknown>, failure: string): Error {
	return new Error(typeof answer.error === 'string' && answer.error.trim() ? answer.error : failure);
}

interface Answer {
	readonly response: FetchResponse;
	readonly record: Record<string, unknown>;
}

/**
 * POSTs a JSON body and reads the answer. An error status whose body is not
 * JSON fails with the given message; a success whose body is not JSON fails
 * with the parse error.
 */
async function postForAnswer(
	context: ServiceRequestContext,
	path: string,
	body: unknown,
	failure: string,
	signal?: AbortSignal
): Promise<Answer> {
	const fetchFn = context.fetch;
	const response = await fetchFn(serviceUrl(context.origin, path).toString(), {
		method: 'POST',
		headers: JSON_HEADERS,
		body: JSON.stringify(body),
		...(signal ? { signal } : {})
	});
	let answer: unknown;
	try {
		answer = await response.json();
	} catch (error) {
		if (response.ok) throw error;
		throw new Error(failure, { cause: error });
	}
	return { response, record: isRecord(answer) ? answer : {} };
}

/**
 * POSTs a JSON body and gives the answer's body when the status is a success
 * and `ok` is true; otherwise fails with the answer's `error` text or the
 * given message.
 */
async function postJson(
	context: ServiceRequestContext,
	path: string,
	body: unknown,
	failure: string
): Promise<Record<string, unknown>> {
	const { response, record } = await postForAnswer(context, path, body, failure);
	if (!response.ok || record.ok !== true) throw answerError(record, failure);
	return record;
}

/** A channel's code and appearance as the service names them (`channel_code`, `channel_title`, …). */
function channelReferenceOf(answer: Record<string, unknown>, failure: string): ChannelReference {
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

export async function resolveShortCode(code: string, context: ServiceRequestContext): Promise<ChannelReference> {
	const failure = 'Failed to resolve short code';
	return channelReferenceOf(
		await postJson(context, '/api/resolve-short-code', { code: code.trim() }, failure),
		failure
	);
}

export const CHANNEL_NOT_FOUND = 'Channel not found';
const CHANNEL_INFO_FAILURE = 'Failed to look up channel';

/**
 * What the service knows of a channel: its title and appearance, or null
 * when the service answers that it has no such channel. Fails whenever it
 * cannot tell: no answer, an answer too late for `signal`, or a service that
 * does not know this request.
 */
export async function fetchChannelInfo(
	channelCode: string,
	context: ServiceRequestContext,
	signal?: AbortSignal
): Promise<ChannelReference | null> {
	const { response, record } = await postForAnswer(
		context,
		'/api/channel-info',
		{ channel_code: channelCode },
		CHANNEL_INFO_FAILURE,
		signal
	);
	if (response.status === 404 && record.ok === false && record.error === CHANNEL_NOT_FOUND) return null;
	if (!response.ok || record.ok !== true) throw answerError(record, CHANNEL_INFO_FAILURE);
	return channelReferenceOf(record, CHANNEL_INFO_FAILURE);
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
