// A text's highlight marks as they become known: the literal rules' at once,
// the pattern rules' when their worker answers. A change of text or rules
// drops the late answer of the old ones.

import type { HighlightRule } from '$rules/channel-settings';
import { createHighlighter, highlightSegments, type HighlightSegment, type RegexHighlighter } from '$rules/highlight';

/** Call while a component is set up; the getters are read reactively. */
export function liveHighlights(
	text: () => string,
	rules: () => readonly HighlightRule[],
	compute: () => RegexHighlighter
): { readonly segments: HighlightSegment[] } {
	const literal = $derived(
		highlightSegments(
			text(),
			rules().filter((rule) => !rule.isRegex)
		).segments
	);
	let late = $state.raw<{ text: string; rules: readonly HighlightRule[]; segments: HighlightSegment[] } | null>(null);
	$effect(() => {
		const source = { text: text(), rules: rules() };
		if (!source.rules.some((rule) => rule.isRegex && rule.enabled)) return;
		const highlighter = createHighlighter((segments) => (late = { ...source, segments }), compute());
		highlighter.update(source.text, source.rules);
		return () => highlighter.dispose();
	});
	const segments = $derived(late && late.text === text() && late.rules === rules() ? late.segments : literal);
	return {
		get segments() {
			return segments;
		}
	};
}
