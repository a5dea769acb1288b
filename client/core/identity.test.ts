import { createHash } from 'node:crypto';
import { describe, expect, it } from 'vitest';
import {
	accentColor,
	channelIcon,
	cleanAttachments,
	cleanControls,
	cleanData,
	cleanText,
	computeViewId,
	fetchLinkPreview,
	formatRoute,
	isViewId,
	normalizeChannelCode,
	parseChannelInput,
	parseRoute,
	readChannelInput,
	readLinkPreview,
	resolveShortCode,
	severityClass,
	syncChannel,
	syncChannels,
	type ChannelInputContext,
	type FetchLike,
	type Route
} from './identity';

const CODE = '0123456789abcdef0123456789abcdef';
const OTHER_CODE = 'fedcba9876543210fedcba9876543210';
const sha256 = (text: string) => createHash('sha256').update(text, 'utf8').digest('hex');

interface Call {
	url: string;
	method: string;
	headers: Record<string, string>;
	body: unknown;
}

/** A fetch that answers every call with one status and body and records the calls. */
function fakeFetch(status: number, body: unknown): { fetch: FetchLike; calls: Call[] } {
	const calls: Call[] = [];
	const fetch: FetchLike = async (url, init) => {
		calls.push({
			url,
			method: init?.method ?? 'GET',
			headers: { ...(init?.headers as Record<string, string> | undefined) },
			body: typeof init?.body === 'string' ? JSON.parse(init.body) : undefined
		});
		return {
			ok: status >= 200 && status < 300,
			status,
			json: async () => (typeof body === 'string' ? JSON.parse(body) : body)
		};
	};
	return { fetch, calls };
}

function inputContext(fetch: FetchLike = fakeFetch(500, {}).fetch): ChannelInputContext {
	return { fetch, origin: 'http://127.0.0.1:8470', publishDomain: 'pub.example.test' };
}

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

describe('view ids and routes', () => {
	it('is the SHA-256 of the normalised code, and fails for an invalid code', async () => {
		const viewId = await computeViewId(CODE.toUpperCase());
		expect(viewId).toBe(sha256(CODE));
		expect(isViewId(viewId)).toBe(true);
		await expect(computeViewId('nope')).rejects.toThrow('Invalid channel code');
	});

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

	const routes: [string, Route, string][] = [
		[`/v/${viewId}`, { kind: 'channel', viewId }, `/v/${viewId}`],
		[`/v/${viewId}/`, { kind: 'channel', viewId }, `/v/${viewId}`],
		[`/v/${viewId}//`, { kind: 'channels' }, '/'],
		[`/v/${viewId.toUpperCase()}`, { kind: 'channels' }, '/'],
		[`/v/${viewId}/more`, { kind: 'channels' }, '/'],
		['/settings', { kind: 'settings' }, '/settings'],
		['/settings/', { kind: 'settings' }, '/settings'],
		['/settings/language', { kind: 'settings' }, '/settings'],
		['/settingsx', { kind: 'channels' }, '/'],
		['/', { kind: 'channels' }, '/'],
		['/anything', { kind: 'channels' }, '/']
	];
	for (const [path, route, back] of routes) {
		it(`route ${path.replace(viewId, '<id>').replace(viewId.toUpperCase(), '<ID>')}`, () => {
			expect(parseRoute(path)).toEqual(route);
			expect(formatRoute(route)).toBe(back);
		});
	}
});

describe('readChannelInput', () => {
	const resolved = {
		ok: true,
		channel_code: OTHER_CODE.toUpperCase(),
		channel_title: ' Ops ',
		channel_icon: 'bolt',
		channel_accent: 'Teal'
	};
	const publishKey = 'k'.repeat(40);
	const cases: { name: string; input: string; want: unknown; fetched?: string }[] = [
		{ name: 'an empty input gives nothing', input: '   ', want: undefined },
		{
			name: 'a short code with single spaces is resolved with the service',
			input: ' 123 456 789 ',
			want: { channelCode: OTHER_CODE, title: 'Ops', icon: 'bolt', color: 'teal' },
			fetched: '123 456 789'
		},
		{
			name: 'a short code with single hyphens is resolved',
			input: '123-456-789',
			want: { channelCode: OTHER_CODE, title: 'Ops', icon: 'bolt', color: 'teal' },
			fetched: '123-456-789'
		},
		{
			name: 'a bare lowercase code is taken as a publish key',
			input: CODE,
			want: { channelCode: sha256(CODE).slice(0, 32) }
		},
		{ name: 'the same code in upper case is the code itself', input: CODE.toUpperCase(), want: { channelCode: CODE } },
		{
			name: 'the same code with separators is the code itself',
			input: `${CODE.slice(0, 16)}-${CODE.slice(16)}`,
			want: { channelCode: CODE }
		},
		{ name: 'a longer publish key', input: publishKey, want: { channelCode: sha256(publishKey).slice(0, 32) } },
		{ name: 'two hyphens between groups are not a short code', input: '123--456-789', want: undefined },
		{ name: 'groups of other sizes are not a short code', input: '1234-56-789', want: undefined },
		{
			name: 'a subscribe link with its metadata',
			input: `zorvime://subscribe/${CODE.toUpperCase()}?title=%20Build%20&icon=BUG_REPORT&accent=Violet`,
			want: { channelCode: CODE, title: 'Build', icon: 'bug_report', color: 'violet' }
		},
		{
			name: 'an empty color falls back to accent',
			input: `zorvime://channel/${CODE}?color=&accent=teal`,
			want: { channelCode: CODE, color: 'teal' }
		},
		{
			name: 'an unknown icon is dropped, the rest stays',
			input: `https://web.example.test/${CODE}?icon=rocket&title=Hi&color=pink`,
			want: { channelCode: CODE, title: 'Hi', color: 'pink' }
		},
		{
			name: 'a link title is cut to 80 units without splitting a pair',
			input: `https://web.example.test/${CODE}?title=${'a'.repeat(79)}%F0%9F%98%80`,
			want: { channelCode: CODE, title: 'a'.repeat(79) }
		},
		{
			name: 'a publish URL gives the key\u2019s code',
			input: `https://pub.example.test/${publishKey}`,
			want: { channelCode: sha256(publishKey).slice(0, 32) }
		},
		{
			name: 'a publish URL on a subdomain, first non-empty segment',
			input: `https://eu.PUB.example.test//${publishKey}/extra`,
			want: { channelCode: sha256(publishKey).slice(0, 32) }
		},
		{
			name: 'a channel code path on another host',
			input: `https://web.example.test/c/${CODE}`,
			want: undefined
		},
		{
			name: 'a channel code as first segment on another host',
			input: `https://web.example.test/${CODE}`,
			want: { channelCode: CODE }
		},
		{ name: 'a relative path holding a code', input: `/${CODE}/`, want: { channelCode: CODE } },
		{
			name: 'a short code segment is resolved and the link metadata wins',
			input: 'https://web.example.test/123456789?title=Mine&color=rose',
			want: { channelCode: OTHER_CODE, title: 'Mine', icon: 'bolt', color: 'rose' },
			fetched: '123456789'
		},
		{ name: 'a link without a path segment', input: 'https://web.example.test/', want: undefined },
		{ name: 'an unknown segment', input: 'https://web.example.test/hello', want: undefined },
		{ name: 'an input that does not parse', input: 'http://[bad', want: undefined }
	];
	for (const t of cases) {
		it(t.name, async () => {
			const { fetch, calls } = fakeFetch(200, resolved);
			expect(await readChannelInput(t.input, inputContext(fetch))).toEqual(t.want);
			if (t.fetched === undefined) {
				expect(calls).toEqual([]);
			} else {
				expect(calls).toHaveLength(1);
				expect(calls[0]!.body).toEqual({ code: t.fetched });
			}
		});
	}

	const failures: { name: string; input: string; error: string }[] = [
		{
			name: 'a publish URL whose segment is no key',
			input: 'https://pub.example.test/short',
			error: 'Invalid publish URL'
		},
		{
			name: 'a publish URL holding a code with hyphens',
			input: `https://pub.example.test/${CODE.slice(0, 8)}-${CODE.slice(8)}`,
			error: 'Invalid publish URL'
		},
		{ name: 'a subscribe link with a bad code', input: 'zorvime://subscribe/xyz', error: 'Invalid channel code' },
		{ name: 'a malformed percent-encoding', input: 'https://web.example.test/%E0%A4%A', error: 'URI malformed' }
	];
	for (const t of failures) {
		it(`fails for ${t.name}`, async () => {
			await expect(readChannelInput(t.input, inputContext())).rejects.toThrow(t.error);
		});
	}

	it('passes the service error of a short code through', async () => {
		const { fetch } = fakeFetch(404, { ok: false, error: 'Short code not found' });
		await expect(readChannelInput('123 456 789', inputContext(fetch))).rejects.toThrow('Short code not found');
	});
});

describe('parseChannelInput', () => {
	const cases: { input: string; error?: string; want?: unknown }[] = [
		{ input: '', error: 'Enter a channel link, channel code, publish URL, or short code' },
		{ input: ' \n\t', error: 'Enter a channel link, channel code, publish URL, or short code' },
		{ input: 'hello world', error: 'Unsupported input' },
		{ input: 'https://web.example.test/hello', error: 'Unsupported input' },
		{ input: 'https://pub.example.test/x', error: 'Invalid publish URL' },
		{ input: CODE.toUpperCase(), want: { channelCode: CODE } }
	];
	for (const t of cases) {
		it(`${JSON.stringify(t.input)} → ${t.error ?? 'a reference'}`, async () => {
			const result = parseChannelInput(t.input, inputContext());
			if (t.error) await expect(result).rejects.toThrow(t.error);
			else expect(await result).toEqual(t.want);
		});
	}
});

describe('cleanText', () => {
	const cases: [string, unknown, number | undefined, string][] = [
		['a non-text', 42, undefined, ''],
		['trims and folds control runs', '  a\r\n\t b\nc  ', undefined, 'a  b c'],
		['cuts to the limit and trims again', 'abc def', 4, 'abc'],
		['defaults to 512 units', 'x'.repeat(600), undefined, 'x'.repeat(512)],
		['never splits a surrogate pair', `ab\u{1F600}`, 3, 'ab'],
		['keeps a whole pair at the limit', `ab\u{1F600}`, 4, `ab\u{1F600}`]
	];
	for (const [name, value, limit, want] of cases) {
		it(name, () => expect(cleanText(value, limit)).toBe(want));
	}
});

describe('cleanAttachments', () => {
	it('gives an empty list for a non-list', () => {
		expect(cleanAttachments({ url: 'https://x' })).toEqual([]);
	});

	it('numbers repeated ids and ignores the twenty-first attachment', () => {
		const raw = Array.from({ length: 21 }, (_, i) => ({
			id: i < 3 ? 'dup' : `a${i}`,
			url: `https://cdn.test/${i}.bin`
		}));
		const cleaned = cleanAttachments(raw);
		expect(cleaned).toHaveLength(20);
		expect(cleaned.slice(0, 4).map((a) => a.id)).toEqual(['dup', 'dup-2', 'dup-3', 'a3']);
		expect(cleaned[19]!.url).toBe('https://cdn.test/19.bin');
	});

	it('skips non-objects and non-https addresses before counting generated ids', () => {
		const cleaned = cleanAttachments([
			null,
			'https://cdn.test/a',
			{ url: 'http://cdn.test/a' },
			{ url: ' HTTPS://cdn.test/one.txt ' },
			{ id: 'attachment-2', url: 'https://cdn.test/x' },
			{ url: 'https://cdn.test/two' }
		]);
		expect(cleaned.map((a) => [a.id, a.url])).toEqual([
			['attachment-1', 'HTTPS://cdn.test/one.txt'],
			['attachment-2', 'https://cdn.test/x'],
			['attachment-3', 'https://cdn.test/two']
		]);
	});

	const one: { name: string; raw: Record<string, unknown>; want: Record<string, unknown> }[] = [
		{
			name: 'an image hint with a thumbnail',
			raw: {
				id: ' p ',
				type: ' IMAGE ',
				url: 'https://cdn.test/p.png',
				thumbnailUrl: 'https://cdn.test/t.png',
				name: 'Photo',
				mime: 'image/png',
				size: 1234.9
			},
			want: {
				id: 'p',
				type: 'image',
				url: 'https://cdn.test/p.png',
				thumbnailUrl: 'https://cdn.test/t.png',
				name: 'Photo',
				mime: 'image/png',
				size: 1234
			}
		},
		{
			name: 'an image by MIME type alone; thumbnail without https dropped',
			raw: { url: 'https://cdn.test/p', mime: 'Image/JPEG', thumbnailUrl: 'http://cdn.test/t.png' },
			want: { id: 'attachment-1', type: 'image', url: 'https://cdn.test/p', name: 'p', mime: 'Image/JPEG', size: 0 }
		},
		{
			name: 'an SVG by extension in any case is a file and loses its thumbnail',
			raw: {
				type: 'image',
				url: 'https://cdn.test/x',
				thumbnailUrl: 'https://cdn.test/t.png',
				name: 'dir\\Logo.SvG',
				mime: 'image/png'
			},
			want: {
				id: 'attachment-1',
				type: 'file',
				url: 'https://cdn.test/x',
				name: 'dir\\Logo.SvG',
				mime: 'image/png',
				size: 0
			}
		},
		{
			name: 'an SVG by MIME type',
			raw: {
				type: 'image',
				url: 'https://cdn.test/x.png',
				thumbnailUrl: 'https://cdn.test/t.png',
				mime: 'IMAGE/SVG+XML'
			},
			want: {
				id: 'attachment-1',
				type: 'file',
				url: 'https://cdn.test/x.png',
				name: 'x.png',
				mime: 'IMAGE/SVG+XML',
				size: 0
			}
		},
		{
			name: 'a dot first or last is no extension',
			raw: { type: 'image', url: 'https://cdn.test/x', name: '.svg' },
			want: { id: 'attachment-1', type: 'image', url: 'https://cdn.test/x', name: '.svg', mime: '', size: 0 }
		},
		{
			name: 'the fallback name is percent-decoded',
			raw: { url: 'https://cdn.test/files/Quarterly%20report.pdf', size: '2048 bytes' },
			want: {
				id: 'attachment-1',
				type: 'file',
				url: 'https://cdn.test/files/Quarterly%20report.pdf',
				name: 'Quarterly report.pdf',
				mime: '',
				size: 2048
			}
		},
		{
			name: 'a malformed encoding keeps the raw name; a negative size is 0',
			raw: { url: 'https://cdn.test/100%.txt', size: -5 },
			want: { id: 'attachment-1', type: 'file', url: 'https://cdn.test/100%.txt', name: '100%.txt', mime: '', size: 0 }
		},
		{
			name: 'an address ending in a slash is named attachment',
			raw: { url: 'https://cdn.test/dir/', name: ' \n ', size: Number.POSITIVE_INFINITY },
			want: { id: 'attachment-1', type: 'file', url: 'https://cdn.test/dir/', name: 'attachment', mime: '', size: 0 }
		}
	];
	for (const t of one) {
		it(t.name, () => {
			const [attachment] = cleanAttachments([t.raw]);
			expect(attachment).toEqual(t.want);
			// Key order is the record's own order.
			expect(Object.keys(attachment!)).toEqual(Object.keys(t.want));
		});
	}
});

describe('cleanData and cleanControls', () => {
	it('cleans data keys; a later equal key replaces the value', () => {
		const data = cleanData({ ' title ': 'a', title: 'b', '': 1, '  ': 2, 'x\ny': 3, ['k'.repeat(200)]: 4 });
		expect(data).toEqual({ title: 'b', 'x y': 3, ['k'.repeat(160)]: 4 });
	});

	it('keeps a "__proto__" key as plain data', () => {
		const data = cleanData(JSON.parse('{"__proto__": {"polluted": true}, "a": 1}'));
		expect(Object.getPrototypeOf(data)).toBe(Object.prototype);
		expect(Object.keys(data!)).toEqual(['__proto__', 'a']);
		expect(({} as Record<string, unknown>).polluted).toBeUndefined();
	});

	const dataNothing: unknown[] = [null, 'text', [1, 2], {}, { '': 1 }];
	for (const value of dataNothing) {
		it(`cleanData(${JSON.stringify(value)}) gives nothing`, () => expect(cleanData(value)).toBeUndefined());
	}

	const controls: [unknown, unknown][] = [
		[
			{ severity: 'warning', show: '1', ring: 'force', level: 3.9 },
			{ severity: 'warning', show: '1', ring: 'force', level: 3 }
		],
		[{ severity: 'Warning', show: 1, ring: 'loud', level: -1 }, undefined],
		[{ severity: 'critical', level: Number.NaN }, { severity: 'critical' }],
		[
			{ show: 'hide', ring: 'silent', level: 0 },
			{ show: 'hide', ring: 'silent', level: 0 }
		],
		[['info'], undefined],
		[null, undefined]
	];
	for (const [value, want] of controls) {
		it(`cleanControls(${JSON.stringify(value)})`, () => expect(cleanControls(value)).toEqual(want));
	}

	const classes: [string, string][] = [
		[' ERROR ', 'critical'],
		['high', 'critical'],
		['Medium', 'warning'],
		['warn', 'warning'],
		['notice', 'info'],
		['', 'info']
	];
	for (const [text, want] of classes) {
		it(`severityClass(${JSON.stringify(text)}) is ${want}`, () => expect(severityClass(text)).toBe(want));
	}
});

describe('appearance vocabulary', () => {
	it('falls back to tag and blue', () => {
		expect(channelIcon('bolt')).toBe('bolt');
		expect(channelIcon('Bolt')).toBe('tag');
		expect(channelIcon(null)).toBe('tag');
		expect(accentColor('teal')).toBe('#0f766e');
		expect(accentColor('toString')).toBe('#2563eb');
		expect(accentColor(undefined)).toBe('#2563eb');
	});
});

describe('service requests', () => {
	const origin = 'http://127.0.0.1:8470';

	it('resolves a short code with the headers and the trimmed input', async () => {
		const { fetch, calls } = fakeFetch(200, {
			ok: true,
			channel_code: CODE,
			channel_icon: 'Bolt',
			channel_accent: ' AMBER ',
			channel_title: '  '
		});
		expect(await resolveShortCode(' 123-456 789 ', { fetch, origin })).toEqual({ channelCode: CODE, color: 'amber' });
		expect(calls).toEqual([
			{
				url: `${origin}/api/resolve-short-code`,
				method: 'POST',
				headers: { 'content-type': 'application/json', 'cache-control': 'no-store' },
				body: { code: '123-456 789' }
			}
		]);
	});

	const resolveFailures: { name: string; status: number; body: unknown; error: string }[] = [
		{
			name: 'an error status with an error text',
			status: 404,
			body: { ok: false, error: 'Unknown code' },
			error: 'Unknown code'
		},
		{ name: 'ok false without error', status: 200, body: { ok: false }, error: 'Failed to resolve short code' },
		{
			name: 'an empty channel code',
			status: 200,
			body: { ok: true, channel_code: '' },
			error: 'Failed to resolve short code'
		},
		{
			name: 'an invalid channel code',
			status: 200,
			body: { ok: true, channel_code: 'abc' },
			error: 'Invalid channel code'
		},
		{
			name: 'an error status whose body is not JSON',
			status: 502,
			body: '<html>',
			error: 'Failed to resolve short code'
		},
		{ name: 'a success whose body is not JSON', status: 200, body: '<html>', error: 'JSON' }
	];
	for (const t of resolveFailures) {
		it(`short code fails for ${t.name}`, async () => {
			const { fetch } = fakeFetch(t.status, t.body);
			await expect(resolveShortCode('123456789', { fetch, origin })).rejects.toThrow(t.error);
		});
	}

	it('syncs one channel with defaults and reads the answer', async () => {
		const items = [{ notification_id: 'a' }, { notification_id: 'b' }, { notification_id: 'c' }];
		const { fetch, calls } = fakeFetch(200, {
			ok: true,
			items,
			matched_known_id: 1,
			returned_count: 0,
			has_more: 'yes'
		});
		const result = await syncChannel({ channelCode: CODE, lastKnownNotificationId: '  ' }, { fetch, origin });
		expect(result).toEqual({ items, matched_known_id: true, returnedCount: 3, hasMore: true });
		expect(calls[0]!.url).toBe(`${origin}/api/channel-sync`);
		expect(calls[0]!.body).toEqual({ channel_code: CODE, limit: 100, offset: 0 });
	});

	it('sends a trimmed cursor, limit and offset, and keeps a non-zero count', async () => {
		const { fetch, calls } = fakeFetch(200, { ok: true, items: 'nope', returned_count: 7 });
		const result = await syncChannel(
			{ channelCode: CODE, lastKnownNotificationId: ' n1 ', limit: 200, offset: 400 },
			{ fetch, origin }
		);
		expect(result).toEqual({ items: [], matched_known_id: false, returnedCount: 7, hasMore: false });
		expect(calls[0]!.body).toEqual({ channel_code: CODE, last_known_notification_id: 'n1', limit: 200, offset: 400 });
	});

	const syncFailures: [number, unknown, string][] = [
		[500, { ok: false, error: 'Channel not found' }, 'Channel not found'],
		[200, { ok: 'true' }, 'Failed to sync channel history'],
		[503, 'Service Unavailable', 'Failed to sync channel history']
	];
	for (const [status, body, error] of syncFailures) {
		it(`sync fails with "${error}" for status ${status}`, async () => {
			const { fetch } = fakeFetch(status, body);
			await expect(syncChannel({ channelCode: CODE }, { fetch, origin })).rejects.toThrow(error);
		});
	}

	it('syncs a batch and keys the results by the code as sent back', async () => {
		const { fetch, calls } = fakeFetch(200, {
			ok: true,
			results: [{ channel_code: CODE, items: [{}], returned_count: 1, has_more: true }, { items: [] }, 'junk']
		});
		const results = await syncChannels(
			[
				{ channelCode: CODE, lastKnownNotificationId: 'n9' },
				{ channelCode: OTHER_CODE, lastKnownNotificationId: null }
			],
			{ fetch, origin }
		);
		expect(calls[0]!.body).toEqual({
			channels: [
				{ channel_code: CODE, last_known_notification_id: 'n9', limit: 200 },
				{ channel_code: OTHER_CODE, limit: 200 }
			]
		});
		expect([...results.keys()]).toEqual([CODE, '']);
		expect(results.get(CODE)).toEqual({ items: [{}], matched_known_id: false, returnedCount: 1, hasMore: true });
	});

	it('fails a batch whose results are not a list', async () => {
		const { fetch } = fakeFetch(200, { ok: true, results: {} });
		await expect(syncChannels([{ channelCode: CODE }], { fetch, origin })).rejects.toThrow(
			'Failed to sync channel history'
		);
	});

	it('passes a network failure through', async () => {
		const fetch: FetchLike = async () => {
			throw new TypeError('Load failed');
		};
		await expect(syncChannel({ channelCode: CODE }, { fetch, origin })).rejects.toThrow('Load failed');
	});

	it('asks for a link preview with a GET and the url query key', async () => {
		const body = { status: 'ok', finalUrl: 'https://a.test/x', title: 'T', siteName: 'A', description: 'D' };
		const { fetch, calls } = fakeFetch(200, body);
		const answer = await fetchLinkPreview('https://a.test/x?y=1&z=2', { fetch, origin });
		expect(calls[0]!.method).toBe('GET');
		expect(new URL(calls[0]!.url).pathname).toBe('/api/link-preview');
		expect(new URL(calls[0]!.url).searchParams.get('url')).toBe('https://a.test/x?y=1&z=2');
		expect(readLinkPreview(answer)).toEqual({
			finalUrl: 'https://a.test/x',
			title: 'T',
			siteName: 'A',
			description: 'D'
		});
	});

	it('gives no preview for an error status or a status other than ok', async () => {
		expect(
			await fetchLinkPreview('https://a.test', { fetch: fakeFetch(500, { status: 'ok' }).fetch, origin })
		).toBeNull();
		const answer = await fetchLinkPreview('https://a.test', {
			fetch: fakeFetch(200, { status: 'blocked' }).fetch,
			origin
		});
		expect(answer).toEqual({ status: 'blocked' });
		expect(readLinkPreview(answer)).toBeNull();
	});
});
