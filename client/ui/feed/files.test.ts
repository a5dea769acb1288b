import { describe, expect, it } from 'vitest';
import { fileExtension, fileIconKind, isDisplayImage, isUnsafeFile, isWebAddress, sizeText } from './files';

describe('attachment rules', () => {
	it('reads the extension of the last path part only', () => {
		const cases: [string, string | null][] = [
			['report.PDF', 'pdf'],
			['dir.v2/README', null],
			['C:\\dl\\setup.EXE', 'exe'],
			['archive.tar.gz', 'gz'],
			// Full-width letters normalise to their plain forms.
			['ｓｅｔｕｐ．ｅｘｅ', 'exe'],
			['.bashrc', 'bashrc'],
			['trailing.', '']
		];
		for (const [name, extension] of cases) expect(fileExtension(name), name).toBe(extension);
	});

	it('asks twice for files that can run code', () => {
		const cases: [string, boolean][] = [
			['setup.EXE', true],
			['logo.svg', true],
			['page.xhtml', true],
			['run.sh', true],
			['photo.png', false],
			['notes.txt', false],
			['exe', false]
		];
		for (const [name, unsafe] of cases) expect(isUnsafeFile(name), name).toBe(unsafe);
	});

	it('never draws SVG as a picture, by mime or by name', () => {
		const image = { type: 'image' as const, mime: 'image/png', name: 'a.png' };
		expect(isDisplayImage(image)).toBe(true);
		expect(isDisplayImage({ ...image, mime: 'IMAGE/SVG+XML' })).toBe(false);
		expect(isDisplayImage({ ...image, name: 'logo.Svg' })).toBe(false);
		expect(isDisplayImage({ ...image, type: 'file' })).toBe(false);
	});

	it('picks the file icon by the first matching rule', () => {
		const cases: [string, string, string][] = [
			['image/svg+xml', 'logo.svg', 'image'],
			['audio/ogg', 'a.ogg', 'audio'],
			['video/mp4', 'a.mp4', 'video'],
			['application/zip', 'a.bin', 'archive'],
			['', 'backup.tar.xz', 'archive'],
			['application/vnd.ms-excel', 'a', 'spreadsheet'],
			['', 'table.CSV', 'spreadsheet'],
			['application/json', 'a.txt', 'code'],
			// Code comes before text: an HTML file is code even when sent as text/html.
			['text/html', 'page.html', 'code'],
			['text/plain', 'a', 'text'],
			['application/pdf', 'manual.pdf', 'text'],
			['application/octet-stream', 'setup.exe', 'file']
		];
		for (const [mime, name, kind] of cases) expect(fileIconKind({ mime, name }), `${mime} ${name}`).toBe(kind);
	});

	it('gives the size in the largest fitting unit', () => {
		const cases: [number, string][] = [
			[0, ''],
			[-5, ''],
			[Number.NaN, ''],
			[Number.POSITIVE_INFINITY, ''],
			[1, '1 B'],
			[1023, '1023 B'],
			[1024, '1 KB'],
			[1535, '1 KB'],
			[1536, '2 KB'],
			[1048575, '1024 KB'],
			[1048576, '1.0 MB'],
			[5 * 1048576 + 104858, '5.1 MB']
		];
		for (const [size, text] of cases) expect(sizeText(size), String(size)).toBe(text);
	});

	it('accepts only web addresses', () => {
		expect(isWebAddress('https://example.com/a.png')).toBe(true);
		expect(isWebAddress('http://example.com')).toBe(true);
		expect(isWebAddress('javascript:alert(1)')).toBe(false);
		expect(isWebAddress('data:image/png;base64,AAAA')).toBe(false);
		expect(isWebAddress('not a url')).toBe(false);
	});
});
