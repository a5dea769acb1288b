import { afterEach, describe, expect, it } from 'vitest';
import { invoke, isDesktop, listen, type HostBridge, type HostEventMessage } from './host';

describe('host bridge access', () => {
	afterEach(() => {
		delete window.__zorvi;
	});

	it('works only where the host injected its bridge', async () => {
		expect(isDesktop()).toBe(false);
		await expect(invoke('channels_list')).rejects.toThrow('Host bridge is not available');
		await expect(listen('zorvime:windows-popup-ready', () => undefined)).rejects.toThrow(
			'Host bridge is not available'
		);
	});

	it('passes calls through and hands each handler the event payload only', async () => {
		const handlers = new Map<string, (message: HostEventMessage) => void>();
		const unlistened: string[] = [];
		const bridge: HostBridge = {
			label: 'main',
			invoke: async (cmd, args) => {
				if (cmd === 'channels_subscribe') throw new Error('channel_code is empty');
				return { cmd, args };
			},
			listen: async (event, handler) => {
				handlers.set(event, handler);
				return async () => {
					unlistened.push(event);
					throw new Error('host gone');
				};
			},
			dispatch: () => undefined
		};
		window.__zorvi = bridge;
		expect(isDesktop()).toBe(true);
		expect(await invoke('channels_list')).toEqual({ cmd: 'channels_list', args: {} });
		await expect(invoke('channels_subscribe', { channelCode: '' })).rejects.toThrow('channel_code is empty');

		const payloads: unknown[] = [];
		const stop = await listen('zorvime:windows-popup-open', (payload) => payloads.push(payload));
		handlers.get('zorvime:windows-popup-open')!({
			event: 'zorvime:windows-popup-open',
			id: 7,
			payload: { popupId: 'p' }
		});
		expect(payloads).toEqual([{ popupId: 'p' }]);
		stop();
		await Promise.resolve();
		expect(unlistened).toEqual(['zorvime:windows-popup-open']);
	});
});
