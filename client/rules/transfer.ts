// Reading the backup file: checks its format and version, and normalises
// every part of it, including the older key names the web build writes.

import { normalizeChannelCode } from './channel-code';
import { normalizeChannelSettings, type ChannelSettings } from './channel-settings';
import { cutUnits, isRecord, toNumber, trimmedText } from './text';
import { webSettingsExportForm, type WebSettings } from './web-settings';

export const TRANSFER_FORMAT = 'zorvime-transfer';
export const TRANSFER_VERSION = 1;
export const UNSUPPORTED_TRANSFER_FILE = 'Unsupported transfer file';

const TITLE_LIMIT = 80;
const STYLE_TEXT_LIMIT = 64;
const LANGUAGE_LIMIT = 32;

export type ThemePref = 'system' | 'light' | 'dark';

export interface TransferStyle {
	icon: string | null;
	accent: string | null;
}

export interface TransferChannel {
	channelCode: string;
	title: string | null;
	pinned: boolean;
	style: TransferStyle | null;
	settings: ChannelSettings;
	/** The channel's service when it is not the default one: its discovery fields as given. */
	service?: TransferServiceEntry;
}

export interface TransferServiceEntry {
	sync_origin: string;
	realtime_origin?: string;
	publish_domain?: string;
}

export interface TransferDocument {
	format: typeof TRANSFER_FORMAT;
	version: typeof TRANSFER_VERSION;
	source: 'app' | 'web';
	exportedAtMs: number;
	themePref: ThemePref;
	languagePref: string;
	globalSettings: ChannelSettings;
	webSettings: WebSettings;
	channels: TransferChannel[];
}

/** Absent or null: the reader then looks at the older key. */
function isMissing(value: unknown): boolean {
	return value === undefined || value === null;
}

function firstPresent(record: Record<string, unknown>, key: string, olderKey: string): unknown {
	return isMissing(record[key]) ? record[olderKey] : record[key];
}

function isVersionOne(value: unknown): boolean {
	if (typeof value === 'number') return value === TRANSFER_VERSION;
	return typeof value === 'string' && value.trim() !== '' && Number(value) === TRANSFER_VERSION;
}

function styleText(value: unknown): string | null {
	return typeof value === 'string' ? cutUnits(value.trim(), STYLE_TEXT_LIMIT) : null;
}

function readStyle(value: unknown): TransferStyle | null {
	if (!isRecord(value)) return null;
	const icon = styleText(value.icon);
	const accent = styleText(value.accent);
	return icon === null && accent === null ? null : { icon, accent };
}

const SERVICE_TEXT_LIMIT = 512;

/** The service field of a channel entry; the core checks the origins before using them. */
function readServiceEntry(value: unknown): TransferServiceEntry | undefined {
	if (!isRecord(value) || typeof value.sync_origin !== 'string') return undefined;
	const text = (field: unknown) => (typeof field === 'string' ? cutUnits(field.trim(), SERVICE_TEXT_LIMIT) : '');
	const entry: TransferServiceEntry = { sync_origin: text(value.sync_origin) };
	if (text(value.realtime_origin)) entry.realtime_origin = text(value.realtime_origin);
	if (text(value.publish_domain)) entry.publish_domain = text(value.publish_domain);
	return entry.sync_origin ? entry : undefined;
}

function readChannels(value: unknown): TransferChannel[] {
	if (!Array.isArray(value)) return [];
	const seen = new Set<string>();
	const channels: TransferChannel[] = [];
	for (const element of value) {
		const entry = isRecord(element) ? element : {};
		let channelCode: string;
		try {
			channelCode = normalizeChannelCode(firstPresent(entry, 'channelCode', 'code'));
		} catch {
			continue;
		}
		if (seen.has(channelCode)) continue;
		seen.add(channelCode);
		const service = readServiceEntry(entry.service);
		channels.push({
			channelCode,
			title: trimmedText(entry.title, TITLE_LIMIT) || null,
			pinned: Boolean(entry.pinned === undefined ? entry.favorite : entry.pinned),
			style: readStyle(entry.style),
			settings: normalizeChannelSettings(isRecord(entry.settings) ? entry.settings : {}),
			...(service ? { service } : {})
		});
	}
	return channels;
}

/** Checks and normalises a parsed transfer file; `nowMs` stands in for a missing export time. */
export function readTransferDocument(value: unknown, nowMs: number = Date.now()): TransferDocument {
	const document = isRecord(value) ? value : {};
	if (document.format !== TRANSFER_FORMAT || !isVersionOne(document.version)) {
		throw new Error(UNSUPPORTED_TRANSFER_FILE);
	}
	const exportedAtMs = toNumber(document.exportedAtMs);
	const themePref = document.themePref === 'light' || document.themePref === 'dark' ? document.themePref : 'system';
	const globalSettings = firstPresent(document, 'globalSettings', 'generalSettings');
	return {
		format: TRANSFER_FORMAT,
		version: TRANSFER_VERSION,
		source: document.source === 'web' ? 'web' : 'app',
		exportedAtMs: Number.isFinite(exportedAtMs) && exportedAtMs !== 0 ? exportedAtMs : nowMs,
		themePref,
		languagePref: trimmedText(document.languagePref, LANGUAGE_LIMIT) || 'system',
		globalSettings: normalizeChannelSettings(globalSettings),
		webSettings: webSettingsExportForm(firstPresent(document, 'webSettings', 'browserSettings')),
		channels: readChannels(document.channels)
	};
}

/** "zorvime-<word>-<yyyy>-<mm>-<dd>.json", the date taken in UTC. */
export function exportFileName(word: string, nowMs: number): string {
	const date = new Date(nowMs);
	const pad = (n: number) => String(n).padStart(2, '0');
	return `zorvime-${word}-${String(date.getUTCFullYear()).padStart(4, '0')}-${pad(date.getUTCMonth() + 1)}-${pad(date.getUTCDate())}.json`;
}
