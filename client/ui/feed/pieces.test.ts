import { describe, expect, it } from 'vitest';
import type { HighlightRule } from '$rules/channel-settings';
import { highlightSegments, splitLinks } from '$rules/highlight';
import { overlayPieces } from './pieces';

const rule: HighlightRule = { id: 'r', phrase: 'down', isRegex: false, color: 'rose', enabled: true };

describe('text pieces', () => {
	it('lays marks over links and keeps every character once', () => {
		const text = 'api down, see https://status.example/down now';
		const pieces = overlayPieces(highlightSegments(text, [rule]).segments, splitLinks(text));
		expect(pieces.map((p) => p.value).join('')).toBe(text);
		expect(pieces.filter((p) => p.rule).map((p) => p.value)).toEqual(['down', 'down']);
		const linked = pieces.filter((p) => p.href);
		expect(linked.map((p) => p.value).join('')).toBe('https://status.example/down');
		expect(new Set(linked.map((p) => p.href))).toEqual(new Set(['https://status.example/down']));
	});

	it('leaves titles unlinked', () => {
		const text = 'see https://a.example';
		expect(overlayPieces(highlightSegments(text, []).segments, null)).toEqual([{ value: text }]);
	});

	it('never turns a script address into a link', () => {
		const text = 'click javascript:alert(1) or <a href="javascript:x">';
		expect(overlayPieces(highlightSegments(text, []).segments, splitLinks(text))).toEqual([{ value: text }]);
	});
});
