// The services as the Settings page shows them: the default one and every
// one in use, with their channels count and live state; changing the default
// after checking it, and removing a service together with its channels.

import type { ChannelDirectory } from './history';
import type { MutationLock } from './lock';
import type { Unsubscribe } from './observable';
import type { ConnectionState } from './realtime';
import type { RealtimeHub } from './realtime-hub';
import type { RuntimeEvent } from './runtime-events';
import {
	isUnencrypted,
	serviceHost,
	ServiceCheckError,
	webOrigin,
	type ServiceInfo,
	type ServiceRegistry
} from './services';

export interface ServiceSummary {
	syncOrigin: string;
	host: string;
	isDefault: boolean;
	channelCount: number;
	/** `stopped` when no connection is open (a service with no channels). */
	state: ConnectionState;
	/** The reason the service gave when it closed the connection; null when it gave none (or is just gone). */
	closeReason: string | null;
	retryAtMs: number | null;
	unencrypted: boolean;
}

export interface ServiceDirectoryService {
	list(): Promise<ServiceSummary[]>;
	/** Any service's connection state changed. */
	subscribe(listener: () => void): Unsubscribe;
	/**
	 * Checks the address against its discovery endpoint, then makes it the
	 * default service; fails with a ServiceCheckError and changes nothing.
	 */
	setDefault(address: string): Promise<ServiceSummary>;
	/** Unsubscribes every channel of a service other than the default; gives how many. */
	remove(syncOrigin: string): Promise<number>;
}

export interface ServiceDirectoryDeps {
	locked: MutationLock;
	directory: Pick<ChannelDirectory, 'load' | 'subscribedCodes'>;
	services: ServiceRegistry;
	realtime: Pick<RealtimeHub, 'connections' | 'subscribe'>;
	discover(origin: string): Promise<ServiceInfo>;
	unsubscribe(code: string): Promise<void>;
	refreshRealtimeSubscription(): void;
	emit(event: RuntimeEvent): void;
}

/** What a person typed as a service address: a web origin, `https:` when no scheme is given. */
export function serviceAddress(text: string): string | null {
	const trimmed = text.trim();
	if (!trimmed || /\s/.test(trimmed)) return null;
	return webOrigin(/^[a-z][a-z0-9+.-]*:\/\//i.test(trimmed) ? trimmed : `https://${trimmed}`);
}

export function createServiceDirectory(deps: ServiceDirectoryDeps): ServiceDirectoryService {
	const { services } = deps;

	function summarize(service: ServiceInfo, channelCount: number): ServiceSummary {
		const status = deps.realtime.connections().get(service.syncOrigin)?.status;
		// A try after a drop is still reconnecting to the person, however long the try takes.
		const retrying = status?.status === 'connecting' && status.reconnectAttempt > 0;
		const state = retrying ? 'reconnecting' : (status?.status ?? 'stopped');
		return {
			syncOrigin: service.syncOrigin,
			host: serviceHost(service),
			isDefault: services.isDefault(service),
			channelCount,
			state,
			closeReason: state === 'connected' ? null : (status?.lastCloseReason ?? null),
			retryAtMs: status?.retryAtMs ?? null,
			unencrypted: isUnencrypted(service)
		};
	}

	async function list(): Promise<ServiceSummary[]> {
		await deps.directory.load();
		const groups = services.group(deps.directory.subscribedCodes());
		return [...groups.values()].map((group) => summarize(group.service, group.codes.length));
	}

	return {
		list,
		subscribe: (listener) => deps.realtime.subscribe(listener),
		async setDefault(address) {
			const origin = serviceAddress(address);
			if (!origin) throw new ServiceCheckError('address');
			const service = await deps.discover(origin);
			const count = await deps.locked(async () => {
				await deps.directory.load();
				const codes = deps.directory.subscribedCodes();
				services.setDefault(service, codes);
				deps.refreshRealtimeSubscription();
				return services.group(codes).get(service.syncOrigin)?.codes.length ?? 0;
			});
			deps.emit({ type: 'channels-changed' });
			return summarize(service, count);
		},
		async remove(syncOrigin) {
			await deps.directory.load();
			const group = services.group(deps.directory.subscribedCodes()).get(syncOrigin);
			if (!group || services.isDefault(group.service)) return 0;
			for (const code of group.codes) await deps.unsubscribe(code);
			return group.codes.length;
		}
	};
}
