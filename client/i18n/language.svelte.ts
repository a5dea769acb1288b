// The user's language preference and the language in use. Every page of the
// client, the popup page included, applies the stored preference when its
// root layout mounts; the settings page changes it through setPreference.

import { derived, writable, type Readable } from 'svelte/store';
import { browserStorage, readItem, StorageKeys, tryWriteItem, type KeyValueStorage } from '$storage';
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

/**
 * The preference and the language in use for one page. The stores mirror
 * the language for components and modules that subscribe instead of reading
 * the fields; they change together with the fields, synchronously.
 */
export class LanguageController {
	#preference = $state<LanguagePreference>('system');
	#language = $state<LanguageCode>(defaultLanguage);
	readonly #environment: LanguageEnvironment;
	readonly #active = writable<LanguageCode>(defaultLanguage);

	/** The language in use. */
	readonly activeLanguage: Readable<LanguageCode> = { subscribe: this.#active.subscribe };
	/** A translate function bound to the language in use, renewed when it changes. */
	readonly translator: Readable<Translate> = derived(
		this.#active,
		(current): Translate =>
			(key, values) =>
				lookup(current, key, values)
	);

	constructor(environment: LanguageEnvironment) {
		this.#environment = environment;
	}

	get language(): LanguageCode {
		return this.#language;
	}

	get preference(): LanguagePreference {
		return this.#preference;
	}

	translate = (key: string, values?: MessageValues): string => lookup(this.#language, key, values);

	readPreference = (): LanguagePreference =>
		normalizePreference(readItem(this.#environment.storage(), StorageKeys.language));

	/** Applies the stored preference; every page does when its root layout mounts. */
	initLanguage = (): void => this.applyPreference(this.readPreference());

	/** Stores, applies and announces the preference; storage failures are ignored. */
	setPreference = (value: string): void => {
		const stored = normalizePreference(value);
		tryWriteItem(this.#environment.storage(), StorageKeys.language, stored);
		this.applyPreference(stored);
		this.#environment.window()?.dispatchEvent(new CustomEvent(languageEvent, { detail: stored }));
	};

	applyPreference = (next: LanguagePreference): void => {
		this.#preference = normalizePreference(next);
		this.#language =
			this.#preference === 'system'
				? resolveSystemLanguage(platformLanguageTags(this.#environment.platform()))
				: this.#preference;
		// The document first, so subscribers that re-render see a consistent page.
		const root = this.#environment.documentElement();
		if (root) root.lang = this.#language;
		this.#active.set(this.#language);
	};
}

const browserEnvironment: LanguageEnvironment = {
	storage: browserStorage,
	platform: () => (typeof navigator === 'undefined' ? null : navigator),
	documentElement: () => (typeof document === 'undefined' ? null : document.documentElement),
	window: () => (typeof window === 'undefined' ? null : window)
};

/** The language of this page. */
export const pageLanguage = new LanguageController(browserEnvironment);

export const {
	activeLanguage,
	translator,
	translate,
	readPreference: readLanguagePreference,
	initLanguage,
	setPreference: setLanguagePreference,
	applyPreference: applyLanguagePreference
} = pageLanguage;
