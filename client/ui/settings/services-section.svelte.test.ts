import { describe, expect, it } from 'vitest';
import { ServiceCheckError, type ClientRuntime, type ServiceSummary } from '$core/runtime';
import { ServicesSectionState, stateText } from './services-section.svelte';

const HOME: ServiceSummary = {
	syncOrigin: 'http://127.0.0.1:8470',
	host: '127.0.0.1:8470',
	isDefault: true,
	channelCount: 2,
	state: 'connected',
	closeReason: null,
	retryAtMs: null,
	unencrypted: false
};
const OTHER: ServiceSummary = {
	...HOME,
	syncOrigin: 'https://notify.test:8443',
	host: 'notify.test:8443',
	isDefault: false
};

function fakeServices(setDefault: (address: string) => Promise<ServiceSummary>) {
	const calls = { removed: [] as string[] };
	const services: ClientRuntime['services'] = {
		list: async () => [HOME, OTHER],
		subscribe: () => () => undefined,
		setDefault,
		async remove(origin) {
			calls.removed.push(origin);
			return 2;
		}
	};
	return { runtime: { services }, calls };
}

describe('Settings → Services', () => {
	it.each([
		['address', 'services.errorAddress'],
		['unreachable', 'services.errorUnreachable'],
		['certificate', 'services.errorCertificate'],
		['not-service', 'services.errorNotService']
	] as const)('a failed check (%s) shows its own message and keeps the form open', async (problem, key) => {
		const { runtime } = fakeServices(async () => {
			throw new ServiceCheckError(problem);
		});
		const section = new ServicesSectionState(runtime);
		await section.load();
		section.startEditing();
		section.address = 'somewhere';
		await section.save();
		expect(section.error).toBe(key);
		expect(section.editing).toBe(true);
		expect(section.notice).toBeNull();
		expect(section.defaultService?.host).toBe('127.0.0.1:8470');
	});

	it('a passed check closes the form and names the new default', async () => {
		const { runtime } = fakeServices(async () => ({ ...OTHER, isDefault: true }));
		const section = new ServicesSectionState(runtime);
		section.startEditing();
		section.address = 'notify.test:8443';
		await section.save();
		expect([section.editing, section.error, section.notice]).toEqual([
			false,
			null,
			{ key: 'services.saved', values: { host: 'notify.test:8443' } }
		]);
	});

	it('removes a service only once confirmed, and tells why a connection is down', async () => {
		const { runtime, calls } = fakeServices(async () => HOME);
		const section = new ServicesSectionState(runtime);
		await section.load();
		expect(section.others.map((service) => service.host)).toEqual(['notify.test:8443']);
		section.askRemove(OTHER.syncOrigin);
		expect(calls.removed).toEqual([]);
		await section.remove(OTHER);
		expect([calls.removed, section.confirming]).toEqual([[OTHER.syncOrigin], null]);
		expect(stateText({ ...OTHER, state: 'reconnecting' }).key).toBe('services.reconnectingNoAnswer');
		expect(stateText({ ...OTHER, state: 'reconnecting', closeReason: 'going away' })).toEqual({
			key: 'services.reconnectingWhy',
			values: { reason: 'going away' }
		});
	});
});
