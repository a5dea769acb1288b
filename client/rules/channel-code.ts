// Channel codes and the other forms a user may type for a channel. Pure
// text rules: hashing and service look-ups live in the client core.

import type { ChannelAccent, ChannelIcon } from './channel-appearance';

export const INVALID_CHANNEL_CODE = 'Invalid channel code';

export interface ChannelReference {
	channelCode: string;
	title?: string;
	icon?: ChannelIcon;
	color?: ChannelAccent;
}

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

export function isViewId(text: unknown): text is string {
	return typeof text === 'string' && VIEW_ID_PATTERN.test(text);
}
