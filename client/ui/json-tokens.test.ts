import { describe, expect, it } from 'vitest';
import { tokenizeJson } from './json-tokens';

const kinds = (text: string) => tokenizeJson(text).map((token) => `${token.kind}:${token.text}`);

describe('tokenizeJson', () => {
	it('classifies keys, strings, numbers, literals and punctuation', () => {
		expect(kinds('{"a" : "b", "n":-1.5e+3, "t":[true,null]}')).toEqual([
			'punctuation:{',
			'key:"a"',
			'whitespace: ',
			'punctuation::',
			'whitespace: ',
			'string:"b"',
			'punctuation:,',
			'whitespace: ',
			'key:"n"',
			'punctuation::',
			'number:-1.5e+3',
			'punctuation:,',
			'whitespace: ',
			'key:"t"',
			'punctuation::',
			'punctuation:[',
			'literal:true',
			'punctuation:,',
			'literal:null',
			'punctuation:]',
			'punctuation:}'
		]);
	});

	it('keeps escapes inside strings and lets an unterminated string run to the end', () => {
		expect(kinds('"a\\"b" "open \\" x')).toEqual(['string:"a\\"b"', 'whitespace: ', 'string:"open \\" x']);
	});

	it('reads a leading zero as a number of its own', () => {
		expect(kinds('012')).toEqual(['number:0', 'number:12']);
	});

	it('gives back any text exactly, invalid JSON included', () => {
		const texts = ['', '{"a": [1, 2', 'not json at all', '\n\t{ "x" :\n 1 }\n', 'nul tru "k"\n:', '💥{"é":"ü"}'];
		for (const text of texts) {
			expect(
				tokenizeJson(text)
					.map((token) => token.text)
					.join('')
			).toBe(text);
		}
	});
});
