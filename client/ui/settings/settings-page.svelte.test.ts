import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { deferred, settle } from '$core/test-support';
import { threeWayMerge } from '$core/settings';
import { normalizeChannelSettings } from '$rules/channel-settings';
import { permissionText, SettingsPageState, type GlobalSettings, type SettingsRuntime } from './settings-page.svelte';

/** Stored global settings with the runtime's merge rule, and a write that can be held or failed. */
function fakeRuntime() {
	const store = {
		value: { theme: 'system', language: 'system', channelDefaults: normalizeChannelSettings({}) } as GlobalSettings,
		writes: [] as GlobalSettings[],
		hold: null as ReturnType<typeof deferred<void>> | null,
		failNext: false,
		picked: null as string | null,
		imported: [] as unknown[],
		saved: [] as { text: string; name: string; type: string }[],
		center: { available: true, capabilities: [] as string[] },
		centerChosen: false
	};
	const runtime = {
		capabilities: {
			launchAtStartup: true,
			notifications: true,
			notificationPermissionRecovery: 'system-settings'
		},
		notifications: { permission: async () => 'granted', requestPermission: async () => 'granted' },
		settings: {
			getGlobal: async () => structuredClone(store.value),
			setGlobal: async (next: GlobalSettings, previous?: GlobalSettings) => {
				const hold = store.hold;
				if (hold) await hold.promise;
				if (store.failNext) {
					store.failNext = false;
					throw new Error('write failed');
				}
				const value = (previous ? threeWayMerge(store.value, previous, next) : next) as GlobalSettings;
				store.value = structuredClone(value);
				store.writes.push(structuredClone(value));
				return structuredClone(value);
			},
			exportBundle: async () => ({ format: 'zorvime-transfer', version: 1, channels: [{}, {}], store: store.value }),
			importBundle: async (document: unknown) => {
				store.imported.push(document);
				return 0;
			}
		},
		platform: {
			notificationCenterStatus: async () => store.center,
			isNotificationCenterChosen: () => store.centerChosen,
			setNotificationCenterChosen: (chosen: boolean) => {
				if (store.failNext) throw new Error('quota');
				store.centerChosen = chosen;
			},
			isLaunchAtStartupEnabled: async () => false,
			setLaunchAtStartupEnabled: async () => undefined,
			previewNotificationSound: async () => undefined,
			saveTextFile: async (text: string, name: string, type: string) => {
				store.saved.push({ text, name, type });
				return true;
			},
			pickTextFile: async () => store.picked
		}
	} as unknown as SettingsRuntime;
	return { store, runtime };
}

let fake: ReturnType<typeof fakeRuntime>;
let page: SettingsPageState;
let errors: ReturnType<typeof vi.spyOn>;

beforeEach(async () => {
	fake = fakeRuntime();
	page = new SettingsPageState({ runtime: fake.runtime, now: () => Date.UTC(2026, 11, 15, 12) });
	await page.load();
	errors = vi.spyOn(console, 'error').mockImplementation(() => undefined);
});
afterEach(() => errors.mockRestore());

describe('the write queue', () => {
	it('keeps both of two quick edits and what another window stored meanwhile', async () => {
		fake.store.hold = deferred<void>();
		const first = page.changeRecord({ mute: true });
		const second = page.changeRecord({ minRingLevel: 2 });
		expect(page.record).toMatchObject({ mute: true, minRingLevel: 2 });
		// Another window switches the theme while the first write waits.
		fake.store.value = { ...fake.store.value, theme: 'dark' };
		fake.store.hold.resolve();
		fake.store.hold = null;
		await Promise.all([first, second]);
		expect(fake.store.value.theme).toBe('dark');
		expect(fake.store.value.channelDefaults).toMatchObject({ mute: true, minRingLevel: 2 });
		expect(page.state?.theme).toBe('dark');
	});

	it('toggled twice quickly stores the final state', async () => {
		void page.changeRecord({ mute: true });
		await page.changeRecord({ mute: false });
		expect(fake.store.value.channelDefaults.mute).toBe(false);
		expect(page.record?.mute).toBe(false);
	});

	it('re-reads the stored values after a failed write and says so', async () => {
		fake.store.failNext = true;
		await page.setTheme('dark');
		expect(page.error).toBe('settings.saveFailed');
		expect(page.state?.theme).toBe('system');
		// The next write starts from what is stored, and goes through.
		await page.setTheme('light');
		expect(page.error).toBeNull();
		expect(fake.store.value.theme).toBe('light');
	});

	it('writes the temporary mute from now', async () => {
		await page.chooseMute(15);
		expect(fake.store.value.channelDefaults.muteUntilMs).toBe(Date.UTC(2026, 11, 15, 12) + 15 * 60_000);
		await page.chooseMute(null);
		expect(fake.store.value.channelDefaults.muteUntilMs).toBeNull();
	});
});

describe('changes stored elsewhere', () => {
	const changed = { type: 'settings-changed', viewId: null } as const;

	it('show at once while the page has nothing of its own on the way', async () => {
		fake.store.value = { ...fake.store.value, theme: 'dark' };
		await page.handleEvent({ type: 'settings-changed', viewId: 'f'.repeat(64) });
		await page.handleEvent({ type: 'channels-changed' });
		expect(page.state?.theme).toBe('system');
		await page.handleEvent(changed);
		expect(page.state?.theme).toBe('dark');
		// The next edit here starts from what was read, so the outside change is kept.
		await page.changeRecord({ mute: true });
		expect(fake.store.value).toMatchObject({ theme: 'dark', channelDefaults: { mute: true } });
	});

	it('wait for a write of the page, whose answer brings both', async () => {
		fake.store.hold = deferred<void>();
		const writing = page.changeRecord({ mute: true });
		fake.store.value = { ...fake.store.value, theme: 'dark' };
		await page.handleEvent(changed);
		// Read now, the stored value would show the page's own edit undone.
		expect(page.record?.mute).toBe(true);
		expect(page.state?.theme).toBe('system');
		fake.store.hold.resolve();
		fake.store.hold = null;
		await writing;
		expect(page.state).toMatchObject({ theme: 'dark', channelDefaults: { mute: true } });
	});

	it('drop a read that an edit here overtook', async () => {
		const read = deferred<void>();
		const getGlobal = fake.runtime.settings.getGlobal;
		fake.runtime.settings.getGlobal = async () => {
			const value = await getGlobal();
			await read.promise;
			return value;
		};
		fake.store.value = { ...fake.store.value, theme: 'dark' };
		const following = page.handleEvent(changed);
		fake.runtime.settings.getGlobal = getGlobal;
		const writing = page.setTheme('light');
		read.resolve();
		await Promise.all([following, writing]);
		expect(page.state?.theme).toBe('light');
	});
});

describe('backup and restore', () => {
	it('waits for a pending write, then saves the bundle under the web export name', async () => {
		fake.store.hold = deferred<void>();
		void page.changeRecord({ alwaysUrgent: true });
		const exporting = page.exportFile();
		await settle();
		expect(fake.store.saved).toEqual([]);
		fake.store.hold.resolve();
		fake.store.hold = null;
		await exporting;
		const [saved] = fake.store.saved;
		expect(saved?.name).toBe('zorvime-web-2026-12-15.json');
		expect(saved?.type).toBe('application/json');
		expect(JSON.parse(saved!.text).store.channelDefaults.alwaysUrgent).toBe(true);
		expect(saved?.text).toContain('\n  "format"');
		expect(page.success).toEqual({ key: 'settings.exportedChannels', count: 2, savedToDownloads: true });
	});

	it('says where the file went only when it is known, and reports a failed save', async () => {
		fake.runtime.platform.saveTextFile = async () => false;
		await page.exportFile();
		expect(page.success).toEqual({ key: 'settings.exportedChannels', count: 2, savedToDownloads: false });
		fake.runtime.platform.saveTextFile = async () => {
			throw new Error('The download failed');
		};
		await page.exportFile();
		expect(page.success).toBeNull();
		expect(page.error).toBe('settings.exportFailed');
		expect(page.transferRunning).toBe(false);
	});

	it.each([
		['a wrong format', JSON.stringify({ format: 'other', version: 1 })],
		['a version 2 file', JSON.stringify({ format: 'zorvime-transfer', version: 2 })],
		['text that is not JSON', '{"format": "zorvime-transfer",']
	])('refuses %s and changes nothing', async (_name, text) => {
		fake.store.picked = text;
		await page.importFile();
		expect(page.error).toBe('settings.importFailed');
		expect(page.success).toBeNull();
		expect(fake.store.imported).toEqual([]);
	});

	it('imports a valid file and counts its channels; a cancelled picker says nothing', async () => {
		fake.store.picked = JSON.stringify({
			format: 'zorvime-transfer',
			version: '1',
			channels: [{ channelCode: 'c'.repeat(32) }]
		});
		await page.importFile();
		expect(fake.store.imported).toHaveLength(1);
		expect(page.success).toEqual({ key: 'settings.importedChannel', count: 1 });
		fake.store.picked = null;
		await page.importFile();
		expect(page.success).toBeNull();
		expect(page.error).toBeNull();
	});

	it('names the services a file would connect to before importing it', async () => {
		const inUse = { syncOrigin: 'https://family.example.org' };
		Object.assign(fake.runtime, { services: { list: async () => [inUse] } });
		const service = (origin: string) => ({ sync_origin: origin });
		fake.store.picked = JSON.stringify({
			format: 'zorvime-transfer',
			version: 1,
			channels: [
				{ channelCode: 'a'.repeat(32), service: service('https://notify.example.org:8443') },
				{ channelCode: 'b'.repeat(32), service: service('https://family.example.org') },
				{ channelCode: 'c'.repeat(32) }
			]
		});
		await page.importFile();
		expect(fake.store.imported).toEqual([]);
		expect(page.pendingImport?.hosts).toEqual(['notify.example.org:8443']);
		page.cancelImport();
		expect(page.pendingImport).toBeNull();
		expect(fake.store.imported).toEqual([]);

		await page.importFile();
		await page.confirmImport();
		expect(fake.store.imported).toHaveLength(1);
		expect(page.success).toEqual({ key: 'settings.importedChannels', count: 3 });
	});
});

describe('launch at login and permission', () => {
	it('keeps the switch disabled while its state cannot be read', async () => {
		fake.runtime.platform.isLaunchAtStartupEnabled = async () => {
			throw new Error('unreadable');
		};
		const other = new SettingsPageState({ runtime: fake.runtime });
		await other.load();
		expect(other.launch.known).toBe(false);
		expect(other.error).toBe('settings.launchAtStartupFailed');
		const set = vi.spyOn(fake.runtime.platform, 'setLaunchAtStartupEnabled');
		await other.setLaunch(true);
		expect(set).not.toHaveBeenCalled();
	});

	it('names the permission state', () => {
		expect(permissionText('granted', 'system-settings')).toBe('settings.permissionGranted');
		expect(permissionText('denied', 'system-settings')).toBe('settings.permissionDeniedNative');
		expect(permissionText('denied', 'browser')).toBe('settings.permissionDeniedBrowser');
		expect(permissionText('unsupported', 'install-app')).toBe('settings.notificationInstallRequired');
		expect(permissionText('granted', 'system-settings', false)).toBe('settings.permissionUnsupported');
	});

	it('stops at a permission that is not granted', async () => {
		page.permission = 'default';
		fake.runtime.notifications.requestPermission = async () => 'denied' as 'granted';
		await page.changeRecord({ disabled: true });
		await page.setNotifications(true);
		expect(page.error).toBe('settings.permissionDeniedNative');
		expect(fake.store.value.channelDefaults.disabled).toBe(true);
	});
});

describe("the desktop's notification center", () => {
	it('is off and cannot be used without a server, whatever was chosen, until a server comes', async () => {
		fake.store.centerChosen = true;
		fake.store.center = { available: false, capabilities: [] };
		await page.readCenter();
		expect(page.center).toMatchObject({ known: true, available: false, chosen: true });
		expect(page.centerOn).toBe(false);
		fake.store.center = { available: true, capabilities: [] };
		await page.readCenter();
		expect(page.centerOn).toBe(true);
	});

	it('stores the choice, and says so when it cannot', () => {
		page.setNotificationCenter(true);
		expect([fake.store.centerChosen, page.centerOn]).toEqual([true, true]);
		fake.store.failNext = true;
		page.setNotificationCenter(false);
		expect([fake.store.centerChosen, page.centerOn, page.error]).toEqual([
			true,
			true,
			'settings.notificationCenterFailed'
		]);
	});
});

describe('choosers', () => {
	it('close in the order language, sound, temporary mute', () => {
		page.muteOpen = true;
		page.soundOpen = true;
		page.languageOpen = true;
		page.closeTopChooser();
		expect([page.languageOpen, page.soundOpen, page.muteOpen]).toEqual([false, true, true]);
		page.closeTopChooser();
		page.closeTopChooser();
		expect(page.closeTopChooser()).toBe(false);
	});
});
