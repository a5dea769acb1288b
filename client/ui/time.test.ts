import { describe, expect, it } from 'vitest';
import {
	cardTime,
	clock,
	dayKey,
	dayLabel,
	fullTimestamp,
	listTime,
	mergeNotifications,
	monthDay,
	msUntilAfterMidnight,
	notificationTime,
	truncateText,
	withDayLabels
} from './time';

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

	it('gives the card time on a 12-hour clock, with the Korean morning and afternoon words', () => {
		const cases: [number, string, string][] = [
			[at(2026, 3, 7, 0, 5), 'ko', '오전 12:05'],
			[at(2026, 3, 7, 9, 5), 'ko-KR', '오전 09:05'],
			[at(2026, 3, 7, 11, 59), 'ko', '오전 11:59'],
			[at(2026, 3, 7, 12, 0), 'ko', '오후 12:00'],
			[at(2026, 3, 7, 23, 7), 'ko', '오후 11:07'],
			[at(2026, 3, 7, 9, 5), 'en-US', '09:05 AM'],
			[at(2026, 3, 7, 21, 5), 'en-US', '09:05 PM']
		];
		for (const [ms, locale, text] of cases) expect(cardTime(ms, locale).replace(/\s/g, ' '), locale).toBe(text);
		// Another locale keeps its own form; an unusable one still gives a time.
		expect(cardTime(at(2026, 3, 7, 21, 5), 'de-DE')).toMatch(/09:05/);
		expect(cardTime(at(2026, 3, 7, 21, 5), 'not a locale!')).toMatch(/09:05/);
	});

	it('labels the current day with the given text and other days by month and day', () => {
		const now = at(2027, 1, 1, 0, 0, 1);
		expect(dayLabel(at(2027, 1, 1, 23, 59), 'Today', now)).toBe('Today');
		// Across the year's end the label is still the month and day.
		expect(dayLabel(at(2026, 12, 31, 23, 59, 59), 'Today', now)).toBe('12-31');
		// Just before midnight yesterday was today.
		expect(dayLabel(at(2026, 12, 31, 8), 'Today', at(2026, 12, 31, 23, 59, 59))).toBe('Today');
	});

	it('labels the first row and every change of day, and moves "Today" after midnight', () => {
		const times = [
			at(2026, 12, 16, 9, 0),
			at(2026, 12, 16, 0, 0),
			at(2026, 12, 15, 23, 59, 59),
			at(2026, 12, 15, 8, 0),
			at(2026, 12, 13, 12, 0)
		];
		// One without a sending time counts by its arrival.
		const rows = times.map((ms, i) =>
			i === 3 ? { sentAtMs: 0, receivedAtMs: ms } : { sentAtMs: ms, receivedAtMs: 1 }
		);
		const labels = (nowMs: number) => withDayLabels(rows, 'Today', nowMs).map((row) => row.separator);
		expect(labels(at(2026, 12, 16, 10, 0))).toEqual(['Today', null, '12-15', null, '12-13']);
		expect(labels(at(2026, 12, 17, 0, 0) + 100)).toEqual(['12-16', null, '12-15', null, '12-13']);
		expect(withDayLabels([], 'Today', 0)).toEqual([]);
	});

	it('waits until just after the next local midnight', () => {
		const now = at(2026, 12, 31, 23, 59, 59);
		expect(msUntilAfterMidnight(now)).toBe(1100);
		expect(msUntilAfterMidnight(at(2026, 12, 31))).toBe(24 * 3600 * 1000 + 100);
	});

	it('orders merged notifications newest first, incoming replacing current', () => {
		const item = (id: string, sentAtMs: number, receivedAtMs = 0, title = '') => ({
			id,
			sentAtMs,
			receivedAtMs,
			title
		});
		expect(notificationTime(item('a', 0, 5))).toBe(5);
		expect(notificationTime(item('a', 7, 5))).toBe(7);
		const merged = mergeNotifications(
			[item('a', 10, 0, 'old'), item('b', 30), item('c', 0, 20)],
			[item('a', 10, 0, 'new'), item('d', 20), item('e', 40)]
		);
		expect(merged.map((n) => n.id)).toEqual(['e', 'b', 'd', 'c', 'a']);
		expect(merged.find((n) => n.id === 'a')?.title).toBe('new');
	});
});
