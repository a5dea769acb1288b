// The services a person follows channels on. The build's service is the
// default; any other is learnt from its discovery answer when the person
// pastes one of its links (or imports a file naming it). Which service a
// channel belongs to is stored beside the channel list, never in it: a
// channel with no entry belongs to the default service, so an older version
// reads the same list and simply finds every channel on the default service.

import { isRecord } from '$rules/text';
import { readJson, StorageKeys, tryWriteItem, type KeyValueStorage } from '$storage';
import type { ServiceConfig } from './config';
import type { FetchLike } from './service-client';

export interface ServiceInfo {
	/** The service's identity: the origin of its HTTP requests. */
	readonly syncOrigin: string;
	/** The origin of its realtime endpoint (`ws:`/`wss:` or `http:`/`https:`). */
	readonly wsOrigin: string;
	/** The domain of its publish URLs. */
	readonly publishDomain: string;
}

/**
 * Why a service could not be taken: the address is not a web address, no
 * answer came (no such host, nothing listening), the server's TLS
 * certificate is not one the system trusts, or what answered is no Zorvi
 * service (also a web server that does not let pages read its answers).
 */
export type ServiceProblem = 'address' | 'unreachable' | 'certificate' | 'not-service';

/**
 * Asks the host whether an https origin's certificate is trusted: the web
 * view tells a page no more than that a request failed.
 */
export type CertificateCheckFn = (origin: string) => Promise<unknown>;

export class ServiceCheckError extends Error {
	constructor(readonly problem: ServiceProblem) {
		super(`Service check failed: ${problem}`);
	}
}

/** How long a service may take to answer its discovery request. */
export const DISCOVERY_TIMEOUT_MS = 5000;

/** The origin of an http or https address; null for anything else. */
export function webOrigin(text: unknown): string | null {
	if (typeof text !== 'string' || !text.trim()) return null;
	try {
		const url = new URL(text.trim());
		return url.protocol === 'http:' || url.protocol === 'https:' ? url.origin : null;
	} catch {
		return null;
	}
}

function realtimeOrigin(text: unknown): string | null {
	if (typeof text !== 'string' || !text.trim()) return null;
	try {
		const url = new URL(text.trim());
		return ['ws:', 'wss:', 'http:', 'https:'].includes(url.protocol) ? `${url.protocol}//${url.host}` : null;
	} catch {
		return null;
	}
}

/** A service record as stored or as a discovery answer names it; null when it names none. */
export function readServiceInfo(value: unknown): ServiceInfo | null {
	if (!isRecord(value)) return null;
	const syncOrigin = webOrigin(value.sync_origin);
	if (!syncOrigin) return null;
	const host = new URL(syncOrigin).hostname;
	const domain = typeof value.publish_domain === 'string' ? value.publish_domain.trim().toLowerCase() : '';
	return {
		syncOrigin,
		wsOrigin: realtimeOrigin(value.realtime_origin) ?? syncOrigin,
		publishDomain: domain || host
	};
}

function storedForm(service: ServiceInfo): Record<string, string> {
	return {
		sync_origin: service.syncOrigin,
		realtime_origin: service.wsOrigin,
		publish_domain: service.publishDomain
	};
}

/** The origin and host name of an http or https address; null for anything else. */
export function originAndHost(text: unknown): { origin: string; host: string } | null {
	const origin = webOrigin(text);
	return origin ? { origin, host: new URL(origin).host } : null;
}

/** The host name people know a service by. */
export function serviceHost(service: Pick<ServiceInfo, 'syncOrigin'>): string {
	return new URL(service.syncOrigin).host;
}

function isPrivateHost(hostname: string): boolean {
	const host = hostname.replace(/^\[|\]$/g, '').toLowerCase();
	if (host === 'localhost' || host.endsWith('.localhost') || host === '::1') return true;
	if (/^(fc|fd)[0-9a-f]{2}:/.test(host) || host.startsWith('fe80:')) return true;
	const parts = host.split('.').map(Number);
	if (parts.length !== 4 || parts.some((part) => !Number.isInteger(part) || part < 0 || part > 255)) return false;
	const [a, b] = parts as [number, number, number, number];
	return (
		a === 127 || a === 10 || (a === 172 && b >= 16 && b <= 31) || (a === 192 && b === 168) || (a === 169 && b === 254)
	);
}

/** An `http:` service on the open network: what it carries travels unencrypted. */
export function isUnencrypted(service: Pick<ServiceInfo, 'syncOrigin'>): boolean {
	const url = new URL(service.syncOrigin);
	return url.protocol === 'http:' && !isPrivateHost(url.hostname);
}

/** Why nothing readable came from an origin: no answer, a refused certificate, or a server that hides its answers. */
async function unansweredProblem(
	origin: string,
	fetchFn: FetchLike,
	checkCertificate: CertificateCheckFn | undefined
): Promise<ServiceProblem> {
	// A server that does not let pages read its answers fails the request
	// just as no answer does; a request whose answer stays unread tells the
	// two apart. The host, asked at the same time, tells a refused
	// certificate from no answer at all.
	const [answered, verdict] = await Promise.all([
		fetchFn(new URL('/api/info', origin).href, {
			method: 'GET',
			mode: 'no-cors',
			signal: AbortSignal.timeout(DISCOVERY_TIMEOUT_MS)
		}).then(
			() => true,
			() => false
		),
		checkCertificate && new URL(origin).protocol === 'https:'
			? checkCertificate(origin).catch(() => 'unreachable')
			: 'unreachable'
	]);
	if (answered) return 'not-service';
	return verdict === 'refused' ? 'certificate' : 'unreachable';
}

/** Asks an origin's discovery endpoint what service answers there. */
export async function discoverService(
	origin: string,
	fetchFn: FetchLike,
	checkCertificate?: CertificateCheckFn
): Promise<ServiceInfo> {
	let answer: unknown;
	try {
		const response = await fetchFn(new URL('/api/info', origin).href, {
			method: 'GET',
			headers: { 'cache-control': 'no-store' },
			signal: AbortSignal.timeout(DISCOVERY_TIMEOUT_MS)
		});
		if (!response.ok) throw new ServiceCheckError('not-service');
		answer = await response.json().catch(() => null);
	} catch (error) {
		if (error instanceof ServiceCheckError) throw error;
		throw new ServiceCheckError(await unansweredProblem(origin, fetchFn, checkCertificate));
	}
	const service =
		isRecord(answer) && answer.ok === true && answer.service === 'zorvi-service' ? readServiceInfo(answer) : null;
	if (!service) throw new ServiceCheckError('not-service');
	return service;
}

export interface ServiceRegistry {
	defaultService(): ServiceInfo;
	/** The channel's service: its stored one, else the default. */
	serviceOf(code: string): ServiceInfo;
	/** The stored service of a channel, null for the default one. */
	storedService(code: string): ServiceInfo | null;
	/** Puts the channel on a service; the default service clears its entry. */
	assign(code: string, service: ServiceInfo): void;
	forget(code: string): void;
	/** Makes `service` the default; channels on the old default stay there. */
	setDefault(service: ServiceInfo, codes: readonly string[]): void;
	/** The given codes by the sync origin of their service; the default service first. */
	group(codes: readonly string[]): Map<string, { service: ServiceInfo; codes: string[] }>;
	isDefault(service: Pick<ServiceInfo, 'syncOrigin'>): boolean;
}

export function createServiceRegistry(storage: KeyValueStorage | null, config: ServiceConfig): ServiceRegistry {
	const built: ServiceInfo = {
		syncOrigin: config.syncOrigin,
		wsOrigin: config.wsOrigin,
		publishDomain: config.publishDomain
	};

	function defaultService(): ServiceInfo {
		return readServiceInfo(readJson(storage, StorageKeys.defaultService)) ?? built;
	}

	function services(): Record<string, unknown> {
		const value = readJson(storage, StorageKeys.services);
		return isRecord(value) ? { ...value } : {};
	}

	function entries(): Record<string, unknown> {
		const value = readJson(storage, StorageKeys.channelServices);
		return isRecord(value) ? { ...value } : {};
	}

	function storedService(code: string): ServiceInfo | null {
		const origin = webOrigin(entries()[code]);
		if (!origin || origin === defaultService().syncOrigin) return null;
		// A record lost or damaged still leaves the channel on its own service.
		return readServiceInfo(services()[origin]) ?? readServiceInfo({ sync_origin: origin });
	}

	const isDefault = (service: Pick<ServiceInfo, 'syncOrigin'>) => service.syncOrigin === defaultService().syncOrigin;

	function writeEntry(code: string, origin: string | null): void {
		const next = entries();
		if (origin === null) delete next[code];
		else next[code] = origin;
		tryWriteItem(storage, StorageKeys.channelServices, JSON.stringify(next));
	}

	function remember(service: ServiceInfo): void {
		const next = services();
		next[service.syncOrigin] = storedForm(service);
		tryWriteItem(storage, StorageKeys.services, JSON.stringify(next));
	}

	return {
		defaultService,
		serviceOf: (code) => storedService(code) ?? defaultService(),
		storedService,
		assign(code, service) {
			if (isDefault(service)) {
				if (code in entries()) writeEntry(code, null);
				return;
			}
			remember(service);
			writeEntry(code, service.syncOrigin);
		},
		forget(code) {
			if (code in entries()) writeEntry(code, null);
		},
		setDefault(service, codes) {
			const previous = defaultService();
			if (previous.syncOrigin === service.syncOrigin) {
				tryWriteItem(storage, StorageKeys.defaultService, JSON.stringify(storedForm(service)));
				return;
			}
			const onPrevious = codes.filter((code) => storedService(code) === null);
			const next = entries();
			for (const code of onPrevious) next[code] = previous.syncOrigin;
			for (const [code, origin] of Object.entries(next)) if (origin === service.syncOrigin) delete next[code];
			remember(previous);
			tryWriteItem(storage, StorageKeys.channelServices, JSON.stringify(next));
			tryWriteItem(storage, StorageKeys.defaultService, JSON.stringify(storedForm(service)));
		},
		group(codes) {
			const groups = new Map<string, { service: ServiceInfo; codes: string[] }>();
			const first = defaultService();
			groups.set(first.syncOrigin, { service: first, codes: [] });
			for (const code of codes) {
				const service = storedService(code) ?? first;
				const group = groups.get(service.syncOrigin) ?? { service, codes: [] };
				group.codes.push(code);
				groups.set(service.syncOrigin, group);
			}
			return groups;
		},
		isDefault
	};
}
