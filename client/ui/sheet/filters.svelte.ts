// The filter editors' rules, shared by the channel sheet and the settings page.

import { parseKeywordText, SEVERITIES, keywordText, type Severity } from '$rules/channel-settings';

/** Flips one severity; turning off the last one turns "info" back on. Keeps the vocabulary's order. */
export function toggleSeverity(current: readonly string[], severity: Severity): Severity[] {
	const next = current.includes(severity) ? current.filter((entry) => entry !== severity) : [...current, severity];
	const ordered = SEVERITIES.filter((entry) => next.includes(entry));
	return ordered.length > 0 ? ordered : ['info'];
}

/** The minimum level as typed: floored, at least 0; anything unreadable is 0. */
export function minimumLevel(text: string): number {
	const value = Number(text.trim());
	return text.trim() !== '' && Number.isFinite(value) ? Math.max(0, Math.floor(value)) : 0;
}

/**
 * A keyword text area: what the user types stays as typed while the parsed
 * list is stored; only a list changed from elsewhere refills the text.
 */
export class KeywordArea {
	text = $state('');
	#list: string[] = [];

	constructor(list: readonly string[] = []) {
		this.follow(list);
	}

	/** The stored list as it now is; a list other than the one last parsed here refills the text. */
	follow(list: readonly string[]): void {
		if (sameList(list, this.#list)) return;
		this.#list = [...list];
		this.text = keywordText(list);
	}

	/** A keystroke: answers the list to store. */
	input(text: string): string[] {
		this.text = text;
		this.#list = parseKeywordText(text);
		return [...this.#list];
	}
}

function sameList(a: readonly string[], b: readonly string[]): boolean {
	return a.length === b.length && a.every((entry, index) => entry === b[index]);
}
