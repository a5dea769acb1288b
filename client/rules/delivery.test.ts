import { describe, expect, it } from 'vitest';
import { normalizeChannelSettings, type ChannelSettings } from './channel-settings';
import {
	catchUpReason,
	decideDelivery,
	isScheduleOpen,
	isUrgent,
	passesFilters,
	searchText,
	type DeliveryNotification
} from './delivery';

const settings = (fields: Partial<ChannelSettings> = {}) => normalizeChannelSettings(fields);

/** Local time on a day of the week of June 2025: Monday is the 16th. */
const MONDAY = 16;
function at(dayOfMonth: number, hours: number, minutes: number): number {
	return new Date(2025, 5, dayOfMonth, hours, minutes).getTime();
}

describe('isScheduleOpen', () => {
	const nightMondays = settings({ scheduleEnabled: true, daysMask: 1, startMin: 22 * 60, endMin: 6 * 60 });
	const cases: { name: string; s: ChannelSettings; now: number; want: boolean }[] = [
		{
			name: 'off means open',
			s: settings({ scheduleEnabled: false, startMin: 0, endMin: 0, daysMask: 0 }),
			now: at(MONDAY, 3, 0),
			want: true
		},
		{ name: 'across midnight: Monday 23:30 open', s: nightMondays, now: at(MONDAY, 23, 30), want: true },
		{ name: 'across midnight: Tuesday 05:59 open', s: nightMondays, now: at(MONDAY + 1, 5, 59), want: true },
		{ name: 'across midnight: Tuesday 06:00 closed', s: nightMondays, now: at(MONDAY + 1, 6, 0), want: false },
		{ name: 'across midnight: Monday 05:00 closed', s: nightMondays, now: at(MONDAY, 5, 0), want: false },
		{ name: 'across midnight: Sunday 23:30 closed', s: nightMondays, now: at(MONDAY - 1, 23, 30), want: false },
		{
			name: 'Sunday night into Monday with Sunday set',
			s: settings({ scheduleEnabled: true, daysMask: 64, startMin: 1320, endMin: 360 }),
			now: at(MONDAY, 1, 0),
			want: true
		},
		{
			name: 'zero length never opens',
			s: settings({ scheduleEnabled: true, daysMask: 127, startMin: 540, endMin: 540 }),
			now: at(MONDAY, 9, 0),
			want: false
		},
		{ name: 'day window: start included', s: settings({ scheduleEnabled: true }), now: at(MONDAY, 9, 0), want: true },
		{ name: 'day window: end excluded', s: settings({ scheduleEnabled: true }), now: at(MONDAY, 18, 0), want: false },
		{
			name: 'day window: Saturday not in weekdays',
			s: settings({ scheduleEnabled: true }),
			now: at(MONDAY + 5, 12, 0),
			want: false
		},
		{
			name: 'day window: Sunday with every day',
			s: settings({ scheduleEnabled: true, daysMask: 127 }),
			now: at(MONDAY - 1, 12, 0),
			want: true
		}
	];
	for (const t of cases) {
		it(t.name, () => expect(isScheduleOpen(t.s, t.now)).toBe(t.want));
	}
});

const note = (fields: Partial<DeliveryNotification> = {}): DeliveryNotification => ({
	title: 'Title',
	body: 'Body',
	data: {},
	controls: undefined,
	...fields
});

describe('passesFilters', () => {
	const cases: { name: string; s: Partial<ChannelSettings>; n: DeliveryNotification; want: boolean }[] = [
		{ name: 'defaults pass', s: {}, n: note(), want: true },
		{ name: 'a missing severity is info', s: { ringSeverities: ['warning', 'critical'] }, n: note(), want: false },
		{
			name: 'a severity in the list',
			s: { ringSeverities: ['critical'] },
			n: note({ controls: { severity: 'critical' } }),
			want: true
		},
		{ name: 'a level below the minimum', s: { minRingLevel: 2 }, n: note({ controls: { level: 1 } }), want: false },
		{ name: 'a missing level counts as 0', s: { minRingLevel: 1 }, n: note(), want: false },
		{ name: 'a level at the minimum', s: { minRingLevel: 2 }, n: note({ controls: { level: 2 } }), want: true },
		{
			name: 'include matches a nested list text, case-insensitive',
			s: { keywordsInclude: ['Deploy'] },
			n: note({ data: { meta: { tags: ['x', 'deploy-42'] } } }),
			want: true
		},
		{ name: 'include matches the title', s: { keywordsInclude: ['nope', 'TITLE'] }, n: note(), want: true },
		{ name: 'include without a match', s: { keywordsInclude: ['deploy'] }, n: note(), want: false },
		{
			name: 'exclude matches a payload number written as text',
			s: { keywordsExclude: ['404'] },
			n: note({ data: { code: 404 } }),
			want: false
		},
		{
			name: 'exclude matches a boolean written as text',
			s: { keywordsExclude: ['true'] },
			n: note({ data: { ok: true } }),
			want: false
		},
		{ name: 'null values add nothing', s: { keywordsInclude: ['null'] }, n: note({ data: { a: null } }), want: false },
		{
			name: 'a keyword cannot join two scalars',
			s: { keywordsInclude: ['ab'] },
			n: note({ title: '', body: '', data: ['a', 'b'] }),
			want: false
		}
	];
	for (const t of cases) {
		it(t.name, () => expect(passesFilters(settings(t.s), t.n)).toBe(t.want));
	}

	it('walks the payload in document order and survives a deep payload', () => {
		expect(searchText(note({ title: 'T', body: 'B', data: { b: [1, { c: 'X' }], a: false } }))).toBe(
			't\nb\n1\nx\nfalse'
		);
		let deep: unknown = 'needle';
		for (let i = 0; i < 100_000; i += 1) deep = [deep];
		expect(passesFilters(settings({ keywordsInclude: ['needle'] }), note({ data: deep }))).toBe(true);
	});
});

describe('isUrgent', () => {
	const cases: {
		name: string;
		g: Partial<ChannelSettings>;
		c: Partial<ChannelSettings>;
		ring?: 'force' | 'silent';
		want: boolean;
	}[] = [
		{ name: 'channel always urgent', g: {}, c: { alwaysUrgent: true }, want: true },
		{ name: 'global always urgent alone does not count', g: { alwaysUrgent: true }, c: {}, want: false },
		{
			name: 'force with both allowing',
			g: { allowUrgentAlerts: true },
			c: { allowUrgentAlerts: true },
			ring: 'force',
			want: true
		},
		{ name: 'force with only the channel allowing', g: {}, c: { allowUrgentAlerts: true }, ring: 'force', want: false },
		{
			name: 'both allowing without force',
			g: { allowUrgentAlerts: true },
			c: { allowUrgentAlerts: true },
			ring: 'silent',
			want: false
		}
	];
	for (const t of cases) {
		it(t.name, () =>
			expect(isUrgent(settings(t.g), settings(t.c), t.ring ? { ring: t.ring } : undefined)).toBe(t.want)
		);
	}
});

describe('decideDelivery', () => {
	const NOW = at(MONDAY, 12, 0);
	const closed = { scheduleEnabled: true, startMin: 540, endMin: 540 };
	const cases: {
		name: string;
		g?: Partial<ChannelSettings>;
		c?: Partial<ChannelSettings>;
		n?: Partial<DeliveryNotification>;
		want: [boolean, boolean, boolean];
	}[] = [
		{ name: 'defaults show with sound', want: [true, false, false] },
		{ name: 'global mute makes it silent', g: { mute: true }, want: [true, true, false] },
		{
			name: 'channel default sound uses the global silent',
			g: { notificationSound: 'silent' },
			want: [true, true, false]
		},
		{
			name: 'channel sound overrides a global silent',
			g: { notificationSound: 'silent' },
			c: { notificationSound: 'alarm' },
			want: [true, false, false]
		},
		{ name: 'an active temporary mute', c: { muteUntilMs: NOW + 1 }, want: [true, true, false] },
		{ name: 'a lapsed temporary mute', c: { muteUntilMs: NOW }, want: [true, false, false] },
		{ name: 'ring silent control', n: { controls: { ring: 'silent' } }, want: [true, true, false] },
		{ name: 'show hide with everything allowing', n: { controls: { show: 'hide' } }, want: [false, true, false] },
		{
			name: 'show 1 with a severity outside the list',
			c: { ringSeverities: ['critical'] },
			n: { controls: { show: '1', severity: 'info' } },
			want: [true, false, false]
		},
		{
			name: 'show 1 outside the window is shown silently',
			c: closed,
			n: { controls: { show: '1' } },
			want: [true, true, false]
		},
		{ name: 'a zero-length schedule hides', g: closed, want: [false, true, false] },
		{ name: 'filters of the channel hide', c: { keywordsInclude: ['deploy'] }, want: [false, false, false] },
		{ name: 'filters of the global record hide', g: { minRingLevel: 5 }, want: [false, false, false] },
		{
			name: 'global disabled wins over everything',
			g: { disabled: true },
			c: { alwaysUrgent: true },
			n: { controls: { show: '1' } },
			want: [false, true, false]
		},
		{ name: 'channel disabled', c: { disabled: true }, want: [false, true, false] },
		{
			name: 'urgent opens a closed schedule but keeps the filters',
			c: { ...closed, alwaysUrgent: true },
			want: [true, false, true]
		},
		{
			name: 'urgent does not bypass filters',
			c: { alwaysUrgent: true, keywordsExclude: ['title'] },
			want: [false, false, true]
		},
		{
			name: 'forced ring with both allowing',
			g: { allowUrgentAlerts: true },
			c: { allowUrgentAlerts: true, ...closed },
			n: { controls: { ring: 'force' } },
			want: [true, false, true]
		}
	];
	for (const t of cases) {
		it(t.name, () => {
			const decision = decideDelivery(settings(t.g), settings(t.c), note(t.n), NOW);
			expect([decision.show, decision.silent, decision.urgent]).toEqual(t.want);
		});
	}
});

describe('catchUpReason', () => {
	const cases: [Parameters<typeof catchUpReason>[0], string | null][] = [
		[{ type: 'online', reconnected: true }, 'reconnect'],
		[{ type: 'online', reconnected: false }, null],
		[{ type: 'active', inactiveForMs: 299_999 }, null],
		[{ type: 'active', inactiveForMs: 300_000 }, 'resume'],
		[{ type: 'inactive' }, null],
		[{ type: 'offline' }, null]
	];
	for (const [event, want] of cases) {
		it(`${JSON.stringify(event)} → ${want}`, () => expect(catchUpReason(event)).toBe(want));
	}
});
