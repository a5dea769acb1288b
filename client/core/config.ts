// Where the notification service lives. These are build settings: a build for
// another deployment sets ZORVI_SYNC_ORIGIN, ZORVI_WS_ORIGIN,
// ZORVI_SERVICE_WEB_DOMAIN and ZORVI_PUBLISH_DOMAIN in the environment (or a
// client/.env file). The defaults point at the bundled local zorvi-service.

export interface ServiceConfig {
	/** Base of every HTTP request and of the channel's subscription link. */
	readonly syncOrigin: string;
	/** Base of the realtime endpoint. */
	readonly wsOrigin: string;
	/** The service's own web domain (for the page-origin rule). */
	readonly serviceWebDomain: string;
	/** The domain of publish URLs; only decides how pasted links are parsed. */
	readonly publishDomain: string;
}

export const DEFAULT_SYNC_ORIGIN = 'http://127.0.0.1:8470';
export const DEFAULT_WS_ORIGIN = 'http://127.0.0.1:8470';
export const DEFAULT_SERVICE_WEB_DOMAIN = 'localhost';
export const DEFAULT_PUBLISH_DOMAIN = 'localhost';

function origin(value: string | undefined, fallback: string): string {
	const text = (value ?? '').trim();
	if (!text) return fallback;
	// A misconfigured build must fail loudly, not send requests somewhere odd.
	const url = new URL(text);
	if (url.protocol !== 'http:' && url.protocol !== 'https:') {
		throw new Error(`Service origin must be http or https: ${text}`);
	}
	return url.origin;
}

function domain(value: string | undefined, fallback: string): string {
	const text = (value ?? '').trim().toLowerCase();
	return text || fallback;
}

export function readServiceConfig(env: Record<string, string | undefined>): ServiceConfig {
	return Object.freeze({
		syncOrigin: origin(env.ZORVI_SYNC_ORIGIN, DEFAULT_SYNC_ORIGIN),
		wsOrigin: origin(env.ZORVI_WS_ORIGIN, DEFAULT_WS_ORIGIN),
		serviceWebDomain: domain(env.ZORVI_SERVICE_WEB_DOMAIN, DEFAULT_SERVICE_WEB_DOMAIN),
		publishDomain: domain(env.ZORVI_PUBLISH_DOMAIN, DEFAULT_PUBLISH_DOMAIN)
	});
}

export const serviceConfig: ServiceConfig = readServiceConfig(import.meta.env);

/**
 * The origin for short-code resolution and channel sync: a page served from
 * the service's own web domain (or a subdomain) talks to its own origin.
 * The desktop host serves pages from its own scheme, so there it is always
 * `syncOrigin`.
 */
export function requestOrigin(config: ServiceConfig, pageUrl: string | null): string {
	if (!pageUrl) return config.syncOrigin;
	let page: URL;
	try {
		page = new URL(pageUrl);
	} catch {
		return config.syncOrigin;
	}
	if (page.protocol !== 'http:' && page.protocol !== 'https:') return config.syncOrigin;
	const host = page.hostname.toLowerCase();
	const web = config.serviceWebDomain;
	if (web && (host === web || host.endsWith(`.${web}`))) return page.origin;
	return config.syncOrigin;
}
