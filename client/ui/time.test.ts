import { describe, expect, it } from 'vitest';
import { clock, dayKey, fullTimestamp, listTime, monthDay, truncateText } from './time';

const at = (y: number, m: number, d: number, h = 0, min = 0, s = 0) => new Date(y, m - 1, d, h, min, s).getTime();

describe('time formats', () => {
	it('pads every field', () => {
		const ms = at(2026, 3, 7, 9, 5, 4);
		expect([dayKey(ms), monthDay(ms), clock(ms), clock(ms, true)]).toEqual([
			'2026-03-07',
			'03-07',
			'09:05',
			'09:05:04'
		]);
	});

	it('gives the list time by distance from now', () => {
		const now = at(2026, 12, 15, 10, 0);
		const cases: [number, string][] = [
			[at(2026, 12, 15, 0, 0), '00:00'],
			[at(2026, 12, 15, 23, 59), '23:59'],
			[at(2026, 12, 14, 23, 59), '12-14'],
			[at(2026, 1, 1, 0, 0), '01-01'],
			[at(2025, 12, 31, 23, 59), '2025-12-31']
		];
		for (const [ms, text] of cases) expect(listTime(ms, now)).toBe(text);
	});

	describe('full timestamp', () => {
		it('adds the short zone name the locale gives', () => {
			const ms = at(2026, 12, 15, 8, 30, 12);
			expect(fullTimestamp(ms, 'en-US')).toMatch(/^2026-12-15 08:30:12( \S+)?$/);
			const zone = new Intl.DateTimeFormat('en-US', { timeZoneName: 'short' })
				.formatToParts(new Date(ms))
				.find((part) => part.type === 'timeZoneName')?.value;
			expect(fullTimestamp(ms, 'en-US')).toBe(`2026-12-15 08:30:12 ${zone}`);
		});

		it('falls back to the platform locale for an unusable one', () => {
			expect(fullTimestamp(at(2026, 1, 2, 3, 4, 5), 'not a locale!')).toMatch(/^2026-01-02 03:04:05/);
		});
	});

	it('truncates to one line', () => {
		const cases: [string, number | undefined, string][] = [
			['  a \n\t b  ', undefined, 'a b'],
			['x'.repeat(90), undefined, 'x'.repeat(90)],
			['x'.repeat(91), undefined, `${'x'.repeat(87)}...`],
			['word '.repeat(30), 110, 'word '.repeat(30).trim().slice(0, 107) + '...'],
			['', 110, '']
		];
		for (const [text, max, expected] of cases) expect(truncateText(text, max)).toBe(expected);
	});
});
