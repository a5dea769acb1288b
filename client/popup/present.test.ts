import { describe, expect, it } from 'vitest';
import { fullTime, machineTime, popupBadges, presentPopup, readPopupPayload, relativeTime } from './present';
import type { PopupPayload } from '$core/popup-queue';
import { popupPayload, SENT_AT_MS } from './test-support';

const NOW = SENT_AT_MS;
const MINUTE = 60_000;
const HOUR = 60 * MINUTE;
const DAY = 24 * HOUR;

const payload = (overrides: Partial<PopupPayload> = {}) => popupPayload({ sentAtMs: NOW - 30_000, ...overrides });

describe('reading a payload', () => {
	it.each([null, 3, 'text', [], {}, { popupId: 7 }])('refuses %j, which names no popup', (value) => {
		expect(readPopupPayload(value)).toBeNull();
	});

	it('keeps a well-formed payload as it is', () => {
		const value = payload({ severity: 'critical', silent: true, level: 0 });
		expect(readPopupPayload(JSON.parse(JSON.stringify(value)))).toEqual(value);
	});

	it('treats members of the wrong type as absent', () => {
		const read = readPopupPayload({
			popupId: '',
			title: 5,
			body: null,
			channelTitle: ['x'],
			icon: 3,
			accent: false,
			sentAtMs: '1700000000000',
			severity: 'CRITICAL',
			silent: 'true',
			level: '3'
		});
		expect(read).toMatchObject({
			popupId: '',
			title: '',
			body: '',
			channelTitle: '',
			icon: null,
			accent: null,
			severity: 'info',
			silent: false,
			level: null
		});
		expect(read?.sentAtMs).toBeNaN();
	});
});

describe('tone and badges', () => {
	it.each([
		['info', false, null, 'neutral', []],
		['warning', false, null, 'warning', ['WARNING']],
		['critical', true, 3, 'critical', ['CRITICAL', 'SILENT', 'Lv.3']],
		['info', true, 0, 'neutral', ['SILENT', 'Lv.0']]
	] as const)('severity %s, silent %s, level %s', (severity, silent, level, tone, labels) => {
		const view = presentPopup(payload({ severity, silent, level }), { nowMs: NOW, locale: 'en' });
		expect(view.tone).toBe(tone);
		expect(view.assertive).toBe(tone !== 'neutral');
		expect(view.badges.map((badge) => badge.label)).toEqual(labels);
		expect(view.badges.filter((badge) => badge.severity).length).toBe(tone === 'neutral' ? 0 : 1);
	});

	it('puts the severity badge first', () => {
		expect(popupBadges({ severity: 'warning', silent: true, level: 1 })[0]).toEqual({
			label: 'WARNING',
			severity: true
		});
	});
});

describe('appearance fallbacks', () => {
	it.each([
		['teal', 'cloud', '#0f766e', 'cloud'],
		[null, null, '#2563eb', 'tag'],
		['chartreuse', 'rocket', '#2563eb', 'tag'],
		['Teal', 'Cloud', '#2563eb', 'tag']
	])('accent %s and icon %s draw %s and %s', (accent, icon, color, glyph) => {
		const view = presentPopup(payload({ accent, icon }), { nowMs: NOW });
		expect(view.accentColor).toBe(color);
		expect(view.icon).toBe(glyph);
	});
});

describe('relative time', () => {
	it.each([
		[-30_000, 'now'],
		[44_999, 'now'],
		[-45_000, '1 minute ago'],
		[-59 * MINUTE, '59 minutes ago'],
		[-90 * MINUTE, '1 hour ago'],
		[-150 * MINUTE, '2 hours ago'],
		[-23 * HOUR, '23 hours ago'],
		[-36 * HOUR, 'yesterday'],
		[-3 * DAY, '3 days ago'],
		[2 * DAY, 'in 2 days']
	])('%d ms from now reads "%s"', (delta, expected) => {
		expect(relativeTime(NOW + delta, NOW, 'en')).toBe(expected);
	});

	it('is empty, like the other times, when the time is not valid', () => {
		for (const sentAtMs of [Number.NaN, 9e15]) {
			expect([relativeTime(sentAtMs, NOW, 'en'), fullTime(sentAtMs, 'en'), machineTime(sentAtMs)]).toEqual([
				'',
				'',
				''
			]);
		}
	});

	it('gives the machine time in UTC and the full time as the same local instant', () => {
		const sent = Date.UTC(2024, 0, 2, 3, 4, 5);
		expect(machineTime(sent)).toBe('2024-01-02T03:04:05.000Z');
		expect(new Date(fullTime(sent, 'en-US')).getTime()).toBe(sent);
	});

	it('reads each locale as the date itself would, whichever locale came before', () => {
		const sent = Date.UTC(2024, 10, 22, 15, 4, 5);
		for (const locale of ['en-US', 'ko-KR', 'de-DE', undefined, 'en-US', 'ko-KR']) {
			expect(fullTime(sent, locale)).toBe(new Date(sent).toLocaleString(locale));
			expect(relativeTime(sent - 2 * HOUR, sent, locale)).toBe(
				new Intl.RelativeTimeFormat(locale, { numeric: 'auto' }).format(-2, 'hour')
			);
		}
	});
});

describe('announcement', () => {
	it('joins channel, badges, title, body and time', () => {
		const view = presentPopup(payload({ severity: 'critical', silent: true, level: 3 }), { nowMs: NOW, locale: 'en' });
		expect(view.announcement).toBe('Ops. CRITICAL. SILENT. Lv.3. Disk almost full. db-1 is at 91 %. now');
	});

	it('leaves out empty texts', () => {
		const view = presentPopup(payload({ title: '', body: '', sentAtMs: Number.NaN }), { nowMs: NOW, locale: 'en' });
		expect(view.announcement).toBe('Ops');
	});
});
