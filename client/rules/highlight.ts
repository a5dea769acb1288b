// Link detection and highlight matching for the history view. Literal
// phrases are matched synchronously; user-written patterns run in a small
// pool of isolated workers with a hard deadline, so a pattern that
// backtracks forever costs one killed worker, never a frozen window.

import { highlightColorValue, type HighlightRule } from './channel-settings';
import { REGEX_WORKER_READY, type RegexMatch, type RegexRule } from './regex-match';
import { cutUnits } from './text';

export type { RegexMatch, RegexRule } from './regex-match';

// ---------------------------------------------------------------- links

export type LinkSegment = { type: 'text'; value: string } | { type: 'link'; value: string; href: string };

const LINK_CANDIDATE = /(?:https?:\/\/|www\.)[^\s<>]+/gi;
const TRAILING_PUNCTUATION = /[.,!?;:'"]+$/;
const BRACKETS: readonly [string, string][] = [
	['(', ')'],
	['[', ']'],
	['{', '}']
];

function count(text: string, char: string): number {
	let n = 0;
	for (const c of text) if (c === char) n += 1;
	return n;
}

/** Drops trailing punctuation and unbalanced closing brackets until nothing changes. */
function trimCandidate(candidate: string): string {
	let current = candidate;
	for (;;) {
		const before = current;
		current = current.replace(TRAILING_PUNCTUATION, '');
		for (const [open, close] of BRACKETS) {
			if (current.endsWith(close) && count(current, open) < count(current, close)) current = current.slice(0, -1);
		}
		if (current === before) return current;
	}
}

function linkAddress(label: string): string | null {
	const address = /^www\./i.test(label) ? `https://${label}` : label;
	try {
		const url = new URL(address);
		return url.protocol === 'http:' || url.protocol === 'https:' ? url.href : null;
	} catch {
		return null;
	}
}

export function splitLinks(text: string): LinkSegment[] {
	const segments: LinkSegment[] = [];
	const pushText = (value: string) => {
		if (!value) return;
		const last = segments[segments.length - 1];
		if (last && last.type === 'text') last.value += value;
		else segments.push({ type: 'text', value });
	};
	let position = 0;
	for (const found of text.matchAll(LINK_CANDIDATE)) {
		const candidate = found[0];
		const start = found.index;
		pushText(text.slice(position, start));
		position = start + candidate.length;
		const label = trimCandidate(candidate);
		const href = label ? linkAddress(label) : null;
		if (!href) {
			pushText(candidate);
			continue;
		}
		segments.push({ type: 'link', value: label, href });
		pushText(candidate.slice(label.length));
	}
	pushText(text.slice(position));
	return segments;
}

/** The address of the first link in the texts, tried in order, or the empty text. */
export function firstLinkHref(...texts: string[]): string {
	for (const text of texts) {
		const link = splitLinks(text).find((segment) => segment.type === 'link');
		if (link && link.type === 'link') return link.href;
	}
	return '';
}

// ---------------------------------------------------------------- highlight ranges

export interface HighlightSegment {
	value: string;
	rule?: HighlightRule;
}

interface Range {
	start: number;
	end: number;
	rule: HighlightRule;
}

export const PATTERN_SOURCE_LIMIT = 2000;

const QUANTIFIER = String.raw`(?:[+*]|\{\d+(?:,\d*)?\})`;
const RISKY_PATTERNS: readonly RegExp[] = [
	// back-reference
	/\\[1-9]/,
	// look-ahead or look-behind
	/\((?:\?=|\?!|\?<=|\?<!)/,
	// a group without inner groups holding a quantifier, itself quantified
	new RegExp(String.raw`\([^()]*${QUANTIFIER}[^()]*\)\s*${QUANTIFIER}`),
	// a group holding an alternation, quantified
	new RegExp(String.raw`\([^()]*\|[^()]*\)\s*${QUANTIFIER}`)
];

/** Patterns that can backtrack catastrophically are refused before they run. */
export function isRiskyPattern(phrase: string): boolean {
	return RISKY_PATTERNS.some((risky) => risky.test(phrase));
}

/**
 * Lower-cases one code point at a time and remembers, for every unit of the
 * result, where its character starts in the original: a character whose
 * lower case is longer (İ) must not shift the ranges that follow it.
 */
function lowerWithOffsets(text: string): { lower: string; offsets: number[] } {
	let lower = '';
	const offsets: number[] = [];
	for (let i = 0; i < text.length;) {
		const char = String.fromCodePoint(text.codePointAt(i)!);
		// Final sigma folds into sigma: lower-cased alone, a capital sigma cannot know it ends a word.
		const lowered = char === 'ς' ? 'σ' : char.toLocaleLowerCase();
		for (let k = 0; k < lowered.length; k += 1) offsets.push(i);
		lower += lowered;
		i += char.length;
	}
	offsets.push(text.length);
	return { lower, offsets };
}

function literalRanges(text: string, rules: readonly HighlightRule[]): Range[] {
	const literal = rules.filter((rule) => rule.enabled && !rule.isRegex && rule.phrase.trim() !== '');
	if (literal.length === 0 || !text) return [];
	const { lower, offsets } = lowerWithOffsets(text);
	const ranges: Range[] = [];
	for (const rule of literal) {
		const phrase = lowerWithOffsets(rule.phrase).lower;
		for (let from = 0, at = lower.indexOf(phrase, from); at !== -1; at = lower.indexOf(phrase, from)) {
			ranges.push({ start: offsets[at]!, end: offsets[at + phrase.length]!, rule });
			from = at + Math.max(1, phrase.length);
		}
	}
	return ranges;
}

function patternRules(rules: readonly HighlightRule[]): HighlightRule[] {
	return rules.filter(
		(rule) => rule.enabled && rule.isRegex && rule.phrase.trim() !== '' && !isRiskyPattern(rule.phrase)
	);
}

function patternRanges(matches: readonly RegexMatch[], sent: readonly HighlightRule[], sourceLength: number): Range[] {
	const byId = new Map<string, HighlightRule>();
	for (const rule of sent) if (!byId.has(rule.id)) byId.set(rule.id, rule);
	const ranges: Range[] = [];
	for (const match of matches) {
		const rule = byId.get(match.id);
		if (rule && match.start >= 0 && match.end <= sourceLength)
			ranges.push({ start: match.start, end: match.end, rule });
	}
	return ranges;
}

/** Sweeps the ranges, longest first where they start together, into segments covering the text. */
function mergeRanges(text: string, ranges: readonly Range[]): HighlightSegment[] {
	if (!text) return [];
	const sorted = [...ranges].sort(
		(a, b) => a.start - b.start || b.end - a.end || b.rule.phrase.length - a.rule.phrase.length
	);
	const segments: HighlightSegment[] = [];
	let position = 0;
	for (const range of sorted) {
		if (range.start < position || range.end <= range.start || range.end > text.length) continue;
		if (range.start > position) segments.push({ value: text.slice(position, range.start) });
		segments.push({ value: text.slice(range.start, range.end), rule: range.rule });
		position = range.end;
	}
	if (position < text.length) segments.push({ value: text.slice(position) });
	return segments;
}

export type RegexHighlighter = (source: string, rules: RegexRule[]) => Promise<RegexMatch[]>;

export interface HighlightResult {
	/** The literal highlights, to show at once. */
	segments: HighlightSegment[];
	/** Literal and pattern highlights together, when there are pattern rules to run. */
	later: Promise<HighlightSegment[]> | null;
}

export function highlightSegments(
	text: string,
	rules: readonly HighlightRule[],
	compute: RegexHighlighter = computeRegexHighlights
): HighlightResult {
	const literal = literalRanges(text, rules);
	const segments = mergeRanges(text, literal);
	const patterns = text ? patternRules(rules) : [];
	if (patterns.length === 0) return { segments, later: null };
	const source = cutUnits(text, PATTERN_SOURCE_LIMIT);
	const sent = patterns.map((rule) => ({ id: rule.id, phrase: rule.phrase }));
	const later = compute(source, sent)
		.catch(() => [])
		.then((matches) => mergeRanges(text, [...literal, ...patternRanges(matches, patterns, source.length)]));
	return { segments, later };
}

export interface Highlighter {
	/** Gives the literal segments now; `onSegments` receives the full ones later unless a newer update came first. */
	update(text: string, rules: readonly HighlightRule[]): HighlightSegment[];
	/** Drops any answer still on its way. */
	dispose(): void;
}

export function createHighlighter(
	onSegments: (segments: HighlightSegment[]) => void,
	compute: RegexHighlighter = computeRegexHighlights
): Highlighter {
	let evaluation = 0;
	return {
		update(text, rules) {
			evaluation += 1;
			const mine = evaluation;
			const result = highlightSegments(text, rules, compute);
			void result.later?.then((segments) => {
				if (mine === evaluation) onSegments(segments);
			});
			return result.segments;
		},
		dispose() {
			evaluation += 1;
		}
	};
}

/** Inline style of a mark: the rule colour at 23 % behind the text, a 42 % inner outline. */
export function highlightMarkStyle(colorKey: unknown): string {
	const color = highlightColorValue(colorKey);
	return (
		`background-color: color-mix(in srgb, ${color} 23%, transparent); ` +
		`box-shadow: inset 0 0 0 1px color-mix(in srgb, ${color} 42%, transparent); ` +
		'border-radius: 3px; color: inherit;'
	);
}

// ---------------------------------------------------------------- pattern pool

export const REGEX_TIMEOUT_MS = 80;
/**
 * How long a fresh worker may take to start before its job is given up.
 * Starting a worker in the web view takes from about 10 to 100 ms on a busy
 * machine, so the 80 ms deadline counts from the moment the worker runs.
 */
export const REGEX_STARTUP_LIMIT_MS = 2000;
export const REGEX_MAX_RUNNING = 2;
export const REGEX_MAX_WAITING = 100;
export const REGEX_MAX_MATCHES = 500;

export interface RegexJobInput {
	source: string;
	rules: RegexRule[];
}

export interface RegexRunnerEvents {
	/** The executor runs and has the job: the deadline starts now. */
	ready(): void;
	result(data: unknown): void;
	error(error: unknown): void;
}

/** One isolated executor for one job; terminating it must stop whatever it runs. */
export interface RegexRunner {
	start(job: RegexJobInput, events: RegexRunnerEvents): void;
	terminate(): void;
}

export type RegexRunnerFactory = () => RegexRunner;

export interface RegexPoolOptions {
	/** Null when the platform has no isolated executor: every job then gives no matches. */
	createRunner: RegexRunnerFactory | null;
	timeoutMs?: number;
	startupLimitMs?: number;
	maxRunning?: number;
	maxWaiting?: number;
}

export interface RegexPool {
	compute: RegexHighlighter;
	readonly running: number;
	readonly waiting: number;
}

interface Job extends RegexJobInput {
	complete(matches: RegexMatch[]): void;
}

/** Keeps only well-formed matches from an executor's answer, at most 500. */
function readMatches(data: unknown): RegexMatch[] {
	if (!Array.isArray(data)) return [];
	const matches: RegexMatch[] = [];
	for (const item of data) {
		if (matches.length >= REGEX_MAX_MATCHES) break;
		if (typeof item !== 'object' || item === null) continue;
		const { start, end, id } = item as Record<string, unknown>;
		if (Number.isInteger(start) && Number.isInteger(end) && typeof id === 'string') {
			matches.push({ start: start as number, end: end as number, id });
		}
	}
	return matches;
}

export function createRegexPool(options: RegexPoolOptions): RegexPool {
	const timeoutMs = options.timeoutMs ?? REGEX_TIMEOUT_MS;
	const startupLimitMs = options.startupLimitMs ?? REGEX_STARTUP_LIMIT_MS;
	const maxRunning = options.maxRunning ?? REGEX_MAX_RUNNING;
	const maxWaiting = options.maxWaiting ?? REGEX_MAX_WAITING;
	const queue: Job[] = [];
	let running = 0;

	function run(job: Job, createRunner: RegexRunnerFactory): void {
		running += 1;
		let runner: RegexRunner | null = null;
		let done = false;
		let timer: ReturnType<typeof setTimeout> | undefined;
		const finish = (matches: RegexMatch[]) => {
			if (done) return;
			done = true;
			if (timer !== undefined) clearTimeout(timer);
			try {
				runner?.terminate();
			} catch {
				// Already gone.
			}
			running -= 1;
			job.complete(matches);
			pump();
		};
		const giveUpAfter = (ms: number) => {
			if (timer !== undefined) clearTimeout(timer);
			timer = setTimeout(() => finish([]), ms);
		};
		giveUpAfter(startupLimitMs);
		try {
			runner = createRunner();
			runner.start(
				{ source: job.source, rules: job.rules },
				{
					ready: () => {
						if (!done) giveUpAfter(timeoutMs);
					},
					result: (data) => finish(readMatches(data)),
					error: () => finish([])
				}
			);
		} catch {
			finish([]);
		}
	}

	function pump(): void {
		const createRunner = options.createRunner;
		while (createRunner && running < maxRunning && queue.length > 0) run(queue.shift()!, createRunner);
	}

	function compute(source: string, rules: RegexRule[]): Promise<RegexMatch[]> {
		if (!options.createRunner || !source || rules.length === 0) return Promise.resolve([]);
		return new Promise<RegexMatch[]>((resolve) => {
			if (queue.length >= maxWaiting) queue.shift()!.complete([]);
			queue.push({ source, rules: rules.map(({ id, phrase }) => ({ id, phrase })), complete: resolve });
			pump();
		});
	}

	return {
		compute,
		get running() {
			return running;
		},
		get waiting() {
			return queue.length;
		}
	};
}

/** Runs each job in a fresh Web Worker made by `createWorker`. */
export function webWorkerRunnerFactory(createWorker: () => Worker): RegexRunnerFactory {
	return () => {
		const worker = createWorker();
		return {
			start(job, events) {
				worker.onmessage = (event: MessageEvent) => {
					if (event.data === REGEX_WORKER_READY) events.ready();
					else events.result(event.data);
				};
				worker.onerror = (event) => {
					event.preventDefault();
					events.error(event);
				};
				worker.onmessageerror = (event) => events.error(event);
				worker.postMessage(job);
			},
			terminate() {
				worker.terminate();
			}
		};
	};
}

function browserRunnerFactory(): RegexRunnerFactory | null {
	if (typeof Worker === 'undefined') return null;
	return webWorkerRunnerFactory(
		() => new Worker(new URL('./regex-worker.ts', import.meta.url), { type: 'module', name: 'highlight-pattern' })
	);
}

let sharedPool: RegexPool | undefined;

/** The client's pool: at most 2 running and 100 waiting jobs, 80 ms of evaluation each; never fails. */
export function computeRegexHighlights(source: string, rules: RegexRule[]): Promise<RegexMatch[]> {
	sharedPool ??= createRegexPool({ createRunner: browserRunnerFactory() });
	return sharedPool.compute(source, rules);
}
