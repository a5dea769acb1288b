import { describe, expect, it } from 'vitest';
import { tokenizeJson } from '../json-tokens';
import { jsonLines } from './json-lines';

describe('jsonLines', () => {
	it('cuts at line breaks between tokens, keeps every character and measures each line’s indentation', () => {
		const cases: [string, number[]][] = [
			[JSON.stringify({ a: { b: ['long value', 1] }, c: null }, null, 2), [0, 2, 4, 6, 6, 4, 2, 2, 0]],
			['{"x":\n\n   1}', [0, 0, 3]],
			// A break inside an (unterminated) string is part of the string.
			['  "open\n  text', [2]],
			['', [0]]
		];
		for (const [source, indents] of cases) {
			const lines = jsonLines(tokenizeJson(source));
			const rows = lines.map((line) => line.tokens.map((token) => token.text).join(''));
			expect(rows.join('\n'), source).toBe(source);
			expect(
				lines.map((line) => line.indent),
				source
			).toEqual(indents);
		}
	});
});
