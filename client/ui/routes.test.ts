import { describe, expect, it } from 'vitest';
import { errorTextKey, formatRoute, matchPath, pageTitle, routeOf, type Route } from './routes';

const id = 'ab'.repeat(32);

describe('route table', () => {
	const cases: [string, ReturnType<typeof matchPath>][] = [
		['/', { type: 'route', route: { kind: 'channels' } }],
		['/index.html', { type: 'route', route: { kind: 'channels' } }],
		['/channels', { type: 'redirect', location: '/', status: 307 }],
		['/settings', { type: 'route', route: { kind: 'settings' } }],
		['/inbox', { type: 'route', route: { kind: 'inbox' } }],
		['/inbox/x', { type: 'not-found', route: { kind: 'channels' } }],
		['/settings/language/more', { type: 'route', route: { kind: 'settings' } }],
		[`/v/${id}`, { type: 'route', route: { kind: 'channel', viewId: id } }],
		[`/v/${id}/`, { type: 'route', route: { kind: 'channel', viewId: id } }],
		[`/v/${id.slice(1)}`, { type: 'redirect', location: '/', status: 307 }],
		[`/v/${id.toUpperCase()}`, { type: 'redirect', location: '/', status: 307 }],
		[`/v/${id}0`, { type: 'redirect', location: '/', status: 307 }],
		['/v/', { type: 'redirect', location: '/', status: 307 }],
		[`/v/${id}/extra`, { type: 'not-found', route: { kind: 'channels' } }],
		['/settingsx', { type: 'not-found', route: { kind: 'channels' } }],
		['/nothing/here', { type: 'not-found', route: { kind: 'channels' } }]
	];
	for (const [path, expected] of cases) {
		it(`reads ${path.length > 40 ? path.slice(0, 40) + '…' : path}`, () => {
			expect(matchPath(path)).toEqual(expected);
		});
	}

	it('shows the list for a redirect and an unknown path', () => {
		expect(routeOf('/channels')).toEqual({ kind: 'channels' });
		expect(routeOf(`/v/${id.slice(2)}`)).toEqual({ kind: 'channels' });
		expect(routeOf(`/v/${id}/x`)).toEqual({ kind: 'channels' });
	});

	it('formats every route back to a path that reads as the same route, with its title', () => {
		const routes: [Route, string, string][] = [
			[{ kind: 'channels' }, '/', 'Zorvi'],
			[{ kind: 'settings' }, '/settings', 'Settings — Zorvi'],
			[{ kind: 'inbox' }, '/inbox', 'Notifications — Zorvi'],
			[{ kind: 'channel', viewId: id }, `/v/${id}`, 'Channel — Zorvi']
		];
		for (const [route, path, title] of routes) {
			expect(formatRoute(route)).toBe(path);
			expect(routeOf(path)).toEqual(route);
			expect(pageTitle(route)).toBe(title);
		}
	});
});

describe('error page', () => {
	it('names each status with a catalog text', () => {
		const cases: [number, string][] = [
			[404, 'error.notFound'],
			[403, 'error.forbidden'],
			[401, 'error.forbidden'],
			[500, 'error.server'],
			[503, 'error.server'],
			[400, 'error.unexpected'],
			[0, 'error.unexpected']
		];
		for (const [status, key] of cases) expect(errorTextKey(status), String(status)).toBe(key);
	});
});
