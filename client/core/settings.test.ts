import { beforeEach, describe, expect, it, vi } from 'vitest';
import { createSettings, deepEqual, readTheme, readWebSettings, threeWayMerge, type SettingsModule } from './settings';
import { FakeClock, FakeHost, memoryStorage, settle, type MemoryStorage } from './test-support';

const WEB_KEY = 'zorvi_client_native_transfer_settings';
const LEGACY_KEY = 'zorvi_client_native_web_settings';
const TRUSTED_KEY = 'zorvime_trusted_link_domains_v1';

describe('web settings', () => {
	it('moves the older key to the current one on first read', () => {
		const storage = memoryStorage({ [LEGACY_KEY]: '{"sound":false,"minPriority":"high","extra":1}' });
		const expected = { extra: 1, notifications: true, sound: false, vibration: true, minPriority: 'high' };
		expect(readWebSettings(storage)).toEqual(expected);
		expect(storage.map.has(LEGACY_KEY)).toBe(false);
		expect(JSON.parse(storage.map.get(WEB_KEY)!)).toEqual(expected);
		storage.map.set(WEB_KEY, '{broken');
		expect(readWebSettings(storage)).toEqual({ notifications: true, sound: true, vibration: true, minPriority: 'all' });
	});

	it.each([
		[' dark ', 'dark'],
		['light', 'light'],
		['DARK', 'system'],
		[null, 'system']
	])('reads the stored theme %j as %s', (stored, theme) => {
		const storage = memoryStorage(stored === null ? {} : { zorvime_theme_pref: stored });
		expect(readTheme(storage)).toBe(theme);
	});
});

describe('three-way merge', () => {
	it.each([
		['previous equals next: current wins', { a: 1 }, { a: 2 }, { a: 2 }, { a: 1 }],
		['a changed key lands on current', { a: 1, b: 9 }, { a: 1, b: 2 }, { a: 3, b: 2 }, { a: 3, b: 9 }],
		['a key the page removed is removed', { a: 1, b: 2 }, { a: 1, b: 2 }, { a: 1 }, { a: 1 }],
		[
			'nested objects merge by key',
			{ n: { x: 1, y: 5 } },
			{ n: { x: 1, y: 2 } },
			{ n: { x: 7, y: 2 } },
			{ n: { x: 7, y: 5 } }
		],
		['arrays are replaced whole', { l: [1, 2, 3] }, { l: [1] }, { l: [4] }, { l: [4] }],
		['a non-object anywhere gives next', 'current', { a: 1 }, { a: 2 }, { a: 2 }]
	])('%s', (_name, current, previous, next, expected) => {
		expect(threeWayMerge(current, previous, next)).toEqual(expected);
	});

	it('compares deeply', () => {
		expect(deepEqual({ a: [1, { b: null }] }, { a: [1, { b: null }] })).toBe(true);
		expect(deepEqual({ a: 1 }, { a: 1, b: undefined })).toBe(false);
		expect(deepEqual([1], { 0: 1 })).toBe(false);
	});
});

describe('settings and platform services', () => {
	let storage: MemoryStorage;
	let clock: FakeClock;
	let host: FakeHost;
	let opened: unknown[];
	let module: SettingsModule;
	let prefersDark: boolean;
	let desktop: boolean;
	let page: Window;

	function create(pageUrl = 'https://app.example.test/feed'): SettingsModule {
		const fakeWindow = {
			location: { href: pageUrl },
			document,
			navigator: window.navigator,
			matchMedia: (query: string) => ({ matches: prefersDark && query === '(prefers-color-scheme: dark)' }),
			addEventListener: window.addEventListener.bind(window),
			removeEventListener: window.removeEventListener.bind(window),
			setTimeout: window.setTimeout.bind(window),
			clearTimeout: window.clearTimeout.bind(window),
			open: (...args: unknown[]) => opened.push(args)
		} as unknown as Window;
		page = fakeWindow;
		let uuid = 0;
		return createSettings({
			storage,
			now: clock.now,
			randomUUID: () => `claim-${++uuid}`,
			invoke: host.invoke,
			listen: host.listen,
			desktop,
			window: fakeWindow,
			language: { read: () => 'system', set: () => undefined },
			start: () => undefined,
			locked: (operation) => operation(),
			codeForViewId: async () => 'a'.repeat(32),
			loadChannels: async () => undefined,
			isSubscribed: () => true,
			readChannelSettings: () => undefined,
			writeChannelSettings: () => undefined,
			dropPopups: () => undefined,
			settingsChanged: () => undefined,
			computeRegexHighlights: async () => [],
			linkPreview: async () => null
		});
	}

	beforeEach(() => {
		storage = memoryStorage();
		clock = new FakeClock();
		host = new FakeHost();
		opened = [];
		prefersDark = false;
		desktop = true;
		module = create();
	});

	describe('permission prompt claim', () => {
		const web = () => JSON.parse(storage.map.get(WEB_KEY) ?? '{}') as Record<string, unknown>;

		it('gives the prompt to one page at a time, for 30 s at most', async () => {
			const { settings } = module;
			expect(await settings.claimNotificationPermissionPrompt()).toBeNull();
			module.markPromptPending();
			const first = await settings.claimNotificationPermissionPrompt();
			expect(first).toBe('claim-1');
			expect(web()).toMatchObject({
				permissionPromptClaim: 'claim-1',
				permissionPromptClaimExpiresAtMs: clock.nowMs + 30_000
			});
			clock.advance(29_000);
			expect(await settings.claimNotificationPermissionPrompt()).toBeNull();
			clock.advance(2_000);
			const second = await settings.claimNotificationPermissionPrompt();
			expect(second).toBe('claim-2');

			expect(await settings.completeNotificationPermissionPrompt('claim-1')).toBe(false);
			expect(await settings.completeNotificationPermissionPrompt('claim-2')).toBe(true);
			expect(web()).toMatchObject({ permissionPromptShown: true });
			expect(web()).not.toHaveProperty('permissionPromptPending');
			module.markPromptPending();
			expect(await settings.claimNotificationPermissionPrompt()).toBeNull();
		});

		it('keeps the prompt due when it was aborted or released', async () => {
			const { settings } = module;
			module.markPromptPending();
			const claim = (await settings.claimNotificationPermissionPrompt())!;
			const aborted = new AbortController();
			aborted.abort();
			expect(await settings.completeNotificationPermissionPrompt(claim, aborted.signal)).toBe(false);
			expect(web()).toEqual({
				notifications: true,
				sound: true,
				vibration: true,
				minPriority: 'all',
				permissionPromptPending: true
			});

			const again = (await settings.claimNotificationPermissionPrompt())!;
			await settings.releaseNotificationPermissionPrompt('someone-else');
			expect(web().permissionPromptClaim).toBe(again);
			await settings.releaseNotificationPermissionPrompt(again);
			expect(web()).not.toHaveProperty('permissionPromptClaim');
			expect(await settings.claimNotificationPermissionPrompt()).not.toBeNull();
		});
	});

	describe('trusted links', () => {
		it.each([
			['https://app.example.test/other', true],
			['https://www.app.example.test/x', true],
			['mailto:someone@example.test', true],
			['not a link at all', true],
			['https://elsewhere.test/', false]
		])('%s is trusted without a list: %s', (url, trusted) => {
			expect(module.platform.isLinkTrusted(url)).toBe(trusted);
		});

		it('remembers host names sorted and keeps the 200 smallest', () => {
			const hosts = Array.from({ length: 201 }, (_, i) => `h${String(200 - i).padStart(3, '0')}.test`);
			for (const host of hosts) module.platform.rememberTrustedLink(`https://${host}/page`);
			module.platform.rememberTrustedLink('https://WWW.H000.test/again');
			const stored = JSON.parse(storage.map.get(TRUSTED_KEY)!) as string[];
			expect(stored).toHaveLength(200);
			expect(stored[0]).toBe('h000.test');
			expect(stored.at(-1)).toBe('h199.test');
			expect(module.platform.isLinkTrusted('https://h010.test/x')).toBe(true);
			expect(module.platform.isLinkTrusted('https://h200.test/x')).toBe(false);
			storage.broken = true;
			expect(() => module.platform.rememberTrustedLink('https://new.test/')).not.toThrow();
		});
	});

	describe('opening links', () => {
		it('opens web links through the host and falls back to a new browsing context', async () => {
			host.on('plugin:opener|open_url', () => null);
			await module.platform.openExternal('/relative?q=1');
			expect(host.callsOf('plugin:opener|open_url')).toEqual([{ url: 'https://app.example.test/relative?q=1' }]);
			host.handlers.delete('plugin:opener|open_url');
			await module.platform.download('https://files.example.test/a.zip', 'a.zip');
			expect(opened).toEqual([['https://files.example.test/a.zip', '_blank', 'noopener,noreferrer']]);
		});

		it.each(['javascript:alert(1)', 'file:///etc/passwd', 'mailto:x@example.test'])('refuses %s', async (url) => {
			await expect(module.platform.openExternal(url)).rejects.toThrow('Unsupported link');
			expect(host.calls).toEqual([]);
		});
	});

	describe('saving and picking text files', () => {
		function captureDownloads() {
			const blobs: Blob[] = [];
			const clicked: { download: string; href: string; inDocument: boolean }[] = [];
			vi.spyOn(URL, 'createObjectURL').mockImplementation((blob) => {
				blobs.push(blob as Blob);
				return `blob:test/${blobs.length}`;
			});
			vi.spyOn(URL, 'revokeObjectURL').mockImplementation(() => undefined);
			vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (this: HTMLAnchorElement) {
				clicked.push({ download: this.download, href: this.href, inDocument: this.isConnected });
			});
			return { blobs, clicked };
		}

		it('on the desktop answers true once the host reports the file saved, and only for its own name', async () => {
			const { blobs, clicked } = captureDownloads();
			const saving = module.platform.saveTextFile('{"a": 1}', 'zorvime-web-2026-12-16.json', 'application/json');
			await vi.waitFor(() => expect(clicked).toHaveLength(1));
			expect(clicked[0]).toEqual({ download: 'zorvime-web-2026-12-16.json', href: 'blob:test/1', inDocument: true });
			expect(blobs[0]?.type).toBe('application/json');
			expect(await blobs[0]?.text()).toBe('{"a": 1}');
			let answered = false;
			void saving.then(() => (answered = true));
			host.emit('zorvime:download-finished', { fileName: 'other.json', savedAs: 'other.json' });
			await Promise.resolve();
			expect(answered).toBe(false);
			host.emit('zorvime:download-finished', {
				fileName: 'zorvime-web-2026-12-16.json',
				savedAs: 'zorvime-web-2026-12-16 (1).json'
			});
			expect(await saving).toBe(true);
			expect(host.listeners.get('zorvime:download-finished')?.size).toBe(0);
		});

		it('fails when the host could not save it, and off the desktop answers false without waiting', async () => {
			const { clicked } = captureDownloads();
			const saving = module.platform.saveTextFile('x', 'backup.json', 'application/json');
			await vi.waitFor(() => expect(clicked).toHaveLength(1));
			host.emit('zorvime:download-finished', { fileName: 'backup.json', savedAs: null });
			await expect(saving).rejects.toThrow('The download failed');

			desktop = false;
			module = create();
			expect(await module.platform.saveTextFile('x', 'backup.json', 'application/json')).toBe(false);
			expect(clicked).toHaveLength(2);
		});

		it('picks through a file input in the document, and gives null when focus returns without a choice', async () => {
			const inputs = () => [...document.querySelectorAll<HTMLInputElement>('input[type=file]')];
			const picking = module.platform.pickTextFile('application/json,.json');
			const [input] = inputs();
			expect(input?.accept).toBe('application/json,.json');
			Object.defineProperty(input, 'files', { value: [new File(['{"format": 1}'], 'backup.json')] });
			input!.dispatchEvent(new Event('change'));
			expect(await picking).toBe('{"format": 1}');
			expect(inputs()).toEqual([]);

			const cancelled = module.platform.pickTextFile('application/json,.json');
			expect(inputs()).toHaveLength(1);
			window.dispatchEvent(new Event('focus'));
			expect(await cancelled).toBeNull();
			expect(inputs()).toEqual([]);
		});
	});

	it('applies the theme to the document root, following the platform for "system"', () => {
		module.platform.setTheme('dark');
		expect(document.documentElement.classList.contains('dark')).toBe(true);
		module.platform.setTheme('system');
		expect(document.documentElement.classList.contains('dark')).toBe(false);
		prefersDark = true;
		module.platform.setTheme('system');
		expect(document.documentElement.classList.contains('dark')).toBe(true);
		expect(storage.map.get('zorvime_theme_pref')).toBe('system');
		storage.broken = true;
		expect(() => module.platform.setTheme('light')).toThrow();
	});

	it('passes safe-area events on with every side a finite number not below 0', () => {
		const seen: unknown[] = [];
		const stop = module.platform.subscribeSafeAreaInsets((insets) => seen.push(insets));
		window.dispatchEvent(
			new CustomEvent('zorvime:safe-area', { detail: { top: 4, right: -1, bottom: 'x', left: Infinity } })
		);
		stop();
		window.dispatchEvent(new CustomEvent('zorvime:safe-area', { detail: { top: 9 } }));
		expect(seen).toEqual([{ top: 4, right: 0, bottom: 0, left: 0 }]);
	});

	it('keeps the close handler as a page global until it is given back', () => {
		const handler = vi.fn();
		const release = module.platform.registerCloseHandler(handler);
		page.__zorvime_closeTopModal?.();
		expect(handler).toHaveBeenCalledOnce();
		release();
		expect(page.__zorvime_closeTopModal).toBeUndefined();
	});

	it('follows the host’s refused closes, telling those kept open for want of a tray', async () => {
		const seen: unknown[] = [];
		const stop = module.platform.followWindowClose((request) => seen.push(request));
		await settle();
		host.emit('zorvime:window-close-requested', null);
		host.emit('zorvime:window-close-requested', { trayHost: false });
		stop();
		host.emit('zorvime:window-close-requested', { trayHost: false });
		expect(seen).toEqual([{ trayHost: true }, { trayHost: false }]);
	});

	it('tells that Zorvi keeps running once for good, and hides the window through the host', async () => {
		host.on('windows_hide_main_window', () => null);
		expect([module.platform.claimKeepsRunningNotice(), module.platform.claimKeepsRunningNotice()]).toEqual([
			true,
			false
		]);
		expect(create().platform.claimKeepsRunningNotice()).toBe(false);
		await module.platform.hideMainWindow();
		expect(host.callsOf('windows_hide_main_window')).toHaveLength(1);
	});

	it('switches launch at login through the host, and refuses off the desktop', async () => {
		host.on('plugin:autostart|enable', () => null).on('plugin:autostart|is_enabled', () => true);
		await module.platform.setLaunchAtStartupEnabled(true);
		expect(await module.platform.isLaunchAtStartupEnabled()).toBe(true);
		desktop = false;
		await expect(create().platform.setLaunchAtStartupEnabled(false)).rejects.toThrow(
			'Launch at startup is unsupported'
		);
	});
});
