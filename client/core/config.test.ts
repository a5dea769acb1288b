import { describe, expect, it } from 'vitest';
import { readServiceConfig, requestOrigin } from './config';
import { realtimeEndpoint } from './realtime';

describe('service config', () => {
	it('defaults to the bundled local service', () => {
		const c = readServiceConfig({});
		expect(c).toEqual({
			syncOrigin: 'http://127.0.0.1:8470',
			wsOrigin: 'http://127.0.0.1:8470',
			serviceWebDomain: 'localhost',
			publishDomain: 'localhost'
		});
		expect(realtimeEndpoint(c.wsOrigin)).toBe('ws://127.0.0.1:8470/ws');
	});

	it('takes build settings and refuses a non-http origin', () => {
		const c = readServiceConfig({
			ZORVI_SYNC_ORIGIN: 'https://api.example.test/ignored/path',
			ZORVI_WS_ORIGIN: 'https://rt.example.test',
			ZORVI_PUBLISH_DOMAIN: 'Pub.Example.Test'
		});
		expect(c.syncOrigin).toBe('https://api.example.test');
		expect(c.publishDomain).toBe('pub.example.test');
		expect(realtimeEndpoint(c.wsOrigin)).toBe('wss://rt.example.test/ws');
		expect(() => readServiceConfig({ ZORVI_SYNC_ORIGIN: 'ftp://x.test' })).toThrow();
	});

	const c = readServiceConfig({ ZORVI_SERVICE_WEB_DOMAIN: 'example.test' });
	const cases: { page: string | null; want: string }[] = [
		{ page: null, want: c.syncOrigin },
		{ page: 'zorvi://localhost/index.html', want: c.syncOrigin },
		{ page: 'https://example.test/v/1', want: 'https://example.test' },
		{ page: 'https://app.example.test/', want: 'https://app.example.test' },
		{ page: 'https://notexample.test/', want: c.syncOrigin },
		{ page: 'not a url', want: c.syncOrigin }
	];
	for (const t of cases) {
		it(`page origin rule for ${t.page}`, () => {
			expect(requestOrigin(c, t.page)).toBe(t.want);
		});
	}
});
