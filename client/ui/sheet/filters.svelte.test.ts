import { describe, expect, it } from 'vitest';
import { KeywordArea, minimumLevel, toggleSeverity } from './filters.svelte';

describe('severity toggles', () => {
	it('turns info back on when the last severity goes off', () => {
		let current = toggleSeverity(['info', 'warning', 'critical'], 'info');
		current = toggleSeverity(current, 'warning');
		expect(current).toEqual(['critical']);
		expect(toggleSeverity(current, 'critical')).toEqual(['info']);
	});

	it('keeps the order info, warning, critical when one comes back', () => {
		expect(toggleSeverity(['critical'], 'info')).toEqual(['info', 'critical']);
	});
});

describe('minimum level', () => {
	it.each([
		['3.9', 3],
		['-2', 0],
		['', 0],
		['abc', 0],
		[' 12 ', 12]
	])('reads %j as %d', (text, level) => {
		expect(minimumLevel(text)).toBe(level);
	});
});

describe('keyword area', () => {
	it('stores the parsed list while keeping the text as typed', () => {
		const area = new KeywordArea([]);
		const stored = area.input('a, b\nc\n');
		expect(stored).toEqual(['a', 'b', 'c']);
		expect(area.text).toBe('a, b\nc\n');
		// The stored list coming back unchanged does not rewrite the text.
		area.follow(stored);
		expect(area.text).toBe('a, b\nc\n');
	});

	it('refills the text when the list changes elsewhere', () => {
		const area = new KeywordArea(['x']);
		expect(area.text).toBe('x');
		area.input('x, y');
		area.follow(['z', 'w']);
		expect(area.text).toBe('z\nw');
	});
});
