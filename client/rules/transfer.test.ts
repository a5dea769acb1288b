import { describe, expect, it } from 'vitest';
import { defaultChannelSettings, normalizeChannelSettings } from './channel-settings';
import { exportFileName, readTransferDocument, type TransferDocument } from './transfer';
import { normalizeWebSettings, webSettingsExportForm } from './web-settings';

const CODE_A = '0123456789abcdef0123456789abcdef';
const CODE_B = 'fedcba9876543210fedcba9876543210';
const NOW = 1_750_000_000_000;

const DEFAULT_WEB = { notifications: true, sound: true, vibration: true, minPriority: 'all' };

describe('readTransferDocument: format and version', () => {
	const accepted: [string, unknown][] = [
		['version 1', 1],
		['version as the text 1', '1'],
		['version as the text 1.0', ' 1.0 ']
	];
	for (const [name, version] of accepted) {
		it(`accepts ${name}`, () => {
			expect(readTransferDocument({ format: 'zorvime-transfer', version }, NOW).version).toBe(1);
		});
	}

	const refused: [string, unknown][] = [
		['version 2', { format: 'zorvime-transfer', version: 2 }],
		['a missing version', { format: 'zorvime-transfer' }],
		['an empty text version', { format: 'zorvime-transfer', version: '' }],
		['version true', { format: 'zorvime-transfer', version: true }],
		['another format', { format: 'something-else', version: 1 }],
		['a format in other case', { format: 'Zorvime-Transfer', version: 1 }],
		['a list', [{ format: 'zorvime-transfer', version: 1 }]],
		['null', null],
		['a text', '{"format":"zorvime-transfer","version":1}']
	];
	for (const [name, value] of refused) {
		it(`refuses ${name}`, () => expect(() => readTransferDocument(value, NOW)).toThrow('Unsupported transfer file'));
	}
});

describe('readTransferDocument: fields', () => {
	it('fills every field of a minimal document', () => {
		const doc = readTransferDocument({ format: 'zorvime-transfer', version: 1 }, NOW);
		expect(doc).toEqual({
			format: 'zorvime-transfer',
			version: 1,
			source: 'app',
			exportedAtMs: NOW,
			themePref: 'system',
			languagePref: 'system',
			globalSettings: defaultChannelSettings(),
			webSettings: DEFAULT_WEB,
			channels: []
		});
		expect(Object.keys(doc)).toEqual([
			'format',
			'version',
			'source',
			'exportedAtMs',
			'themePref',
			'languagePref',
			'globalSettings',
			'webSettings',
			'channels'
		]);
	});

	const cases: { name: string; fields: Record<string, unknown>; want: Partial<TransferDocument> }[] = [
		{ name: 'source web is kept', fields: { source: 'web' }, want: { source: 'web' } },
		{ name: 'any other source is app', fields: { source: 'WEB' }, want: { source: 'app' } },
		{ name: 'a numeric export time is kept', fields: { exportedAtMs: 123 }, want: { exportedAtMs: 123 } },
		{ name: 'an export time as numeric text is kept', fields: { exportedAtMs: '456' }, want: { exportedAtMs: 456 } },
		{ name: 'export time 0 is the time of reading', fields: { exportedAtMs: 0 }, want: { exportedAtMs: NOW } },
		{
			name: 'export time not a number is the time of reading',
			fields: { exportedAtMs: 'yesterday' },
			want: { exportedAtMs: NOW }
		},
		{ name: 'theme dark is kept', fields: { themePref: 'dark' }, want: { themePref: 'dark' } },
		{ name: 'an unknown theme is system', fields: { themePref: 'Dark' }, want: { themePref: 'system' } },
		{
			name: 'language trimmed and cut to 32',
			fields: { languagePref: `  ko${'x'.repeat(40)} ` },
			want: { languagePref: `ko${'x'.repeat(30)}` }
		},
		{ name: 'a blank language is system', fields: { languagePref: '   ' }, want: { languagePref: 'system' } },
		{ name: 'a non-list of channels is empty', fields: { channels: { a: 1 } }, want: { channels: [] } },
		{
			name: 'web settings lose the prompt fields and keep unknown ones',
			fields: {
				webSettings: {
					notifications: false,
					sound: 0,
					minPriority: 'high',
					extra: 'kept',
					permissionPromptShown: true,
					permissionPromptPending: true,
					permissionPromptClaim: 'c',
					permissionPromptClaimExpiresAtMs: 5
				}
			},
			want: {
				webSettings: { notifications: false, sound: true, vibration: true, minPriority: 'high', extra: 'kept' } as never
			}
		},
		{
			name: 'browserSettings stands in for webSettings',
			fields: { browserSettings: { vibration: false, minPriority: 'urgent' } },
			want: { webSettings: { notifications: true, sound: true, vibration: false, minPriority: 'all' } }
		},
		{
			name: 'generalSettings stands in for globalSettings',
			fields: { generalSettings: { mute: true } },
			want: { globalSettings: normalizeChannelSettings({ mute: true }) }
		},
		{
			name: 'globalSettings wins over generalSettings',
			fields: { globalSettings: { disabled: true }, generalSettings: { mute: true } },
			want: { globalSettings: normalizeChannelSettings({ disabled: true }) }
		}
	];
	for (const t of cases) {
		it(t.name, () => {
			expect(readTransferDocument({ format: 'zorvime-transfer', version: 1, ...t.fields }, NOW)).toMatchObject(t.want);
		});
	}
});

describe('readTransferDocument: channels', () => {
	const read = (channels: unknown[]) =>
		readTransferDocument({ format: 'zorvime-transfer', version: 1, channels }, NOW).channels;

	it('reads a web-build document with its older key names', () => {
		const doc = readTransferDocument(
			{
				format: 'zorvime-transfer',
				version: 1,
				source: 'web',
				generalSettings: { notificationSound: 'alarm' },
				browserSettings: { notifications: false },
				channels: [{ code: CODE_A, favorite: true, title: 'Ops', settings: { mute: true } }]
			},
			NOW
		);
		expect(doc.globalSettings.notificationSound).toBe('alarm');
		expect(doc.webSettings.notifications).toBe(false);
		expect(doc.channels).toEqual([
			{
				channelCode: CODE_A,
				title: 'Ops',
				pinned: true,
				style: null,
				settings: normalizeChannelSettings({ mute: true })
			}
		]);
	});

	it('imports codes differing only in case, hyphens or spaces once, with the first entry', () => {
		const channels = read([
			{ channelCode: CODE_A.toUpperCase(), title: 'first' },
			{ channelCode: `${CODE_A.slice(0, 8)}-${CODE_A.slice(8, 16)} ${CODE_A.slice(16)}`, title: 'second' },
			{ channelCode: CODE_B, title: 'other' }
		]);
		expect(channels.map((c) => [c.channelCode, c.title])).toEqual([
			[CODE_A, 'first'],
			[CODE_B, 'other']
		]);
	});

	it('skips an entry with a 31-character code, a non-object and an entry without code', () => {
		const channels = read([{ channelCode: CODE_A.slice(1) }, 'junk', { title: 'no code' }, { channelCode: CODE_B }]);
		expect(channels.map((c) => c.channelCode)).toEqual([CODE_B]);
	});

	const entries: { name: string; entry: Record<string, unknown>; want: Record<string, unknown> }[] = [
		{ name: 'pinned wins over favorite', entry: { pinned: false, favorite: true }, want: { pinned: false } },
		{ name: 'favorite when pinned is missing', entry: { favorite: 1 }, want: { pinned: true } },
		{ name: 'title trimmed and cut to 80', entry: { title: `  ${'t'.repeat(100)}` }, want: { title: 't'.repeat(80) } },
		{ name: 'a blank title is null', entry: { title: '   ' }, want: { title: null } },
		{ name: 'a non-text title is null', entry: { title: 42 }, want: { title: null } },
		{
			name: 'style texts trimmed and cut to 64',
			entry: { style: { icon: ' bolt ', accent: 'a'.repeat(70) } },
			want: { style: { icon: 'bolt', accent: 'a'.repeat(64) } }
		},
		{
			name: 'a style with one text keeps the other null',
			entry: { style: { icon: 5, accent: 'teal' } },
			want: { style: { icon: null, accent: 'teal' } }
		},
		{ name: 'a style without texts is null', entry: { style: { icon: null } }, want: { style: null } },
		{
			name: 'non-object settings are the defaults',
			entry: { settings: 'loud' },
			want: { settings: defaultChannelSettings() }
		},
		{
			name: 'settings of an older build read with alerts that do not wait',
			entry: { settings: { mute: true } },
			want: {
				settings: { mute: true, keepAlerting: false, keepAlertingMinSeverity: 'critical', keepAlertingRepeatMinutes: 2 }
			}
		},
		{
			name: 'waiting-alert settings are read',
			entry: { settings: { keepAlerting: true, keepAlertingMinSeverity: 'warning', keepAlertingRepeatMinutes: 1 } },
			want: { settings: { keepAlerting: true, keepAlertingMinSeverity: 'warning', keepAlertingRepeatMinutes: 1 } }
		}
	];
	for (const t of entries) {
		it(t.name, () => expect(read([{ channelCode: CODE_A, ...t.entry }])[0]).toMatchObject(t.want));
	}

	it('reads back an exported document unchanged', () => {
		const exported = {
			format: 'zorvime-transfer',
			version: 1,
			source: 'app',
			exportedAtMs: 1_700_000_000_000,
			themePref: 'light',
			languagePref: 'ko',
			globalSettings: normalizeChannelSettings({ scheduleEnabled: true, keywordsExclude: ['spam'] }),
			webSettings: webSettingsExportForm({ minPriority: 'normal' }),
			channels: [
				{
					channelCode: CODE_A,
					title: 'Builds',
					pinned: true,
					style: { icon: 'bug_report', accent: 'rose' },
					settings: normalizeChannelSettings({
						highlightRules: [{ phrase: 'fail', color: 'rose' }],
						futureField: [1],
						keepAlerting: true,
						keepAlertingRepeatMinutes: 10
					})
				},
				{ channelCode: CODE_B, title: null, pinned: false, style: null, settings: defaultChannelSettings() }
			]
		};
		const text = JSON.stringify(exported, null, 2);
		expect(readTransferDocument(JSON.parse(text), NOW)).toEqual(exported);
	});
});

describe('web settings', () => {
	it('normalises switches and keeps the prompt fields locally', () => {
		expect(normalizeWebSettings(null)).toEqual(DEFAULT_WEB);
		expect(normalizeWebSettings({ notifications: 'no', permissionPromptPending: true })).toEqual({
			...DEFAULT_WEB,
			permissionPromptPending: true
		});
	});
});

describe('exportFileName', () => {
	const cases: [string, number, string][] = [
		['web', Date.UTC(2025, 0, 5, 23, 59), 'zorvime-web-2025-01-05.json'],
		['web', Date.UTC(2025, 11, 31, 0, 0), 'zorvime-web-2025-12-31.json'],
		['backup', 0, 'zorvime-backup-1970-01-01.json']
	];
	for (const [word, ms, want] of cases) {
		it(want, () => expect(exportFileName(word, ms)).toBe(want));
	}
});
