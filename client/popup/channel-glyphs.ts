// The line glyph drawn for each channel icon key. The shapes are those of the
// Lucide icons of the same look (ISC licence, https://lucide.dev), held here
// as data: a glyph is then a handful of fixed SVG elements, cheap enough to
// build in the moment between a popup's arrival and its first frame, where
// the icon components' general machinery cost about a millisecond.

import type { ChannelIcon } from '$rules/channel-appearance';

export type GlyphShape =
	| { tag: 'path'; d: string }
	| { tag: 'circle'; cx: number; cy: number; r: number; filled?: true }
	| { tag: 'rect'; x: number; y: number; width: number; height: number; rx: number }
	| { tag: 'line'; x1: number; y1: number; x2: number; y2: number };

const path = (d: string): GlyphShape => ({ tag: 'path', d });

const BELL =
	'M3.262 15.326A1 1 0 0 0 4 17h16a1 1 0 0 0 .74-1.673C19.41 13.956 18 12.499 18 8A6 6 0 0 0 6 8c0 4.499-1.411 5.956-2.738 7.326';
const BELL_CLAPPER = 'M10.268 21a2 2 0 0 0 3.464 0';
const SHIELD =
	'M20 13c0 5-3.5 7.5-7.66 8.95a1 1 0 0 1-.67-.01C7.5 20.5 4 18 4 13V6a1 1 0 0 1 1-1c2 0 4.5-1.2 6.24-2.72a1.17 1.17 0 0 1 1.52 0C14.51 3.81 17 5 19 5a1 1 0 0 1 1 1z';

export const CHANNEL_GLYPHS: Record<ChannelIcon, readonly GlyphShape[]> = {
	tag: [
		path(
			'M12.586 2.586A2 2 0 0 0 11.172 2H4a2 2 0 0 0-2 2v7.172a2 2 0 0 0 .586 1.414l8.704 8.704a2.426 2.426 0 0 0 3.42 0l6.58-6.58a2.426 2.426 0 0 0 0-3.42z'
		),
		{ tag: 'circle', cx: 7.5, cy: 7.5, r: 0.5, filled: true }
	],
	notifications_active: [BELL_CLAPPER, 'M22 8c0-2.3-.8-4.3-2-6', BELL, 'M4 2C2.8 3.7 2 5.7 2 8'].map(path),
	notifications: [BELL_CLAPPER, BELL].map(path),
	campaign: [
		'M11 6a13 13 0 0 0 8.4-2.8A1 1 0 0 1 21 4v12a1 1 0 0 1-1.6.8A13 13 0 0 0 11 14H5a2 2 0 0 1-2-2V8a2 2 0 0 1 2-2z',
		'M6 14a12 12 0 0 0 2.4 7.2 2 2 0 0 0 3.2-2.4A8 8 0 0 1 10 14',
		'M8 6v8'
	].map(path),
	bolt: [
		path(
			'M15.914 4a1.5 1.5 0 00-2.474-1.561l-9 9A1.5 1.5 0 005.5 14h4.002a.5.5 0 01.471.666L8.086 20a1.5 1.5 0 002.475 1.56l9-9A1.5 1.5 0 0018.5 10h-3.997a.5.5 0 01-.472-.667z'
		)
	],
	bug_report: [
		'M12 20v-9',
		'M14 7a4 4 0 0 1 4 4v3a6 6 0 0 1-12 0v-3a4 4 0 0 1 4-4z',
		'M14.12 3.88 16 2',
		'M21 21a4 4 0 0 0-3.81-4',
		'M21 5a4 4 0 0 1-3.55 3.97',
		'M22 13h-4',
		'M3 21a4 4 0 0 1 3.81-4',
		'M3 5a4 4 0 0 0 3.55 3.97',
		'M6 13H2',
		'm8 2 1.88 1.88',
		'M9 7.13V6a3 3 0 1 1 6 0v1.13'
	].map(path),
	shopping_bag: [
		'M16 10a4 4 0 0 1-8 0',
		'M3.103 6.034h17.794',
		'M3.4 5.467a2 2 0 0 0-.4 1.2V20a2 2 0 0 0 2 2h14a2 2 0 0 0 2-2V6.667a2 2 0 0 0-.4-1.2l-2-2.667A2 2 0 0 0 17 2H7a2 2 0 0 0-1.6.8z'
	].map(path),
	support_agent: [
		'M3 11h3a2 2 0 0 1 2 2v3a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2v-5Zm0 0a9 9 0 1 1 18 0m0 0v5a2 2 0 0 1-2 2h-1a2 2 0 0 1-2-2v-3a2 2 0 0 1 2-2h3Z',
		'M21 16v2a4 4 0 0 1-4 4h-5'
	].map(path),
	work: [path('M16 20V4a2 2 0 0 0-2-2h-4a2 2 0 0 0-2 2v16'), { tag: 'rect', x: 2, y: 6, width: 20, height: 14, rx: 2 }],
	construction: [
		'm15 12-9.373 9.373a1 1 0 0 1-3.001-3L12 9',
		'm18 15 4-4',
		'm21.5 11.5-1.914-1.914A2 2 0 0 1 19 8.172v-.344a2 2 0 0 0-.586-1.414l-1.657-1.657A6 6 0 0 0 12.516 3H9l1.243 1.243A6 6 0 0 1 12 8.485V10l2 2h1.172a2 2 0 0 1 1.414.586L18.5 14.5'
	].map(path),
	cloud: [path('M17.5 19H9a7 7 0 1 1 6.71-9h1.79a4.5 4.5 0 1 1 0 9Z')],
	security: [SHIELD, 'm9 12 2 2 4-4'].map(path),
	favorite: [
		path(
			'M2 9.5a5.5 5.5 0 0 1 9.591-3.676.56.56 0 0 0 .818 0A5.49 5.49 0 0 1 22 9.5c0 2.29-1.5 4-3 5.5l-5.492 5.313a2 2 0 0 1-3 .019L5 15c-1.5-1.5-3-3.2-3-5.5'
		)
	],
	shield: [path(SHIELD)],
	error: [
		{ tag: 'circle', cx: 12, cy: 12, r: 10 },
		{ tag: 'line', x1: 12, y1: 8, x2: 12, y2: 12 },
		{ tag: 'line', x1: 12, y1: 16, x2: 12.01, y2: 16 }
	],
	sync: [
		'M3 12a9 9 0 0 1 9-9 9.75 9.75 0 0 1 6.74 2.74L21 8',
		'M21 3v5h-5',
		'M21 12a9 9 0 0 1-9 9 9.75 9.75 0 0 1-6.74-2.74L3 16',
		'M8 16H3v5'
	].map(path)
};
