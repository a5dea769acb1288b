// The notification settings record of one channel (and, under the reserved
// name "general", the global rules). Stored records are never trusted: every
// reader goes through normalizeChannelSettings, which also keeps fields it
// does not know so a record written by a newer client survives a round trip.

import { Sounds } from '$contract';
import { clamp, isFiniteNumber, isRecord, toNumber, trimmedText } from './text';

export const GENERAL_SETTINGS_NAME = 'general';

export const SEVERITIES = ['info', 'warning', 'critical'] as const;
export type Severity = (typeof SEVERITIES)[number];

export const SEVERITY_CATALOG_KEYS = {
	info: 'severity.info',
	warning: 'severity.warning',
	critical: 'severity.critical'
} as const satisfies Readonly<Record<Severity, `severity.${Severity}`>>;

const CRITICAL_WORDS = new Set(['critical', 'danger', 'fatal', 'error', 'err', 'high']);
const WARNING_WORDS = new Set(['warning', 'warn', 'medium']);

/** Every sound key a setting may hold (anything else reads as "default"), from the bridge's contract. */
export const SOUND_KEYS = Sounds.accepted;
export type SoundKey = (typeof SOUND_KEYS)[number];
/** What the sound choosers list: "default" and the file sounds; "alarm", "ringtone" and "silent" are never offered. */
export const OFFERED_SOUND_KEYS = Sounds.offered;
export type OfferedSoundKey = (typeof OFFERED_SOUND_KEYS)[number];

export function isOfferedSoundKey(key: string): key is OfferedSoundKey {
	return (OFFERED_SOUND_KEYS as readonly string[]).includes(key);
}

/** Highlight colour keys in display order, with their mark colours. */
export const HIGHLIGHT_COLORS = {
	yellow: '#eab308',
	emerald: '#10b981',
	sky: '#0ea5e9',
	rose: '#f43f5e',
	violet: '#8b5cf6',
	orange: '#f97316'
} as const;
export type HighlightColor = keyof typeof HIGHLIGHT_COLORS;
export const HIGHLIGHT_COLOR_KEYS = Object.keys(HIGHLIGHT_COLORS) as HighlightColor[];
export const DEFAULT_HIGHLIGHT_COLOR: HighlightColor = 'yellow';

export function highlightColorValue(key: unknown): string {
	return isHighlightColor(key) ? HIGHLIGHT_COLORS[key] : HIGHLIGHT_COLORS[DEFAULT_HIGHLIGHT_COLOR];
}

export function isHighlightColor(key: unknown): key is HighlightColor {
	return typeof key === 'string' && Object.hasOwn(HIGHLIGHT_COLORS, key);
}

export type Day = 'mon' | 'tue' | 'wed' | 'thu' | 'fri' | 'sat' | 'sun';

export interface DayEntry {
	readonly bit: number;
	readonly value: number;
	readonly day: Day;
	readonly nameKey: `channel.day.${Day}`;
	readonly shortKey: `channel.dayShort.${Day}`;
}

/** Bit 0 is Monday, bit 6 Sunday. */
export const DAY_TABLE: readonly DayEntry[] = (['mon', 'tue', 'wed', 'thu', 'fri', 'sat', 'sun'] as const).map(
	(day, bit) => ({ bit, value: 1 << bit, day, nameKey: `channel.day.${day}`, shortKey: `channel.dayShort.${day}` })
);
export const WEEKDAYS_MASK = 31;
export const EVERY_DAY_MASK = 127;

/** Temporary mute choices in minutes: 15 minutes to 3 months (a month is 30 days). */
export const MUTE_DURATION_CHOICES: readonly number[] = [
	15, 30, 60, 120, 180, 240, 480, 720, 1440, 2880, 4320, 10080, 20160, 30240, 43200, 86400, 129600
];
export const REMINDER_INTERVAL_CHOICES: readonly number[] = [5, 15, 30, 60, 120, 240, 480, 1440];
/** How often a waiting alert rings again, in minutes. */
export const KEEP_ALERTING_REPEAT_CHOICES = [1, 2, 5, 10] as const;
export type KeepAlertingRepeat = (typeof KEEP_ALERTING_REPEAT_CHOICES)[number];
const DEFAULT_KEEP_ALERTING_REPEAT: KeepAlertingRepeat = 2;
const DEFAULT_KEEP_ALERTING_SEVERITY: Severity = 'critical';

export const MINUTES_PER_HOUR = 60;
export const MINUTES_PER_DAY = 1440;
export const MINUTES_PER_WEEK = 10080;
export const MINUTES_PER_MONTH = 43200;

/** A duration as a catalog key and the value of its {count} placeholder. */
export type DurationUnitName = 'minute' | 'hour' | 'day' | 'week' | 'month';

export interface DurationName {
	key: `duration.${DurationUnitName}` | `duration.${DurationUnitName}s`;
	count: number;
}

function durationName(unit: DurationUnitName, count: number): DurationName {
	return { key: count === 1 ? `duration.${unit}` : `duration.${unit}s`, count };
}

/** Naming of the mute choices and reminder intervals. */
export function nameChoiceDuration(minutes: number): DurationName {
	if (minutes < MINUTES_PER_HOUR) return durationName('minute', minutes);
	if (minutes < MINUTES_PER_DAY) return durationName('hour', minutes / MINUTES_PER_HOUR);
	if (minutes < MINUTES_PER_WEEK) return durationName('day', minutes / MINUTES_PER_DAY);
	if (minutes < MINUTES_PER_MONTH) return durationName('week', minutes / MINUTES_PER_WEEK);
	return durationName('month', minutes / MINUTES_PER_MONTH);
}

/** Naming of an expected rule's lookback: whole days, else whole hours, else minutes. */
export function nameRuleDuration(minutes: number): DurationName {
	if (minutes % MINUTES_PER_DAY === 0) return durationName('day', minutes / MINUTES_PER_DAY);
	if (minutes % MINUTES_PER_HOUR === 0) return durationName('hour', minutes / MINUTES_PER_HOUR);
	return durationName('minute', minutes);
}

export const DEFAULT_TITLE_TEMPLATE = '{{title}}';
export const DEFAULT_BODY_TEMPLATE = '{{ body | default: $ | pretty }}';
export const TEMPLATE_LIMIT = 240;
export const LIST_LIMIT = 20;
export const RULE_TEXT_LIMIT = 80;
const DEFAULT_EXPECTED_RULE_NAME = 'Expected notification';

export interface HighlightRule {
	id: string;
	phrase: string;
	isRegex: boolean;
	color: HighlightColor;
	enabled: boolean;
}

export interface ExpectedNotificationRule {
	id: string;
	name: string;
	enabled: boolean;
	scheduleType: 'weekly' | 'date';
	date: string | null;
	daysMask: number;
	startMin: number;
	endMin: number;
	lookbackMinutes: number;
	minCount: number;
	maxCount: number | null;
	keywords: string[];
	alertEnabled: boolean;
	markMatchedRead: boolean;
}

export interface ChannelSettings {
	mute: boolean;
	muteUntilMs: number | null;
	allowUrgentAlerts: boolean;
	alwaysUrgent: boolean;
	disabled: boolean;
	debugMode: boolean;
	scheduleEnabled: boolean;
	ringBufferedOnScheduleStart: boolean;
	daysMask: number;
	startMin: number;
	endMin: number;
	ringSeverities: Severity[];
	minRingLevel: number;
	notificationSound: SoundKey;
	titleTemplate: string;
	bodyTemplate: string;
	keywordsInclude: string[];
	keywordsExclude: string[];
	highlightRules: HighlightRule[];
	unreadReminderEnabled: boolean;
	unreadReminderIntervalMinutes: number;
	expectedNotificationsEnabled: boolean;
	expectedNotificationRules: ExpectedNotificationRule[];
	/** A notification at or above `keepAlertingMinSeverity` waits on screen and rings again until answered. */
	keepAlerting: boolean;
	keepAlertingMinSeverity: Severity;
	keepAlertingRepeatMinutes: KeepAlertingRepeat;
}

const DEFAULT_DAYS_MASK = WEEKDAYS_MASK;
const DEFAULT_START_MIN = 540;
const DEFAULT_END_MIN = 1080;
const LAST_MINUTE = 1439;
const DEFAULT_REMINDER_INTERVAL = 60;

export function defaultChannelSettings(): ChannelSettings {
	return {
		mute: false,
		muteUntilMs: null,
		allowUrgentAlerts: false,
		alwaysUrgent: false,
		disabled: false,
		debugMode: false,
		scheduleEnabled: false,
		ringBufferedOnScheduleStart: false,
		daysMask: DEFAULT_DAYS_MASK,
		startMin: DEFAULT_START_MIN,
		endMin: DEFAULT_END_MIN,
		ringSeverities: [...SEVERITIES],
		minRingLevel: 0,
		notificationSound: 'default',
		titleTemplate: DEFAULT_TITLE_TEMPLATE,
		bodyTemplate: DEFAULT_BODY_TEMPLATE,
		keywordsInclude: [],
		keywordsExclude: [],
		highlightRules: [],
		unreadReminderEnabled: false,
		unreadReminderIntervalMinutes: DEFAULT_REMINDER_INTERVAL,
		expectedNotificationsEnabled: false,
		expectedNotificationRules: [],
		keepAlerting: false,
		keepAlertingMinSeverity: DEFAULT_KEEP_ALERTING_SEVERITY,
		keepAlertingRepeatMinutes: DEFAULT_KEEP_ALERTING_REPEAT
	};
}

/** The severity class of any incoming value; unknown and missing values are "info". */
export function normalizeSeverity(value: unknown): Severity {
	const word = typeof value === 'string' ? value.trim().toLowerCase() : '';
	if (CRITICAL_WORDS.has(word)) return 'critical';
	if (WARNING_WORDS.has(word)) return 'warning';
	return 'info';
}

/** One of the three severity names as written (any letter case), else null: a threshold never guesses. */
function exactSeverity(value: unknown): Severity | null {
	const word = typeof value === 'string' ? value.trim().toLowerCase() : '';
	return SEVERITIES.find((severity) => severity === word) ?? null;
}

/** Whether a notification of `severity` waits for a response under these settings. */
export function keepsAlerting(
	settings: Pick<ChannelSettings, 'keepAlerting' | 'keepAlertingMinSeverity'>,
	severity: Severity
): boolean {
	return settings.keepAlerting && SEVERITIES.indexOf(severity) >= SEVERITIES.indexOf(settings.keepAlertingMinSeverity);
}

export function normalizeRingSeverities(value: unknown): Severity[] {
	if (!Array.isArray(value)) return [...SEVERITIES];
	const result: Severity[] = [];
	for (const item of value) {
		const severity = normalizeSeverity(item);
		if (!result.includes(severity)) result.push(severity);
	}
	return result.length > 0 ? result : [...SEVERITIES];
}

function normalizeSound(value: unknown): SoundKey {
	const key = typeof value === 'string' ? value.trim().toLowerCase() : '';
	return (SOUND_KEYS as readonly string[]).includes(key) ? (key as SoundKey) : 'default';
}

function normalizeTemplate(value: unknown, fallback: string): string {
	return trimmedText(value, TEMPLATE_LIMIT) || fallback;
}

function normalizeKeywordList(value: unknown): string[] {
	if (!Array.isArray(value)) return [];
	return value
		.map((item) => (typeof item === 'string' ? item.trim() : ''))
		.filter((item) => item !== '')
		.slice(0, LIST_LIMIT);
}

function normalizeDaysMask(value: unknown, fallback: number): number {
	if (!isFiniteNumber(value)) return fallback;
	const mask = value >>> 0;
	// An earlier editor stored Monday to Friday shifted by one day.
	return mask === 62 ? WEEKDAYS_MASK : mask;
}

function normalizeMinuteOfDay(value: unknown, fallback: number): number {
	return isFiniteNumber(value) ? clamp(Math.floor(value), 0, LAST_MINUTE) : fallback;
}

/** Converts like the platform's Number(); a missing value or a non-number takes the fallback. */
function convertedInRange(value: unknown, min: number, max: number, fallback: number): number {
	const number = value === undefined ? Number.NaN : toNumber(value);
	return Number.isFinite(number) ? clamp(Math.floor(number), min, max) : fallback;
}

function normalizeHighlightRule(value: unknown, position: number): HighlightRule | null {
	const rule = isRecord(value) ? value : {};
	const phrase = trimmedText(rule.phrase, RULE_TEXT_LIMIT);
	if (!phrase) return null;
	const color = typeof rule.color === 'string' ? rule.color.trim().toLowerCase() : '';
	return {
		id: trimmedText(rule.id, RULE_TEXT_LIMIT) || `highlight-${position}`,
		phrase,
		isRegex: Boolean(rule.isRegex),
		color: isHighlightColor(color) ? color : DEFAULT_HIGHLIGHT_COLOR,
		enabled: rule.enabled !== false
	};
}

const DATE_PATTERN = /^(\d{4})-(\d{2})-(\d{2})$/;

/** A local date-time that keeps every part it was built from, or null. */
function exactLocalDate(date: unknown, minute: number): Date | null {
	if (typeof date !== 'string') return null;
	const match = DATE_PATTERN.exec(date);
	if (!match) return null;
	const year = Number(match[1]);
	const month = Number(match[2]) - 1;
	const day = Number(match[3]);
	const hour = Math.floor(minute / 60);
	const minutes = minute % 60;
	const local = new Date(2000, 0, 1, 0, 0, 0, 0);
	// setFullYear keeps years below 100 as written; the constructor would add 1900.
	local.setFullYear(year, month, day);
	local.setHours(hour, minutes, 0, 0);
	const kept =
		local.getFullYear() === year &&
		local.getMonth() === month &&
		local.getDate() === day &&
		local.getHours() === hour &&
		local.getMinutes() === minutes;
	return kept ? local : null;
}

function normalizeExpectedRule(value: unknown, position: number): ExpectedNotificationRule {
	const rule = isRecord(value) ? value : {};
	const scheduleType =
		typeof rule.scheduleType === 'string' && rule.scheduleType.trim().toLowerCase() === 'date' ? 'date' : 'weekly';
	const startMin = normalizeMinuteOfDay(rule.startMin, DEFAULT_START_MIN);
	const endMin = normalizeMinuteOfDay(rule.endMin, DEFAULT_END_MIN);
	const lookbackDefault = clamp(windowLength(startMin, endMin), 5, 43200);
	const minCount = isFiniteNumber(rule.minCount) ? Math.max(0, Math.floor(rule.minCount)) : 1;
	return {
		id: trimmedText(rule.id, RULE_TEXT_LIMIT) || `rule-${position}`,
		name: trimmedText(rule.name, RULE_TEXT_LIMIT) || DEFAULT_EXPECTED_RULE_NAME,
		enabled: rule.enabled !== false,
		scheduleType,
		date: scheduleType === 'date' && exactLocalDate(rule.date, 0) ? (rule.date as string) : null,
		daysMask: normalizeDaysMask(rule.daysMask, EVERY_DAY_MASK),
		startMin,
		endMin,
		lookbackMinutes: convertedInRange(rule.lookbackMinutes, 5, 43200, lookbackDefault),
		minCount,
		maxCount: normalizeMaxCount(rule.maxCount, minCount),
		keywords: normalizeKeywordList(rule.keywords),
		alertEnabled: rule.alertEnabled !== false,
		markMatchedRead: Boolean(rule.markMatchedRead)
	};
}

function normalizeMaxCount(value: unknown, minCount: number): number | null {
	if (value === undefined || value === null) return null;
	if (typeof value === 'string' && value.trim() === '') return null;
	const number = toNumber(value);
	return Number.isFinite(number) ? Math.max(minCount, Math.floor(number)) : null;
}

export function normalizeChannelSettings(value: unknown): ChannelSettings {
	const input = isRecord(value) ? value : {};
	// Unknown fields come first and survive; every known field is then written over them.
	const result: Record<string, unknown> = { ...input };
	const known: ChannelSettings = {
		mute: Boolean(input.mute),
		muteUntilMs: isFiniteNumber(input.muteUntilMs) ? Math.max(0, input.muteUntilMs) : null,
		allowUrgentAlerts: Boolean(input.allowUrgentAlerts),
		alwaysUrgent: Boolean(input.alwaysUrgent),
		disabled: Boolean(input.disabled),
		debugMode: Boolean(input.debugMode),
		scheduleEnabled: Boolean(input.scheduleEnabled),
		ringBufferedOnScheduleStart: Boolean(input.ringBufferedOnScheduleStart),
		daysMask: normalizeDaysMask(input.daysMask, DEFAULT_DAYS_MASK),
		startMin: normalizeMinuteOfDay(input.startMin, DEFAULT_START_MIN),
		endMin: normalizeMinuteOfDay(input.endMin, DEFAULT_END_MIN),
		ringSeverities: normalizeRingSeverities(input.ringSeverities),
		minRingLevel: isFiniteNumber(input.minRingLevel) ? Math.max(0, Math.floor(input.minRingLevel)) : 0,
		notificationSound: normalizeSound(input.notificationSound),
		titleTemplate: normalizeTemplate(input.titleTemplate, DEFAULT_TITLE_TEMPLATE),
		bodyTemplate: normalizeTemplate(input.bodyTemplate, DEFAULT_BODY_TEMPLATE),
		keywordsInclude: normalizeKeywordList(input.keywordsInclude),
		keywordsExclude: normalizeKeywordList(input.keywordsExclude),
		highlightRules: Array.isArray(input.highlightRules)
			? input.highlightRules
					.map((rule, index) => normalizeHighlightRule(rule, index + 1))
					.filter((rule): rule is HighlightRule => rule !== null)
					.slice(0, LIST_LIMIT)
			: [],
		unreadReminderEnabled: Boolean(input.unreadReminderEnabled),
		unreadReminderIntervalMinutes: convertedInRange(
			input.unreadReminderIntervalMinutes,
			5,
			1440,
			DEFAULT_REMINDER_INTERVAL
		),
		expectedNotificationsEnabled: Boolean(input.expectedNotificationsEnabled),
		expectedNotificationRules: Array.isArray(input.expectedNotificationRules)
			? input.expectedNotificationRules
					.slice(0, LIST_LIMIT)
					.map((rule, index) => normalizeExpectedRule(rule, index + 1))
			: [],
		keepAlerting: Boolean(input.keepAlerting),
		keepAlertingMinSeverity: exactSeverity(input.keepAlertingMinSeverity) ?? DEFAULT_KEEP_ALERTING_SEVERITY,
		keepAlertingRepeatMinutes:
			KEEP_ALERTING_REPEAT_CHOICES.find((m) => m === input.keepAlertingRepeatMinutes) ?? DEFAULT_KEEP_ALERTING_REPEAT
	};
	Object.assign(result, known);
	return result as unknown as ChannelSettings;
}

export function parseKeywordText(text: string): string[] {
	return String(text)
		.split(/[\r\n,]+/)
		.map((piece) => piece.trim())
		.filter((piece) => piece !== '')
		.slice(0, LIST_LIMIT);
}

export function keywordText(list: readonly unknown[]): string {
	return list.filter((item): item is string => typeof item === 'string' && item.trim() !== '').join('\n');
}

export function minutesToClock(minute: number): string {
	const value = Number.isFinite(minute) ? clamp(Math.floor(minute), 0, LAST_MINUTE) : 0;
	const hours = Math.floor(value / 60);
	return `${String(hours).padStart(2, '0')}:${String(value % 60).padStart(2, '0')}`;
}

export function clockToMinutes(text: string): number {
	const match = typeof text === 'string' ? /^(\d{1,2}):(\d{2})$/.exec(text.trim()) : null;
	if (!match) return 0;
	return clamp(Number(match[1]), 0, 23) * 60 + clamp(Number(match[2]), 0, 59);
}

/** Minutes from start to end; equal ends are a whole day, an earlier end wraps past midnight. */
export function windowLength(startMin: number, endMin: number): number {
	const start = Number.isFinite(startMin) ? clamp(startMin, 0, LAST_MINUTE) : 0;
	const end = Number.isFinite(endMin) ? clamp(endMin, 0, LAST_MINUTE) : 0;
	if (start === end) return MINUTES_PER_DAY;
	if (end > start) return end - start;
	return MINUTES_PER_DAY - start + end;
}

/** True when the local date and minute exist as written (not skipped by a clock change) and lie after now. */
export function isFutureLocalDateTime(date: string, minute: number, nowMs: number): boolean {
	if (!Number.isInteger(minute) || minute < 0 || minute > LAST_MINUTE) return false;
	const local = exactLocalDate(date, minute);
	return local !== null && local.getTime() > nowMs;
}

export function isMuteActive(muteUntilMs: unknown, nowMs: number): boolean {
	return isFiniteNumber(muteUntilMs) && muteUntilMs > nowMs;
}

export function formatMuteUntil(ms: number, locale: string | readonly string[] | undefined): string {
	try {
		return new Intl.DateTimeFormat(locale as string | string[] | undefined, {
			month: 'numeric',
			day: 'numeric',
			hour: 'numeric',
			minute: '2-digit'
		}).format(ms);
	} catch {
		return String(ms);
	}
}

export function effectiveDebugMode(
	global: Partial<Pick<ChannelSettings, 'debugMode'>> | null | undefined,
	channel: Partial<Pick<ChannelSettings, 'debugMode'>> | null | undefined
): boolean {
	return global?.debugMode === true || channel?.debugMode === true;
}

/**
 * The catalog key naming a stored sound. The keys no chooser offers are named
 * by what they play: "silent" nothing, "alarm" and "ringtone" the system's sound.
 */
export type SoundLabelKey = `sound.${OfferedSoundKey}.label` | 'notification.silent' | 'sound.systemSound';

export function soundLabelKey(key: string): SoundLabelKey {
	if (isOfferedSoundKey(key)) return `sound.${key}.label`;
	return key === 'silent' ? 'notification.silent' : 'sound.systemSound';
}
