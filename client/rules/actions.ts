// The action buttons a publisher may put in a notification's data: at most
// three, each with a label and either a web address to open ("view") or a
// request to send ("http"). What comes from the service is not trusted: an
// entry with a bad address (anything but http or https, or with a user name
// or password in it), an unknown kind, a method that is not a plain HTTP
// method, malformed headers or an oversized body is left out; the rest of the
// notification is shown as usual.

import { isRecord, trimmedText } from './text';

export const MAX_ACTIONS = 3;
export const ACTION_LABEL_LIMIT = 40;
export const ACTION_BODY_LIMIT = 16 * 1024;
const HTTP_METHODS = new Set(['GET', 'POST', 'PUT', 'PATCH', 'DELETE']);
const HEADER_NAME = /^[!#$%&'*+.^_`|~0-9A-Za-z-]+$/;
// Names the web view sets itself or refuses from a page.
const RESERVED_HEADER = /^(cookie2?|host|origin|referer|connection|content-length|proxy-.*|sec-.*)$/i;

export interface ViewAction {
	readonly kind: 'view';
	readonly label: string;
	readonly url: string;
}

export interface HttpAction {
	readonly kind: 'http';
	readonly label: string;
	readonly url: string;
	readonly method: string;
	readonly headers: Readonly<Record<string, string>>;
	readonly body: string;
}

export type NotificationAction = ViewAction | HttpAction;

/** The address as the web view would use it, when it is a plain http or https one. */
export function webAddress(value: unknown): string | null {
	if (typeof value !== 'string') return null;
	let url: URL;
	try {
		url = new URL(value.trim());
	} catch {
		return null;
	}
	if (url.protocol !== 'http:' && url.protocol !== 'https:') return null;
	if (url.username !== '' || url.password !== '') return null;
	return url.href;
}

function readHeaders(value: unknown): Record<string, string> | null {
	if (value === undefined || value === null) return {};
	if (!isRecord(value)) return null;
	const headers: Record<string, string> = {};
	for (const [name, text] of Object.entries(value)) {
		if (typeof text !== 'string' || !HEADER_NAME.test(name) || /[\r\n\0]/.test(text)) return null;
		if (!RESERVED_HEADER.test(name)) headers[name] = text;
	}
	return headers;
}

function readAction(value: unknown): NotificationAction | null {
	if (!isRecord(value)) return null;
	const label = trimmedText(value.label, ACTION_LABEL_LIMIT);
	const url = webAddress(value.url);
	if (label === '' || url === null) return null;
	if (value.kind === 'view') return { kind: 'view', label, url };
	if (value.kind !== 'http') return null;
	const method =
		value.method === undefined ? 'POST' : typeof value.method === 'string' ? value.method.toUpperCase() : '';
	const headers = readHeaders(value.headers);
	const body = value.body === undefined ? '' : value.body;
	if (!HTTP_METHODS.has(method) || headers === null || typeof body !== 'string') return null;
	if (body.length > ACTION_BODY_LIMIT) return null;
	return { kind: 'http', label, url, method, headers, body };
}

/** The valid actions of a notification's data, in order, at most three. */
export function readActions(data: unknown): NotificationAction[] {
	if (!isRecord(data) || !Array.isArray(data.actions)) return [];
	return data.actions
		.map(readAction)
		.filter((action): action is NotificationAction => action !== null)
		.slice(0, MAX_ACTIONS);
}

/** The host an http action reaches: what a person confirms once per channel. */
export function actionHost(action: HttpAction): string {
	return new URL(action.url).host;
}
