// One live connection per service in use. The default service's connection
// lives as long as the runtime (as when there was only one service); another
// service's is opened when its first channel comes and closed with its last.
// Another service's connection asks for a catch-up of that service's
// channels each time it comes up, so what was published while it was away
// (or before the program could first reach it) lands in the history without
// popping up: such a drop is no network change the page hears of. The
// default service keeps its catch-ups on the page's own signals (back
// online, back in use, the refresh button) as before.

import { createEmitter, type Unsubscribe } from './observable';
import {
	createRealtimeConnection,
	type ConnectionDebug,
	type ConnectionStatus,
	type RealtimeConnection,
	type RealtimeDeps,
	type RealtimeHandler
} from './realtime';
import type { ServiceInfo } from './services';

export interface ServiceConnection {
	service: ServiceInfo;
	status: ConnectionStatus;
}

export interface RealtimeHub {
	/** Starts every connection; gives what stops them. */
	start(handler: RealtimeHandler): () => void;
	/** Each service's channels; services left out lose their connection (the default keeps its own). */
	setSubscription(groups: ReadonlyMap<string, { service: ServiceInfo; codes: string[] }>): void;
	/** Every open connection's state, by the sync origin of its service. */
	connections(): Map<string, ServiceConnection>;
	/** Any connection's state changed. */
	subscribe(listener: () => void): Unsubscribe;
	/** The default service's connection, for the connection-debug panel. */
	readonly debug: ConnectionDebug;
	readonly endpoint: string;
}

export interface RealtimeHubDeps extends Omit<RealtimeDeps, 'wsOrigin'> {
	defaultService(): ServiceInfo;
	/** The connection of a service other than the default came up. */
	connected(service: ServiceInfo): void;
	log: (message: string, error: unknown) => void;
}

interface Entry {
	service: ServiceInfo;
	connection: RealtimeConnection;
	stop: () => void;
}

export function createRealtimeHub(deps: RealtimeHubDeps): RealtimeHub {
	const entries = new Map<string, Entry>();
	const changes = createEmitter<void>((error) => deps.log('Connection listener failed', error));
	let handler: RealtimeHandler | null = null;

	function open(service: ServiceInfo): Entry {
		const existing = entries.get(service.syncOrigin);
		if (existing && existing.service.wsOrigin === service.wsOrigin) return existing;
		existing?.stop();
		const connection = createRealtimeConnection({ ...deps, wsOrigin: service.wsOrigin });
		let connected = false;
		// Only what the services' view shows: counters and message times change
		// with every message and every channel reload, and the view reloads the
		// channels.
		let shown = '';
		const unfollow = connection.debug.subscribe((status) => {
			const now = status.status === 'connected';
			const home = deps.defaultService().syncOrigin === service.syncOrigin;
			if (now && !connected && !home) deps.connected(service);
			connected = now;
			const next = JSON.stringify([status.status, status.lastCloseReason, status.retryAtMs]);
			if (next === shown) return;
			shown = next;
			changes.emit();
		});
		const entry: Entry = {
			service,
			connection,
			stop: () => {
				unfollow();
				connection.stop();
			}
		};
		entries.set(service.syncOrigin, entry);
		if (handler) connection.start(handler);
		changes.emit();
		return entry;
	}

	function close(origin: string): void {
		const entry = entries.get(origin);
		if (!entry) return;
		entries.delete(origin);
		entry.stop();
		changes.emit();
	}

	const primary = () => open(deps.defaultService()).connection;
	const first = primary();

	const debug: ConnectionDebug = {
		snapshot: () => primary().debug.snapshot(),
		subscribe(listener) {
			let current = primary();
			let unfollow = current.debug.subscribe(listener);
			const stop = changes.subscribe(() => {
				const next = primary();
				if (next === current) return;
				unfollow();
				current = next;
				unfollow = current.debug.subscribe(listener);
			});
			return () => {
				stop();
				unfollow();
			};
		},
		setEnabled(enabled) {
			for (const entry of entries.values()) entry.connection.debug.setEnabled(enabled);
		}
	};

	return {
		endpoint: first.endpoint,
		start(next) {
			handler = next;
			for (const entry of entries.values()) entry.connection.start(next);
			return () => {
				handler = null;
				for (const entry of entries.values()) entry.connection.stop();
			};
		},
		setSubscription(groups) {
			const home = deps.defaultService();
			primary().setSubscription(groups.get(home.syncOrigin)?.codes ?? []);
			for (const [origin, group] of groups) {
				if (origin === home.syncOrigin) continue;
				if (group.codes.length === 0) close(origin);
				else open(group.service).connection.setSubscription(group.codes);
			}
			for (const origin of [...entries.keys()]) {
				if (origin !== home.syncOrigin && !groups.get(origin)?.codes.length) close(origin);
			}
		},
		connections() {
			const states = new Map<string, ServiceConnection>();
			for (const [origin, entry] of entries) {
				states.set(origin, { service: entry.service, status: entry.connection.debug.snapshot() });
			}
			return states;
		},
		subscribe: (listener) => changes.subscribe(() => listener()),
		debug
	};
}
