export {
	createLookup,
	defaultLanguage,
	durationText,
	fillPlaceholders,
	isLanguageCode,
	languageList,
	languageListOf,
	lookup,
	packs,
	type Catalogs,
	type DurationUnit,
	type LanguageCode,
	type LanguageOption,
	type LanguagePack,
	type MessageKey,
	type MessageValue,
	type MessageValues,
	type Translate
} from './catalog';
export {
	activeLanguage,
	applyLanguagePreference,
	initLanguage,
	LanguageController,
	languageEvent,
	normalizePreference,
	pageLanguage,
	platformLanguageTags,
	readLanguagePreference,
	resolveSystemLanguage,
	setLanguagePreference,
	translate,
	translator,
	type LanguageEnvironment,
	type LanguagePreference,
	type PlatformLanguages
} from './language.svelte';
export { reportFailure } from './failure';
