// How the client names a channel and how whatever a user pastes becomes a
// channel code: view ids and publish keys through the digest service, links
// read for their code and appearance, short codes resolved by the service.
// Nothing here holds state; the digest service and the request context come
// in as parameters.

import { isChannelAccent, isChannelIcon } from '$rules/channel-appearance';
import { isPublishKey, isShortCode, normalizeChannelCode, type ChannelReference } from '$rules/channel-code';
import { cutUnits } from '$rules/text';
import { resolveShortCode, type ServiceRequestContext } from './service-client';

export const LINK_TITLE_LIMIT = 80;

export const INVALID_PUBLISH_URL = 'Invalid publish URL';
export const UNSUPPORTED_INPUT = 'Unsupported input';
export const EMPTY_CHANNEL_INPUT = 'Enter a channel link, channel code, publish URL, or short code';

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

export async function publishKeyChannelCode(key: string, digest?: Digest): Promise<string> {
	return (await sha256Hex(key, digest)).slice(0, 32);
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

/**
 * Reads a link of another service, whose discovery answer the caller has:
 * its first path segment is a short code, a channel code or, on a publish
 * path, a publish key. The service's publish domain is commonly its own host,
 * so the host alone cannot tell a publish URL from a channel link; the
 * segment's form does. Gives undefined when the segment is none of these.
 */
export async function readServiceLink(url: URL, context: ChannelInputContext): Promise<ChannelReference | undefined> {
	const meta = linkMetadata(url);
	const segment = url.pathname
		.split('/')
		.map((value) => decodeURIComponent(value.trim()))
		.find((value) => value !== '');
	if (segment === undefined) return undefined;
	if (isShortCode(segment)) return { ...(await resolveShortCode(segment, context)), ...meta };
	try {
		return { channelCode: normalizeChannelCode(segment), ...meta };
	} catch {
		// Not a channel code: a publish URL, or nothing.
	}
	if (isPublishKey(segment)) return { channelCode: await publishKeyChannelCode(segment, context.digest), ...meta };
	return undefined;
}

/** Like readChannelInput, with every outcome that names no channel turned into an error. */
export async function parseChannelInput(input: string, context: ChannelInputContext): Promise<ChannelReference> {
	if (!input.trim()) throw new Error(EMPTY_CHANNEL_INPUT);
	const reference = await readChannelInput(input, context);
	if (!reference) throw new Error(UNSUPPORTED_INPUT);
	return reference;
}
