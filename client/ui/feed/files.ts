// How a card treats attachments: which ones show as pictures, which need a
// second activation before they open, the icon of a file row and its size.

import type { Attachment } from '$rules/notification';

/** Opening these can run code or render active content, so a card asks twice. */
export const UNSAFE_EXTENSIONS: ReadonlySet<string> = new Set([
	'app',
	'apk',
	'bat',
	'bin',
	'cmd',
	'com',
	'cpl',
	'deb',
	'dmg',
	'dll',
	'ear',
	'exe',
	'hta',
	'htm',
	'html',
	'ipa',
	'iso',
	'jar',
	'js',
	'jse',
	'mjs',
	'msi',
	'pkg',
	'ps1',
	'psm1',
	'rpm',
	'run',
	'scr',
	'sh',
	'svg',
	'vbe',
	'vbs',
	'war',
	'wsf',
	'xhtml'
]);

/** The lower-cased text after the last dot of a name's last path part, or null. */
export function fileExtension(name: string): string | null {
	const normalized = name.normalize('NFKC');
	const base = normalized.slice(Math.max(normalized.lastIndexOf('/'), normalized.lastIndexOf('\\')) + 1);
	const dot = base.lastIndexOf('.');
	return dot === -1 ? null : base.slice(dot + 1).toLowerCase();
}

/** SVG can carry script, so it is never drawn as a picture, whatever the sender called it. */
export function isDisplayImage(attachment: Pick<Attachment, 'type' | 'mime' | 'name'>): boolean {
	return (
		attachment.type === 'image' &&
		attachment.mime.toLowerCase() !== 'image/svg+xml' &&
		fileExtension(attachment.name) !== 'svg'
	);
}

export function isUnsafeFile(name: string): boolean {
	const extension = fileExtension(name);
	return extension !== null && UNSAFE_EXTENSIONS.has(extension);
}

export type FileIconKind = 'image' | 'audio' | 'video' | 'archive' | 'spreadsheet' | 'code' | 'text' | 'file';

const FILE_ICON_RULES: readonly {
	kind: FileIconKind;
	prefix?: string;
	contains?: readonly string[];
	extensions?: readonly string[];
}[] = [
	{ kind: 'image', prefix: 'image/' },
	{ kind: 'audio', prefix: 'audio/' },
	{ kind: 'video', prefix: 'video/' },
	{ kind: 'archive', contains: ['zip', 'archive'], extensions: ['7z', 'bz2', 'gz', 'rar', 'tar', 'xz', 'zip'] },
	{ kind: 'spreadsheet', contains: ['spreadsheet', 'excel'], extensions: ['csv', 'ods', 'xls', 'xlsx'] },
	{
		kind: 'code',
		contains: ['json'],
		extensions: ['css', 'html', 'js', 'json', 'md', 'py', 'sh', 'ts', 'xml', 'yaml', 'yml']
	},
	{ kind: 'text', prefix: 'text/', extensions: ['doc', 'docx', 'odt', 'pdf', 'rtf', 'txt'] }
];

/** The first rule that matches the mime type or the name's extension. */
export function fileIconKind(attachment: Pick<Attachment, 'mime' | 'name'>): FileIconKind {
	const mime = attachment.mime.toLowerCase();
	const extension = fileExtension(attachment.name);
	for (const rule of FILE_ICON_RULES) {
		if (rule.prefix && mime.startsWith(rule.prefix)) return rule.kind;
		if (rule.contains?.some((part) => mime.includes(part))) return rule.kind;
		if (extension !== null && rule.extensions?.includes(extension)) return rule.kind;
	}
	return 'file';
}

const KIB = 1024;
const MIB = 1024 * 1024;

/** A file's size for its row; nothing when it is unknown. */
export function sizeText(size: number): string {
	if (!Number.isFinite(size) || size <= 0) return '';
	if (size < KIB) return `${size} B`;
	if (size < MIB) return `${Math.round(size / KIB)} KB`;
	return `${(size / MIB).toFixed(1)} MB`;
}

/** Only web addresses become links, image sources or preview requests. */
export function isWebAddress(url: string, schemes: readonly string[] = ['http:', 'https:']): boolean {
	try {
		return schemes.includes(new URL(url).protocol);
	} catch {
		return false;
	}
}
