import { afterEach, describe, expect, it, vi } from 'vitest';
import { flushSync } from 'svelte';
import { get } from 'svelte/store';
import type { KeyValueStorage } from '$storage';
import {
	applyLanguagePreference,
	initLanguage,
	LanguageController,
	languageEvent,
	platformLanguageTags,
	resolveSystemLanguage,
	setLanguagePreference,
	translate,
	translator,
	type PlatformLanguages
} from './language.svelte';
import { reportFailure } from './failure';

const preferenceKey = 'zorvime_language_pref';

class MemoryStorage implements KeyValueStorage {
	readonly items = new Map<string, string>();
	constructor(
		stored: string | null,
		private readonly failing = false
	) {
		if (stored !== null) this.items.set(preferenceKey, stored);
	}
	getItem(key: string): string | null {
		if (this.failing) throw new Error('storage refused');
		return this.items.get(key) ?? null;
	}
	setItem(key: string, value: string): void {
		if (this.failing) throw new Error('quota exceeded');
		this.items.set(key, value);
	}
	removeItem(key: string): void {
		this.items.delete(key);
	}
}

function setup(options: { stored?: string | null; failingStorage?: boolean; platform?: PlatformLanguages | null }) {
	const storage = new MemoryStorage(options.stored ?? null, options.failingStorage);
	const root = { lang: '' };
	const target = new EventTarget();
	const events: unknown[] = [];
	const controller = new LanguageController({
		storage: () => storage,
		platform: () => options.platform ?? { languages: ['en-US'] },
		documentElement: () => root,
		window: () => target
	});
	target.addEventListener(languageEvent, (event) => {
		// The event follows the change: listeners already see the new language.
		events.push([(event as CustomEvent<unknown>).detail, controller.language]);
	});
	return { controller, storage, root, events };
}

describe('system language', () => {
	const cases: ReadonlyArray<readonly [tags: readonly string[], expected: string]> = [
		[['ko-KR', 'en-US'], 'ko'],
		[['fr-FR', 'de'], 'en'],
		[['KO_kr'], 'ko'],
		[['fr-FR', ' ko '], 'ko'],
		[['en-GB', 'ko-KR'], 'en'],
		[['kor', 'korean'], 'en'],
		[['', '-ko'], 'en'],
		[[], 'en']
	];
	for (const [tags, expected] of cases) {
		it(`${JSON.stringify(tags)} gives ${expected}`, () => {
			expect(resolveSystemLanguage(tags)).toBe(expected);
		});
	}

	const platforms: ReadonlyArray<readonly [PlatformLanguages | null, readonly string[]]> = [
		[{ languages: ['ko-KR', 'en'], language: 'fr' }, ['ko-KR', 'en']],
		[{ languages: [], language: 'ko' }, ['ko']],
		[{ language: 'ko' }, ['ko']],
		[{ languages: [], language: '' }, []],
		[null, []]
	];
	for (const [platform, expected] of platforms) {
		it(`reads ${JSON.stringify(platform)} as ${JSON.stringify(expected)}`, () => {
			expect(platformLanguageTags(platform)).toEqual(expected);
		});
	}
});

describe('language preference', () => {
	const stored: ReadonlyArray<readonly [value: string | null, expected: string]> = [
		['en', 'en'],
		['ko', 'ko'],
		['system', 'system'],
		['de', 'system'],
		['KO', 'system'],
		[' ko', 'system'],
		['', 'system'],
		[null, 'system']
	];
	for (const [value, expected] of stored) {
		it(`a stored ${JSON.stringify(value)} reads as ${expected}`, () => {
			expect(setup({ stored: value }).controller.readPreference()).toBe(expected);
		});
	}

	it('a failing storage reads as system', () => {
		expect(setup({ stored: 'ko', failingStorage: true }).controller.readPreference()).toBe('system');
	});

	const starts: ReadonlyArray<readonly [stored: string | null, platform: readonly string[], language: string]> = [
		['system', ['ko-KR', 'en-US'], 'ko'],
		[null, ['fr-FR', 'de'], 'en'],
		['de', ['KO_kr'], 'ko'],
		['en', ['ko-KR'], 'en'],
		['ko', ['en-US'], 'ko']
	];
	for (const [value, platform, language] of starts) {
		it(`starting with ${JSON.stringify(value)} on ${platform.join(', ')} uses ${language}`, () => {
			const { controller, root } = setup({ stored: value, platform: { languages: platform } });
			controller.initLanguage();
			expect([controller.language, get(controller.activeLanguage), root.lang]).toEqual([language, language, language]);
		});
	}

	const changes: ReadonlyArray<readonly [requested: string, storedAs: string, language: string]> = [
		['en', 'en', 'en'],
		['ko', 'ko', 'ko'],
		['system', 'system', 'ko'],
		['de', 'system', 'ko'],
		['', 'system', 'ko']
	];
	for (const [requested, storedAs, language] of changes) {
		it(`setting ${JSON.stringify(requested)} stores ${storedAs} and uses ${language}`, () => {
			const { controller, storage, root, events } = setup({
				stored: 'en',
				platform: { languages: ['ko-KR'] }
			});
			controller.setPreference(requested);
			expect(storage.items.get(preferenceKey)).toBe(storedAs);
			expect(controller.preference).toBe(storedAs);
			expect(root.lang).toBe(language);
			expect(events).toEqual([[storedAs, language]]);
		});
	}

	it('a failing storage does not stop the change', () => {
		const { controller, root, events } = setup({ failingStorage: true });
		controller.setPreference('ko');
		expect([controller.language, root.lang]).toEqual(['ko', 'ko']);
		expect(events).toEqual([['ko', 'ko']]);
	});

	it('works without a document or a window', () => {
		const controller = new LanguageController({
			storage: () => null,
			platform: () => null,
			documentElement: () => null,
			window: () => null
		});
		controller.setPreference('ko');
		expect(controller.translate('popup.dismiss')).toBe('알림 닫기');
	});
});

describe('observables', () => {
	it('follow the active language', () => {
		const { controller } = setup({ stored: 'en' });
		const languages: string[] = [];
		const titles: string[] = [];
		const stopLanguage = controller.activeLanguage.subscribe((language) => languages.push(language));
		const stopTranslator = controller.translator.subscribe((t) =>
			titles.push(t('popup.openChannel', { channel: 'Ops' }))
		);
		controller.setPreference('ko');
		controller.applyPreference('ko');
		controller.setPreference('en');
		stopLanguage();
		stopTranslator();
		expect(languages).toEqual(['en', 'ko', 'en']);
		expect(titles).toEqual(['Open Ops', 'Ops 열기', 'Open Ops']);
	});

	it('the fields are state that effects follow', () => {
		const { controller } = setup({ stored: 'en', platform: { languages: ['ko-KR'] } });
		controller.initLanguage();
		const seen: string[] = [];
		const stop = $effect.root(() => {
			$effect(() => {
				seen.push(`${controller.preference} ${controller.language}`);
			});
		});
		flushSync();
		controller.setPreference('system');
		flushSync();
		stop();
		expect(seen).toEqual(['en en', 'system ko']);
	});

	it('translate uses the language applied last', () => {
		const { controller } = setup({});
		expect(controller.translate('popup.title')).toBe('Zorvi notification');
		controller.applyPreference('ko');
		expect(controller.translate('channel.unreadCount', { count: 2 })).toBe('안 읽음 2개');
	});
});

describe('the page language', () => {
	afterEach(() => {
		localStorage.clear();
		applyLanguagePreference('en');
	});

	it('applies the stored preference to this page and announces changes on its window', () => {
		localStorage.setItem(preferenceKey, 'ko');
		initLanguage();
		expect(document.documentElement.lang).toBe('ko');
		expect(translate('popup.title')).toBe('Zorvi 알림');
		expect(get(translator)('popup.dismiss')).toBe('알림 닫기');

		const details: unknown[] = [];
		const listener = (event: Event) => details.push((event as CustomEvent<unknown>).detail);
		window.addEventListener('zorvime:language', listener);
		setLanguagePreference('en');
		window.removeEventListener('zorvime:language', listener);

		expect(details).toEqual(['en']);
		expect(localStorage.getItem(preferenceKey)).toBe('en');
		expect(document.documentElement.lang).toBe('en');
	});
});

describe('reportFailure', () => {
	it('logs the error under its label and gives the fallback text', () => {
		const log = vi.spyOn(console, 'error').mockImplementation(() => {});
		const error = new Error('socket closed');
		expect(reportFailure(error, 'settings.saveFailed')).toBe('settings.saveFailed');
		expect(reportFailure(error, 'app.unknownError', 'Save failed')).toBe('app.unknownError');
		expect(log.mock.calls).toEqual([
			['Client operation failed', error],
			['Save failed', error]
		]);
	});
});
