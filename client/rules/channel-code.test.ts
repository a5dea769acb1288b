import { createHash } from 'node:crypto';
import { describe, expect, it } from 'vitest';
import { isViewId, normalizeChannelCode } from './channel-code';

const CODE = '0123456789abcdef0123456789abcdef';
const sha256 = (text: string) => createHash('sha256').update(text, 'utf8').digest('hex');

describe('normalizeChannelCode', () => {
	const valid: [string, string][] = [
		['grouped, mixed case, spaces and hyphens', '0123-4567 89AB-cdef 0123-4567-89ab-CDEF'],
		['surrounding white space and tabs', `\t ${CODE} \n`],
		['full-width digits and letters (NFKC)', '０１２３４５６７８９ａｂｃｄｅｆ0123456789abcdef'],
		['non-breaking spaces between groups', '01234567\u00a089abcdef\u00a00123456789abcdef']
	];
	for (const [name, input] of valid) {
		it(`accepts ${name}`, () => expect(normalizeChannelCode(input)).toBe(CODE));
	}
	const invalid: [string, unknown][] = [
		['31 characters', CODE.slice(1)],
		['33 characters', `${CODE}0`],
		['a letter past f', `${CODE.slice(1)}g`],
		['an underscore', `${CODE.slice(1)}_`],
		['the empty text', ''],
		['a number', 12345],
		['null', null]
	];
	for (const [name, input] of invalid) {
		it(`refuses ${name}`, () => expect(() => normalizeChannelCode(input)).toThrow('Invalid channel code'));
	}
});

describe('isViewId', () => {
	const viewId = sha256(CODE);
	const ids: [unknown, boolean][] = [
		[viewId, true],
		[viewId.toUpperCase(), false],
		[viewId.slice(1), false],
		[`${viewId}0`, false],
		[42, false]
	];
	for (const [text, valid] of ids) {
		it(`isViewId(${String(text).slice(0, 8)}… length ${String(text).length}) is ${valid}`, () =>
			expect(isViewId(text)).toBe(valid));
	}
});
