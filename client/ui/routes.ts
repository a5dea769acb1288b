// The main window's routes: which page a path shows, and the path of a page.
// The list is the home page; a channel is named by its 64-character view id.

export type Route =
	{ kind: 'channels' } | { kind: 'inbox' } | { kind: 'settings' } | { kind: 'channel'; viewId: string };

/** What a path leads to: a route, a redirect, or a path no page answers (shown below the list). */
export type PathMatch =
	| { type: 'route'; route: Route }
	| { type: 'redirect'; location: string; status: 307 }
	| { type: 'not-found'; route: Route };

export const POPUP_PATH = '/notification-popup';

const VIEW_ID = /^[0-9a-f]{64}$/;
const HOME: Route = { kind: 'channels' };

export function isViewId(text: string): boolean {
	return VIEW_ID.test(text);
}

export function matchPath(pathname: string): PathMatch {
	if (pathname === '/' || pathname === '' || pathname === '/index.html') return { type: 'route', route: HOME };
	if (pathname === '/channels') return { type: 'redirect', location: '/', status: 307 };
	if (pathname === '/inbox' || pathname === '/inbox/') return { type: 'route', route: { kind: 'inbox' } };
	if (pathname === '/settings' || pathname.startsWith('/settings/')) {
		return { type: 'route', route: { kind: 'settings' } };
	}
	const channel = /^\/v\/([^/]*)(\/.*)?$/.exec(pathname);
	if (channel) {
		const [, id = '', rest] = channel;
		if (!isViewId(id)) return { type: 'redirect', location: '/', status: 307 };
		if (rest === undefined || rest === '/') return { type: 'route', route: { kind: 'channel', viewId: id } };
	}
	return { type: 'not-found', route: HOME };
}

/** The route a path shows in the shell: a redirect shows where it leads. */
export function routeOf(pathname: string): Route {
	const match = matchPath(pathname);
	return match.type === 'redirect' ? HOME : match.route;
}

export function formatRoute(route: Route): string {
	switch (route.kind) {
		case 'settings':
			return '/settings';
		case 'inbox':
			return '/inbox';
		case 'channel':
			return `/v/${route.viewId}`;
		default:
			return '/';
	}
}

/** The window title of a route's page (the brand's own texts, the same in every language). */
export function pageTitle(route: Route): string {
	if (route.kind === 'settings') return 'Settings — Zorvi';
	if (route.kind === 'channel') return 'Channel — Zorvi';
	if (route.kind === 'inbox') return 'Notifications — Zorvi';
	return 'Zorvi';
}

export function sameRoute(a: Route, b: Route): boolean {
	return formatRoute(a) === formatRoute(b);
}

/** The catalog text an error page shows for an answer's status: never the error's own message. */
import type { MessageKey } from '$i18n';

export function errorTextKey(status: number): MessageKey {
	if (status === 404) return 'error.notFound';
	if (status === 401 || status === 403) return 'error.forbidden';
	if (status >= 500) return 'error.server';
	return 'error.unexpected';
}
