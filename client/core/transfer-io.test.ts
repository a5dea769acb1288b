import { beforeEach, describe, expect, it } from 'vitest';
import { computeViewId } from './identity';
import { createRuntimeHarness, type RuntimeHarness } from './runtime.fixture';
import { code } from './test-support';

const A = code('a');
const B = code('b');
const C = code('c');
const WEB_KEY = 'zorvi_client_native_transfer_settings';

describe('transfer bundle', () => {
	let source: RuntimeHarness;

	beforeEach(async () => {
		source = createRuntimeHarness();
		source.store.channels = [A, B];
		source.store.titles.set(B, 'Host title');
		source.store.styles.set(B, { icon: 'cloud', accent: null });
		await source.ready();
	});

	it('gives back the same channels, names, favourites, styles and settings on another device', async () => {
		const viewA = await computeViewId(A);
		await source.runtime.channels.updateMeta(viewA, { title: 'Mine', icon: 'bolt', accent: 'rose' });
		await source.runtime.channels.setFavorite(viewA, true);
		const settingsA = { ...(await source.runtime.settings.getChannel(viewA)), mute: true, keywordsInclude: ['deploy'] };
		await source.runtime.settings.setChannel(viewA, settingsA);
		const global = await source.runtime.settings.getGlobal();
		await source.runtime.settings.setGlobal({ ...global, theme: 'dark', language: 'ko' });

		const exported = await source.runtime.settings.exportBundle();
		expect(exported).toMatchObject({
			format: 'zorvime-transfer',
			version: 1,
			source: 'app',
			themePref: 'dark',
			languagePref: 'ko'
		});
		expect(exported.channels.map((c) => [c.channelCode, c.title, c.pinned, c.style])).toEqual([
			[A, 'Mine', true, { icon: 'bolt', accent: 'rose' }],
			[B, 'Host title', false, { icon: 'cloud', accent: null }]
		]);

		const target = createRuntimeHarness();
		await target.ready();
		const text = JSON.stringify(exported, null, 2);
		expect(await target.runtime.settings.importBundle(JSON.parse(text))).toBe(2);
		expect(target.store.channels).toEqual([A, B]);
		expect(target.store.favorites).toEqual(new Set([A]));
		const again = await target.runtime.settings.exportBundle();
		expect(again.channels).toEqual(exported.channels);
		expect(again.globalSettings).toEqual(exported.globalSettings);
		expect(again.themePref).toBe('dark');
		expect(target.storage.map.get(`zorvi_client_subscribed_at::${A}`)).toBe(String(target.clock.nowMs));
		expect(target.events.map((e) => e.type)).toEqual(
			expect.arrayContaining(['settings-changed', 'subscription-added', 'channels-changed'])
		);
		expect(target.service.batches).toHaveLength(1);
	});

	it("keeps this device's prompt state and turns a switched-off file into a disabled global record", async () => {
		source.storage.map.set(WEB_KEY, JSON.stringify({ permissionPromptShown: true }));
		await source.runtime.settings.importBundle({
			format: 'zorvime-transfer',
			version: '1',
			source: 'web',
			generalSettings: { mute: true },
			browserSettings: { notifications: false, permissionPromptPending: true, sound: false },
			channels: [
				{ code: `${C.slice(0, 8)}-${C.slice(8).toUpperCase()}`, favorite: true },
				{ code: C, title: 'second' },
				{ code: 'abc' }
			]
		});
		const web = JSON.parse(source.storage.map.get(WEB_KEY)!) as Record<string, unknown>;
		expect(web).toEqual({
			notifications: false,
			sound: false,
			vibration: true,
			minPriority: 'all',
			permissionPromptShown: true
		});
		const global = await source.runtime.settings.getGlobal();
		expect(global.channelDefaults).toMatchObject({ disabled: true, mute: true });
		expect(source.store.channels).toEqual([A, B, C]);
		expect(source.host.callsOf('channels_subscribe')).toEqual([{ channelCode: C, title: null }]);
		expect(source.store.favorites).toEqual(new Set([C]));
	});

	it('changes nothing for an unsupported file and leaves channels absent from the file alone', async () => {
		const before = new Map(source.storage.map);
		await expect(source.runtime.settings.importBundle({ format: 'zorvime-transfer', version: 2 })).rejects.toThrow(
			'Unsupported transfer file'
		);
		expect(source.storage.map).toEqual(before);

		source.storage.map.set(`zorvime_channel_title::${B}`, 'Keep me');
		await source.runtime.settings.importBundle({
			format: 'zorvime-transfer',
			version: 1,
			channels: [{ channelCode: A, title: 'New' }]
		});
		expect(source.storage.map.get(`zorvime_channel_title::${B}`)).toBe('Keep me');
		expect(source.storage.map.get(`zorvime_channel_title::${A}`)).toBe('New');
		expect(source.host.callsOf('channels_unsubscribe')).toEqual([]);
	});

	it('stops at a channel the host refuses and keeps what was applied before it', async () => {
		source.host.on('channels_subscribe', (args) => {
			if (args.channelCode === C) throw new Error('No space left on device');
			return [];
		});
		const D = code('d');
		await expect(
			source.runtime.settings.importBundle({
				format: 'zorvime-transfer',
				version: 1,
				channels: [{ channelCode: A, title: 'Applied' }, { channelCode: C }, { channelCode: D }]
			})
		).rejects.toThrow('No space left on device');
		expect(source.storage.map.get(`zorvime_channel_title::${A}`)).toBe('Applied');
		expect(source.host.callsOf('channels_subscribe')).toEqual([{ channelCode: C, title: null }]);
		// The lock is free again.
		await source.runtime.channels.setFavorite(await computeViewId(A), true);
	});

	it('carries the service of each channel not on the default one; an older file lands on the default', async () => {
		source.storage.setItem('zorvi.channelServices', JSON.stringify({ [B]: 'https://notify.example.org' }));
		source.storage.setItem(
			'zorvi.services',
			JSON.stringify({
				'https://notify.example.org': {
					sync_origin: 'https://notify.example.org',
					realtime_origin: 'wss://notify.example.org',
					publish_domain: 'notify.example.org'
				}
			})
		);
		const exported = await source.runtime.settings.exportBundle();
		expect(exported.channels.map((c) => [c.channelCode, c.service ?? null])).toEqual([
			[A, null],
			[
				B,
				{
					sync_origin: 'https://notify.example.org',
					realtime_origin: 'wss://notify.example.org',
					publish_domain: 'notify.example.org'
				}
			]
		]);

		const target = createRuntimeHarness();
		await target.ready();
		const older = { ...exported, channels: [...exported.channels, { channelCode: C, service: 42 }] };
		await target.runtime.settings.importBundle(JSON.parse(JSON.stringify(older)));
		expect(JSON.parse(target.storage.getItem('zorvi.channelServices')!)).toEqual({ [B]: 'https://notify.example.org' });
		const hosts = (await target.runtime.channels.list()).map((c) => [c.channelCode, c.serviceHost]);
		expect(hosts).toEqual([
			[A, null],
			[B, 'notify.example.org'],
			[C, null]
		]);
	});
});
