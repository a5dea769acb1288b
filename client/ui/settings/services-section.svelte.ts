// Settings → Services: the default service (changed only after the address
// answers as a service), and every service in use with its channels count and
// live state; a service other than the default is removed with its channels
// after a confirmation that names how many.

import { ServiceCheckError, type ClientRuntime, type ServiceProblem, type ServiceSummary } from '$core/runtime';
import { reportFailure, type MessageKey } from '$i18n';

const PROBLEM_KEYS: Record<ServiceProblem, MessageKey> = {
	address: 'services.errorAddress',
	unreachable: 'services.errorUnreachable',
	certificate: 'services.errorCertificate',
	'not-service': 'services.errorNotService'
};

export interface ServiceNotice {
	key: MessageKey;
	values: Record<string, string | number>;
}

export class ServicesSectionState {
	services = $state<ServiceSummary[]>([]);
	editing = $state(false);
	address = $state('');
	checking = $state(false);
	/** A catalog key. */
	error = $state<MessageKey | null>(null);
	notice = $state<ServiceNotice | null>(null);
	/** The sync origin of the service whose removal waits for a confirmation. */
	confirming = $state<string | null>(null);
	removing = $state(false);

	#runtime: Pick<ClientRuntime, 'services'>;
	#loads = 0;

	constructor(runtime: Pick<ClientRuntime, 'services'>) {
		this.#runtime = runtime;
	}

	get defaultService(): ServiceSummary | null {
		return this.services.find((service) => service.isDefault) ?? null;
	}

	get others(): ServiceSummary[] {
		return this.services.filter((service) => !service.isDefault);
	}

	/** Reloads the list; an older load that ends later does not overwrite a newer one. */
	async load(): Promise<void> {
		const mine = ++this.#loads;
		try {
			const services = await this.#runtime.services.list();
			if (mine === this.#loads) this.services = services;
		} catch (error) {
			reportFailure(error, 'services.errorUnreachable', 'Could not list services');
		}
	}

	follow(): () => void {
		return this.#runtime.services.subscribe(() => void this.load());
	}

	startEditing(): void {
		this.editing = true;
		this.address = '';
		this.error = null;
		this.notice = null;
	}

	cancelEditing(): void {
		if (this.checking) return;
		this.editing = false;
		this.error = null;
	}

	/** Checks the address first; a failed check shows its own message and changes nothing. */
	async save(): Promise<void> {
		if (this.checking) return;
		this.checking = true;
		this.error = null;
		this.notice = null;
		try {
			const service = await this.#runtime.services.setDefault(this.address);
			this.editing = false;
			this.notice = { key: 'services.saved', values: { host: service.host } };
		} catch (error) {
			this.error =
				error instanceof ServiceCheckError
					? PROBLEM_KEYS[error.problem]
					: reportFailure(error, 'services.errorUnreachable', 'Could not change the default service');
		} finally {
			this.checking = false;
		}
		await this.load();
	}

	askRemove(origin: string): void {
		this.confirming = origin;
		this.notice = null;
	}

	async remove(service: ServiceSummary): Promise<void> {
		if (this.removing) return;
		this.removing = true;
		try {
			await this.#runtime.services.remove(service.syncOrigin);
			this.notice = { key: 'services.removed', values: { host: service.host } };
		} catch (error) {
			reportFailure(error, 'channel.unsubscribeFailed', 'Could not remove the service');
		} finally {
			this.removing = false;
			this.confirming = null;
		}
		await this.load();
	}
}

/** The catalog key and values of a service's live state. */
export function stateText(service: ServiceSummary): ServiceNotice {
	if (service.state === 'connected') return { key: 'services.connected', values: {} };
	if (service.state === 'connecting') return { key: 'services.connecting', values: {} };
	if (service.state === 'reconnecting') {
		return service.closeReason
			? { key: 'services.reconnectingWhy', values: { reason: service.closeReason } }
			: { key: 'services.reconnectingNoAnswer', values: {} };
	}
	return { key: 'services.notConnected', values: {} };
}

export function channelsText(count: number): ServiceNotice {
	return count === 1 ? { key: 'services.oneChannel', values: {} } : { key: 'services.channels', values: { count } };
}
