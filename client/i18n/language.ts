// The user's language preference and the language in use. Every page of the
// client, the popup page included, applies the stored preference when its
// root layout mounts; the settings page changes it through setPreference.

import { derived, writable, type Readable } from 'svelte/store';
import { browserStorage, readItem, StorageKeys, tryWriteItem, type KeyValueStorage } from '$core/storage';
import {
	defaultLanguage,
	isLanguageCode,
	lookup,
	type LanguageCode,
	type MessageValues,
	type Translate
} from './catalog';

export type LanguagePreference = LanguageCode | 'system';

/** Window event sent after the preference changed; its detail is the stored preference. */
export const languageEvent = 'zorvime:language';

/** The platform's language facts, shaped like `navigator`. */
export interface PlatformLanguages {
	readonly languages?: readonly string[];
	readonly language?: string;
}

export interface LanguageEnvironment {
	storage(): KeyValueStorage | null;
	platform(): PlatformLanguages | null;
	documentElement(): { lang: string } | null;
	window(): EventTarget | null;
}

export function normalizePreference(value: unknown): LanguagePreference {
	return isLanguageCode(value) ? value : 'system';
}

/** The preferred languages in order, or the single platform language when the list is empty. */
export function platformLanguageTags(platform: PlatformLanguages | null): readonly string[] {
	if (!platform) return [];
	if (platform.languages && platform.languages.length > 0) return platform.languages;
	return platform.language ? [platform.language] : [];
}

/** The first tag whose primary subtag ("ko" of "ko-KR" or "KO_kr") has a pack, else English. */
export function resolveSystemLanguage(tags: readonly string[]): LanguageCode {
	for (const tag of tags) {
		const primary = tag.trim().toLowerCase().split(/[-_]/, 1)[0];
		if (isLanguageCode(primary)) return primary;
	}
	return defaultLanguage;
}

export interface LanguageController {
	/** The language in use. */
	readonly activeLanguage: Readable<LanguageCode>;
	/** A translate function bound to the language in use, renewed when it changes. */
	readonly translator: Readable<Translate>;
	translate: Translate;
	currentLanguage(): LanguageCode;
	currentPreference(): LanguagePreference;
	readPreference(): LanguagePreference;
	initLanguage(): void;
	/** Stores, applies and announces the preference; storage failures are ignored. */
	setPreference(preference: string): void;
	applyPreference(preference: LanguagePreference): void;
}

export function createLanguageController(environment: LanguageEnvironment): LanguageController {
	let preference: LanguagePreference = 'system';
	let language: LanguageCode = defaultLanguage;
	const active = writable<LanguageCode>(language);

	const resolve = (value: LanguagePreference): LanguageCode =>
		value === 'system' ? resolveSystemLanguage(platformLanguageTags(environment.platform())) : value;

	const readPreference = (): LanguagePreference =>
		normalizePreference(readItem(environment.storage(), StorageKeys.language));

	function applyPreference(next: LanguagePreference): void {
		preference = normalizePreference(next);
		language = resolve(preference);
		// The document first, so subscribers that re-render see a consistent page.
		const root = environment.documentElement();
		if (root) root.lang = language;
		active.set(language);
	}

	return {
		activeLanguage: { subscribe: active.subscribe },
		translator: derived(
			active,
			(current): Translate =>
				(key, values) =>
					lookup(current, key, values)
		),
		translate: (key: string, values?: MessageValues) => lookup(language, key, values),
		currentLanguage: () => language,
		currentPreference: () => preference,
		readPreference,
		initLanguage: () => applyPreference(readPreference()),
		setPreference(value) {
			const stored = normalizePreference(value);
			tryWriteItem(environment.storage(), StorageKeys.language, stored);
			applyPreference(stored);
			environment.window()?.dispatchEvent(new CustomEvent(languageEvent, { detail: stored }));
		},
		applyPreference
	};
}

const browserEnvironment: LanguageEnvironment = {
	storage: browserStorage,
	platform: () => (typeof navigator === 'undefined' ? null : navigator),
	documentElement: () => (typeof document === 'undefined' ? null : document.documentElement),
	window: () => (typeof window === 'undefined' ? null : window)
};

const browserLanguage = createLanguageController(browserEnvironment);

export const {
	activeLanguage,
	translator,
	translate,
	currentLanguage,
	currentPreference,
	readPreference: readLanguagePreference,
	initLanguage,
	setPreference: setLanguagePreference,
	applyPreference: applyLanguagePreference
} = browserLanguage;
