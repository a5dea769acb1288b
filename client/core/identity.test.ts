import { createHash } from 'node:crypto';
import { describe, expect, it } from 'vitest';
import { isViewId } from '$rules/channel-code';
import { computeViewId, parseChannelInput, readChannelInput, type ChannelInputContext } from './identity';
import type { FetchLike } from './service-client';
import { recordingFetch as fakeFetch } from './test-support';

const CODE = '0123456789abcdef0123456789abcdef';
const OTHER_CODE = 'fedcba9876543210fedcba9876543210';
const sha256 = (text: string) => createHash('sha256').update(text, 'utf8').digest('hex');

function inputContext(fetch: FetchLike = fakeFetch(500, {}).fetch): ChannelInputContext {
	return { fetch, origin: 'http://127.0.0.1:8470', publishDomain: 'pub.example.test' };
}

describe('view ids', () => {
	it('is the SHA-256 of the normalised code, and fails for an invalid code', async () => {
		const viewId = await computeViewId(CODE.toUpperCase());
		expect(viewId).toBe(sha256(CODE));
		expect(isViewId(viewId)).toBe(true);
		await expect(computeViewId('nope')).rejects.toThrow('Invalid channel code');
	});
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
