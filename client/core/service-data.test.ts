import { describe, expect, it } from 'vitest';
import { cleanAttachments, cleanControls, cleanData, cleanText, severityClass } from './service-data';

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
