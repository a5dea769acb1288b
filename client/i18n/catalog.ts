// Message lookup over two layers: the base catalog of the screens (with the
// program's added texts), then the language packs. Every text is reached by
// key, so a missing text degrades to English and then to the key itself
// instead of failing a page.

import { en as baseEnglish } from './base/en';
import { ko as baseKorean } from './base/ko';
import { en as addedEnglish, type AddedKey } from './added/en';
import { ko as addedKorean } from './added/ko';
import english, { type PackKey } from './packs/en';
import korean from './packs/ko';
import type { LanguagePack } from './types';

export type { LanguagePack };

/** The packs by language code; each code is the name of its file under packs/. */
export const packs = { en: english, ko: korean } as const;

export type LanguageCode = keyof typeof packs;

export const defaultLanguage: LanguageCode = 'en';

export type MessageValue = string | number | boolean | bigint | null | undefined;
export type MessageValues = Readonly<Record<string, MessageValue>>;
/**
 * Every key a screen may ask for: the base catalog's, the program's added
 * texts and the packs'. A key outside this set does not type-check; keys made
 * at run time go through the typed helpers beside their lists.
 */
export type MessageKey = keyof typeof baseEnglish | AddedKey | PackKey;

export type Translate = (key: MessageKey, values?: MessageValues) => string;

export interface LanguageOption<C extends string = LanguageCode> {
	readonly code: C;
	readonly label: string;
	readonly nativeLabel: string;
}

type TextMap = Readonly<Record<string, string>>;

export interface Catalogs {
	readonly base: { readonly en: TextMap; readonly ko: TextMap };
	readonly packs: Readonly<Record<string, LanguagePack>>;
}

export function isLanguageCode(value: unknown): value is LanguageCode {
	return typeof value === 'string' && Object.hasOwn(packs, value);
}

export function languageListOf<C extends string>(
	available: Readonly<Record<C, LanguagePack>>
): readonly LanguageOption<C>[] {
	return (Object.keys(available) as C[])
		.map((code) => ({ code, label: available[code].label, nativeLabel: available[code].nativeLabel }))
		.sort((a, b) => a.label.localeCompare(b.label));
}

/** Every language with a pack, ordered by its English label. */
export const languageList = languageListOf(packs);

const placeholderPattern = /\{([A-Za-z0-9_]+)\}/g;

/**
 * A placeholder without a value stays as written, so a forgotten value shows
 * up on screen rather than as an empty gap. One pass: inserted values are
 * never read as placeholders themselves.
 */
export function fillPlaceholders(text: string, values: MessageValues): string {
	return text.replace(placeholderPattern, (placeholder, name: string) => {
		const value = Object.hasOwn(values, name) ? values[name] : undefined;
		return value === null || value === undefined ? placeholder : String(value);
	});
}

// Own properties only: a key such as "constructor" must not find an
// inherited member of the object.
function ownText(map: TextMap | undefined, key: string): string | undefined {
	return map !== undefined && Object.hasOwn(map, key) ? map[key] : undefined;
}

function ownPack(available: Catalogs['packs'], language: string): LanguagePack | undefined {
	return Object.hasOwn(available, language) ? available[language] : undefined;
}

export function createLookup(catalogs: Catalogs) {
	return function lookup(language: string, key: string, values: MessageValues = {}): string {
		const base = language.toLowerCase().startsWith('ko') ? catalogs.base.ko : catalogs.base.en;
		const text =
			ownText(base, key) ??
			ownText(catalogs.base.en, key) ??
			ownText(ownPack(catalogs.packs, language)?.translations, key) ??
			ownText(ownPack(catalogs.packs, defaultLanguage)?.translations, key) ??
			key;
		return fillPlaceholders(text, values);
	};
}

/** The program's added texts sit beside the base catalog's; no key is in both. */
export const lookup = createLookup({
	base: { en: { ...baseEnglish, ...addedEnglish }, ko: { ...baseKorean, ...addedKorean } },
	packs
});

export type DurationUnit = 'minute' | 'hour' | 'day' | 'week' | 'month';

export function durationText(translate: Translate, unit: DurationUnit, count: number): string {
	return translate(count === 1 ? `duration.${unit}` : `duration.${unit}s`, { count });
}
