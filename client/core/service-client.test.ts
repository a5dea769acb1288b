import { describe, expect, it } from 'vitest';
import {
	fetchChannelInfo,
	fetchLinkPreview,
	resolveShortCode,
	syncChannel,
	syncChannels,
	type FetchLike
} from './service-client';
import { readLinkPreview } from './service-data';
import { recordingFetch as fakeFetch } from './test-support';

const CODE = '0123456789abcdef0123456789abcdef';
const OTHER_CODE = 'fedcba9876543210fedcba9876543210';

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

	it('asks what the service knows of a channel', async () => {
		const { fetch, calls } = fakeFetch(200, {
			ok: true,
			channel_code: CODE,
			channel_title: ' Builds ',
			channel_icon: 'bolt',
			channel_accent: 'teal'
		});
		expect(await fetchChannelInfo(CODE, { fetch, origin })).toEqual({
			channelCode: CODE,
			title: 'Builds',
			icon: 'bolt',
			color: 'teal'
		});
		expect(calls).toEqual([
			{
				url: `${origin}/api/channel-info`,
				method: 'POST',
				headers: { 'content-type': 'application/json', 'cache-control': 'no-store' },
				body: { channel_code: CODE }
			}
		]);
	});

	it('a channel the service says it does not have is null; any answer that tells nothing fails', async () => {
		expect(
			await fetchChannelInfo(CODE, { fetch: fakeFetch(404, { ok: false, error: 'Channel not found' }).fetch, origin })
		).toBe(null);
		const unclear: [status: number, body: unknown][] = [
			[404, { ok: false, error: 'Not found' }],
			[404, '<html>'],
			[200, { ok: false, error: 'Channel not found' }],
			[500, { ok: false, error: 'Channel not found' }],
			[200, { ok: true }]
		];
		for (const [status, body] of unclear) {
			await expect(
				fetchChannelInfo(CODE, { fetch: fakeFetch(status, body).fetch, origin }),
				JSON.stringify(body)
			).rejects.toThrow();
		}
	});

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
