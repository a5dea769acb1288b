import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import {
	clockToMinutes,
	DAY_TABLE,
	defaultChannelSettings,
	effectiveDebugMode,
	formatMuteUntil,
	isFutureLocalDateTime,
	isMuteActive,
	keywordText,
	MUTE_DURATION_CHOICES,
	minutesToClock,
	nameChoiceDuration,
	nameRuleDuration,
	normalizeChannelSettings,
	normalizeRingSeverities,
	normalizeSeverity,
	parseKeywordText,
	REMINDER_INTERVAL_CHOICES,
	keepsAlerting,
	windowLength,
	type ChannelSettings,
	type Severity
} from './channel-settings';

const DEFAULTS: ChannelSettings = {
	mute: false,
	muteUntilMs: null,
	allowUrgentAlerts: false,
	alwaysUrgent: false,
	disabled: false,
	debugMode: false,
	scheduleEnabled: false,
	ringBufferedOnScheduleStart: false,
	daysMask: 31,
	startMin: 540,
	endMin: 1080,
	ringSeverities: ['info', 'warning', 'critical'],
	minRingLevel: 0,
	notificationSound: 'default',
	titleTemplate: '{{title}}',
	bodyTemplate: '{{ body | default: $ | pretty }}',
	keywordsInclude: [],
	keywordsExclude: [],
	highlightRules: [],
	unreadReminderEnabled: false,
	unreadReminderIntervalMinutes: 60,
	expectedNotificationsEnabled: false,
	expectedNotificationRules: [],
	keepAlerting: false,
	keepAlertingMinSeverity: 'critical',
	keepAlertingRepeatMinutes: 2
};

describe('defaults', () => {
	it('are the documented record, in field order, with fresh lists each time', () => {
		const a = defaultChannelSettings();
		expect(a).toEqual(DEFAULTS);
		expect(Object.keys(a)).toEqual(Object.keys(DEFAULTS));
		a.ringSeverities.pop();
		a.keywordsInclude.push('x');
		expect(defaultChannelSettings()).toEqual(DEFAULTS);
	});

	for (const value of [{}, null, undefined, 42, 'text', [1, 2], true]) {
		it(`${JSON.stringify(value)} normalises to exactly the defaults`, () => {
			expect(normalizeChannelSettings(value)).toEqual(DEFAULTS);
		});
	}
});

/** Normalises a record holding one field and gives that field back. */
function field<K extends keyof ChannelSettings>(key: K, value: unknown): ChannelSettings[K] {
	return normalizeChannelSettings({ [key]: value })[key];
}

describe('normalizeChannelSettings fields', () => {
	const cases: { name: string; key: keyof ChannelSettings; value: unknown; want: unknown }[] = [
		{ name: 'booleans take the truth of the value', key: 'mute', value: 'yes', want: true },
		{ name: 'a zero boolean is false', key: 'disabled', value: 0, want: false },
		{ name: 'muteUntilMs keeps a finite number', key: 'muteUntilMs', value: 1700000000000, want: 1700000000000 },
		{ name: 'muteUntilMs raises negatives to 0', key: 'muteUntilMs', value: -5, want: 0 },
		{ name: 'muteUntilMs refuses a text', key: 'muteUntilMs', value: '1700000000000', want: null },
		{ name: 'daysMask 62 reads as 31', key: 'daysMask', value: 62, want: 31 },
		{ name: 'daysMask 63 stays', key: 'daysMask', value: 63, want: 63 },
		{ name: 'daysMask -1 wraps to unsigned', key: 'daysMask', value: -1, want: 4294967295 },
		{ name: 'daysMask as text takes the default', key: 'daysMask', value: '31', want: 31 },
		{ name: 'daysMask fraction is cut', key: 'daysMask', value: 127.9, want: 127 },
		{ name: 'startMin is floored', key: 'startMin', value: 600.7, want: 600 },
		{ name: 'startMin clamps below', key: 'startMin', value: -10, want: 0 },
		{ name: 'endMin clamps above', key: 'endMin', value: 5000, want: 1439 },
		{ name: 'endMin as text takes the default', key: 'endMin', value: '600', want: 1080 },
		{
			name: 'ring severities map, dedupe and keep order',
			key: 'ringSeverities',
			value: ['ERROR', 'warn', 'whatever', 'error'],
			want: ['critical', 'warning', 'info']
		},
		{
			name: 'an empty severity list is all three',
			key: 'ringSeverities',
			value: [],
			want: ['info', 'warning', 'critical']
		},
		{
			name: 'a non-list severity value is all three',
			key: 'ringSeverities',
			value: 'critical',
			want: ['info', 'warning', 'critical']
		},
		{ name: 'minRingLevel floored', key: 'minRingLevel', value: 2.5, want: 2 },
		{ name: 'minRingLevel at least 0', key: 'minRingLevel', value: -3, want: 0 },
		{ name: 'minRingLevel text is 0', key: 'minRingLevel', value: '4', want: 0 },
		{ name: 'sound trimmed and lower-cased', key: 'notificationSound', value: ' Silent ', want: 'silent' },
		{ name: 'unknown sound is default', key: 'notificationSound', value: 'kazoo', want: 'default' },
		{ name: 'title template cut to 240', key: 'titleTemplate', value: 't'.repeat(300), want: 't'.repeat(240) },
		{ name: 'title template of spaces is the default', key: 'titleTemplate', value: '    ', want: '{{title}}' },
		{ name: 'body template trimmed', key: 'bodyTemplate', value: '  {{body}}  ', want: '{{body}}' },
		{
			name: 'template cut keeps surrogate pairs whole',
			key: 'bodyTemplate',
			value: `${'b'.repeat(239)}\u{1F600}`,
			want: 'b'.repeat(239)
		},
		{
			name: 'keywords keep the first 20',
			key: 'keywordsInclude',
			value: Array.from({ length: 25 }, (_, i) => `k${i}`),
			want: Array.from({ length: 20 }, (_, i) => `k${i}`)
		},
		{
			name: 'keywords drop blanks and non-texts',
			key: 'keywordsExclude',
			value: ['a', '', 5, ' b '],
			want: ['a', 'b']
		},
		{ name: 'keywords from a non-list are empty', key: 'keywordsInclude', value: 'a,b', want: [] },
		{ name: 'reminder interval numeric text', key: 'unreadReminderIntervalMinutes', value: '120', want: 120 },
		{ name: 'reminder interval null is the minimum', key: 'unreadReminderIntervalMinutes', value: null, want: 5 },
		{ name: 'reminder interval empty text is the minimum', key: 'unreadReminderIntervalMinutes', value: '', want: 5 },
		{ name: 'reminder interval false is the minimum', key: 'unreadReminderIntervalMinutes', value: false, want: 5 },
		{
			name: 'reminder interval non-numeric text is the default',
			key: 'unreadReminderIntervalMinutes',
			value: 'hourly',
			want: 60
		},
		{ name: 'reminder interval clamps above', key: 'unreadReminderIntervalMinutes', value: 99999, want: 1440 },
		{ name: 'keep alerting takes the truth of the value', key: 'keepAlerting', value: 1, want: true },
		{ name: 'waiting threshold in any case', key: 'keepAlertingMinSeverity', value: ' Warning ', want: 'warning' },
		{ name: 'waiting threshold takes no synonym', key: 'keepAlertingMinSeverity', value: 'error', want: 'critical' },
		{ name: 'waiting threshold of a non-text', key: 'keepAlertingMinSeverity', value: 0, want: 'critical' },
		{ name: 'repeat interval one of the choices', key: 'keepAlertingRepeatMinutes', value: 10, want: 10 },
		{ name: 'repeat interval off the list', key: 'keepAlertingRepeatMinutes', value: 3, want: 2 },
		{ name: 'repeat interval as text', key: 'keepAlertingRepeatMinutes', value: '5', want: 2 }
	];
	for (const t of cases) {
		it(t.name, () => expect(field(t.key, t.value)).toEqual(t.want));
	}

	it('keeps unknown fields unchanged and writes known fields over them', () => {
		const nested = { a: [1, 2] };
		const stored = { futureField: nested, mute: 1, another: 'x' };
		const result = normalizeChannelSettings(stored) as ChannelSettings & Record<string, unknown>;
		expect(result.futureField).toBe(nested);
		expect(result.another).toBe('x');
		expect(result.mute).toBe(true);
		expect(Object.keys(result).slice(0, 3)).toEqual(['futureField', 'mute', 'another']);
	});

	it('does not take a prototype from a "__proto__" field', () => {
		const result = normalizeChannelSettings(JSON.parse('{"__proto__": {"disabled": true}}'));
		expect(Object.getPrototypeOf(result)).toBe(Object.prototype);
		expect(result.disabled).toBe(false);
	});

	it('is stable: normalising a normalised record changes nothing', () => {
		const once = normalizeChannelSettings({
			daysMask: 62,
			highlightRules: [{ phrase: 'x', isRegex: 1 }],
			expectedNotificationRules: [{ scheduleType: 'date', date: '2030-01-31', maxCount: '7' }]
		});
		expect(normalizeChannelSettings(JSON.parse(JSON.stringify(once)))).toEqual(once);
	});
});

describe('keepsAlerting', () => {
	const cases: [ChannelSettings['keepAlertingMinSeverity'], Severity, boolean][] = [
		['critical', 'critical', true],
		['critical', 'warning', false],
		['warning', 'critical', true],
		['warning', 'info', false],
		['info', 'info', true]
	];
	for (const [threshold, severity, want] of cases) {
		it(`threshold ${threshold}: ${severity} ${want ? 'waits' : 'does not wait'}`, () => {
			const settings = { keepAlerting: true, keepAlertingMinSeverity: threshold };
			expect(keepsAlerting(settings, severity)).toBe(want);
			expect(keepsAlerting({ ...settings, keepAlerting: false }, severity)).toBe(false);
		});
	}
});

describe('highlight rules', () => {
	it('drop blank phrases, count positions of dropped rules, and clean each field', () => {
		const rules = field('highlightRules', [
			{ id: 'keep', phrase: '  ' },
			{ phrase: ` ${'p'.repeat(90)} `, color: ' SKY ', isRegex: 1, enabled: 0 },
			'not a rule',
			{ id: '   ', phrase: 'x', color: 'magenta', enabled: false }
		]);
		expect(rules).toEqual([
			{ id: 'highlight-2', phrase: 'p'.repeat(80), isRegex: true, color: 'sky', enabled: true },
			{ id: 'highlight-4', phrase: 'x', isRegex: false, color: 'yellow', enabled: false }
		]);
	});

	it('keep the first 20 kept rules', () => {
		const rules = field(
			'highlightRules',
			Array.from({ length: 30 }, (_, i) => ({ phrase: i % 2 ? `p${i}` : '' }))
		);
		expect(rules).toHaveLength(15);
		const many = field(
			'highlightRules',
			Array.from({ length: 30 }, (_, i) => ({ phrase: `p${i}` }))
		);
		expect(many).toHaveLength(20);
		expect(many[19]!.id).toBe('highlight-20');
	});
});

describe('expected notification rules', () => {
	const rule = (value: unknown) => field('expectedNotificationRules', [value])[0]!;

	it('fill every field of an empty entry with the defaults', () => {
		expect(rule('junk')).toEqual({
			id: 'rule-1',
			name: 'Expected notification',
			enabled: true,
			scheduleType: 'weekly',
			date: null,
			daysMask: 127,
			startMin: 540,
			endMin: 1080,
			lookbackMinutes: 540,
			minCount: 1,
			maxCount: null,
			keywords: [],
			alertEnabled: true,
			markMatchedRead: false
		});
	});

	const cases: { name: string; value: Record<string, unknown>; want: Record<string, unknown> }[] = [
		{
			name: 'lookback defaults to a window across midnight',
			value: { startMin: 1320, endMin: 360 },
			want: { lookbackMinutes: 480 }
		},
		{ name: 'equal ends give a whole day', value: { startMin: 600, endMin: 600 }, want: { lookbackMinutes: 1440 } },
		{ name: 'a lookback of 2 becomes 5', value: { lookbackMinutes: 2 }, want: { lookbackMinutes: 5 } },
		{
			name: 'a lookback of 100000 becomes 43200',
			value: { lookbackMinutes: 100000 },
			want: { lookbackMinutes: 43200 }
		},
		{ name: 'a null lookback is the minimum', value: { lookbackMinutes: null }, want: { lookbackMinutes: 5 } },
		{ name: 'a numeric-text lookback counts', value: { lookbackMinutes: '90' }, want: { lookbackMinutes: 90 } },
		{
			name: 'a short window defaults to at least 5',
			value: { startMin: 600, endMin: 602 },
			want: { lookbackMinutes: 5 }
		},
		{ name: 'maxCount empty text stays null', value: { maxCount: '' }, want: { maxCount: null } },
		{ name: 'maxCount null stays null', value: { maxCount: null }, want: { maxCount: null } },
		{
			name: 'maxCount 0 with minCount 3 becomes 3',
			value: { maxCount: 0, minCount: 3 },
			want: { maxCount: 3, minCount: 3 }
		},
		{ name: 'maxCount as numeric text', value: { maxCount: '7.8' }, want: { maxCount: 7 } },
		{ name: 'maxCount not a number', value: { maxCount: 'many' }, want: { maxCount: null } },
		{ name: 'minCount text takes the default', value: { minCount: '4' }, want: { minCount: 1 } },
		{ name: 'minCount negative becomes 0', value: { minCount: -2 }, want: { minCount: 0 } },
		{
			name: 'a date rule keeps a real day',
			value: { scheduleType: ' DATE ', date: '2024-02-29' },
			want: { scheduleType: 'date', date: '2024-02-29' }
		},
		{
			name: 'a date rule on February 30 gets null',
			value: { scheduleType: 'date', date: '2025-02-30' },
			want: { scheduleType: 'date', date: null }
		},
		{
			name: 'a date rule with a malformed date gets null',
			value: { scheduleType: 'date', date: '2025-2-03' },
			want: { date: null }
		},
		{
			name: 'a weekly rule never carries a date',
			value: { scheduleType: 'weekly', date: '2025-03-01' },
			want: { scheduleType: 'weekly', date: null }
		},
		{ name: 'daysMask 62 reads as 31 here too', value: { daysMask: 62 }, want: { daysMask: 31 } },
		{
			name: 'texts trimmed and cut to 80',
			value: { id: ` ${'i'.repeat(90)}`, name: '  Nightly  ' },
			want: { id: 'i'.repeat(80), name: 'Nightly' }
		},
		{
			name: 'flags true unless exactly false',
			value: { enabled: 0, alertEnabled: false, markMatchedRead: 1 },
			want: { enabled: true, alertEnabled: false, markMatchedRead: true }
		}
	];
	for (const t of cases) {
		it(t.name, () => expect(rule(t.value)).toMatchObject(t.want));
	}

	it('keep the first 20 entries, numbering by position', () => {
		const rules = field(
			'expectedNotificationRules',
			Array.from({ length: 25 }, () => ({}))
		);
		expect(rules).toHaveLength(20);
		expect(rules[19]!.id).toBe('rule-20');
	});
});

describe('severity', () => {
	const cases: [unknown, string][] = [
		['critical', 'critical'],
		[' Danger ', 'critical'],
		['FATAL', 'critical'],
		['err', 'critical'],
		['High', 'critical'],
		['warning', 'warning'],
		['WARN', 'warning'],
		['medium', 'warning'],
		['low', 'info'],
		['', 'info'],
		[undefined, 'info'],
		[3, 'info']
	];
	for (const [input, want] of cases) {
		it(`${JSON.stringify(input)} → ${want}`, () => expect(normalizeSeverity(input)).toBe(want));
	}
	it('ring severities of a list of junk are all three', () => {
		expect(normalizeRingSeverities([])).toEqual(['info', 'warning', 'critical']);
		expect(normalizeRingSeverities([null])).toEqual(['info']);
	});
});

describe('keyword text', () => {
	const parse: [string, string[]][] = [
		['a, b\n\nc,,d\r\ne', ['a', 'b', 'c', 'd', 'e']],
		[' , \n ', []],
		[Array.from({ length: 25 }, (_, i) => `k${i}`).join(','), Array.from({ length: 20 }, (_, i) => `k${i}`)]
	];
	for (const [text, want] of parse) {
		it(`parses ${JSON.stringify(text.slice(0, 20))}`, () => expect(parseKeywordText(text)).toEqual(want));
	}
	it('writes one keyword a line, skipping non-texts and blanks', () => {
		expect(keywordText(['a', 3, ' ', 'b c', null])).toBe('a\nb c');
		expect(parseKeywordText(keywordText(['x', 'y']))).toEqual(['x', 'y']);
	});
});

describe('clock text and windows', () => {
	const toClock: [number, string][] = [
		[0, '00:00'],
		[425, '07:05'],
		[1500, '23:59'],
		[-3, '00:00'],
		[61.9, '01:01']
	];
	for (const [minute, want] of toClock) {
		it(`minutesToClock(${minute}) is ${want}`, () => expect(minutesToClock(minute)).toBe(want));
	}
	const fromClock: [string, number][] = [
		['7:05', 425],
		[' 07:05 ', 425],
		['24:00', 1380],
		['12:75', 779],
		['7.05', 0],
		['7:5', 0],
		['123:00', 0],
		['', 0]
	];
	for (const [text, want] of fromClock) {
		it(`clockToMinutes(${JSON.stringify(text)}) is ${want}`, () => expect(clockToMinutes(text)).toBe(want));
	}
	const windows: [number, number, number][] = [
		[540, 1080, 540],
		[1320, 360, 480],
		[600, 600, 1440],
		[-100, 2000, 1439],
		[0, 0, 1440]
	];
	for (const [start, end, want] of windows) {
		it(`windowLength(${start}, ${end}) is ${want}`, () => expect(windowLength(start, end)).toBe(want));
	}
});

describe('local date-time in the future', () => {
	const now = new Date(2025, 5, 15, 12, 0).getTime();
	const cases: [string, number, boolean][] = [
		['2025-06-15', 12 * 60 + 1, true],
		['2025-06-15', 12 * 60, false],
		['2025-06-14', 1439, false],
		['2025-02-30', 0, false],
		['2026-01-01', 0, true],
		['2026-1-01', 0, false],
		['2026-01-01', 1440, false],
		['2026-01-01', 10.5, false]
	];
	for (const [date, minute, want] of cases) {
		it(`${date} at minute ${minute} is ${want ? '' : 'not '}in the future`, () =>
			expect(isFutureLocalDateTime(date, minute, now)).toBe(want));
	}

	describe('across a daylight-saving change', () => {
		const saved = process.env.TZ;
		beforeEach(() => {
			process.env.TZ = 'Europe/Berlin';
		});
		afterEach(() => {
			if (saved === undefined) delete process.env.TZ;
			else process.env.TZ = saved;
		});
		it('refuses an hour the clocks skip', () => {
			expect(isFutureLocalDateTime('2025-03-30', 2 * 60 + 30, 0)).toBe(false);
			expect(isFutureLocalDateTime('2025-03-30', 3 * 60 + 30, 0)).toBe(true);
		});
	});
});

describe('temporary mute', () => {
	const cases: [unknown, boolean][] = [
		[1001, true],
		[1000, false],
		[null, false],
		['5000', false],
		[Number.POSITIVE_INFINITY, false]
	];
	for (const [until, want] of cases) {
		it(`until ${String(until)} at 1000 is ${want ? 'active' : 'inactive'}`, () =>
			expect(isMuteActive(until, 1000)).toBe(want));
	}

	it('formats with numeric month and day and two-digit minutes', () => {
		const ms = Date.UTC(2025, 2, 7, 9, 5);
		const text = formatMuteUntil(ms, 'en-US');
		expect(text).toMatch(/3\/7/);
		expect(text).toMatch(/:05/);
	});

	it('gives the number as text when formatting fails', () => {
		expect(formatMuteUntil(Number.NaN, 'en-US')).toBe('NaN');
		expect(formatMuteUntil(5, 'not a locale!')).toBe('5');
	});
});

describe('vocabularies', () => {
	it('day table: bit 0 Monday to bit 6 Sunday', () => {
		expect(DAY_TABLE.map((d) => d.value)).toEqual([1, 2, 4, 8, 16, 32, 64]);
		expect(DAY_TABLE[0]).toMatchObject({ nameKey: 'channel.day.mon', shortKey: 'channel.dayShort.mon' });
		expect(DAY_TABLE[6]).toMatchObject({ nameKey: 'channel.day.sun', shortKey: 'channel.dayShort.sun' });
	});

	const choice: [number, string, number][] = [
		[15, 'duration.minutes', 15],
		[60, 'duration.hour', 1],
		[720, 'duration.hours', 12],
		[1440, 'duration.day', 1],
		[10080, 'duration.week', 1],
		[30240, 'duration.weeks', 3],
		[43200, 'duration.month', 1],
		[129600, 'duration.months', 3]
	];
	for (const [minutes, key, count] of choice) {
		it(`choice naming of ${minutes}`, () => expect(nameChoiceDuration(minutes)).toEqual({ key, count }));
	}
	it('every mute and reminder choice has a whole count', () => {
		for (const minutes of [...MUTE_DURATION_CHOICES, ...REMINDER_INTERVAL_CHOICES]) {
			expect(Number.isInteger(nameChoiceDuration(minutes).count)).toBe(true);
		}
	});

	const rule: [number, string, number][] = [
		[2880, 'duration.days', 2],
		[90, 'duration.minutes', 90],
		[120, 'duration.hours', 2],
		[1, 'duration.minute', 1]
	];
	for (const [minutes, key, count] of rule) {
		it(`rule naming of ${minutes}`, () => expect(nameRuleDuration(minutes)).toEqual({ key, count }));
	}

	it('debug mode is on when either record says exactly true', () => {
		expect(effectiveDebugMode({ debugMode: true }, { debugMode: false })).toBe(true);
		expect(effectiveDebugMode(null, { debugMode: true })).toBe(true);
		expect(effectiveDebugMode({ debugMode: false }, undefined)).toBe(false);
	});
});
