// The shape of a language pack. Kept apart from the lookup so that the packs,
// which the lookup imports, need nothing back from it.

export interface LanguagePack<K extends string = string> {
	readonly label: string;
	readonly nativeLabel: string;
	readonly translations: Readonly<Record<K, string>>;
}
