// The small template language that turns a notification's free-form payload
// into the title and body a user sees. Rendering never fails: whatever goes
// wrong inside one expression renders as empty text and the rest stays.

import { DEFAULT_BODY_TEMPLATE, DEFAULT_TITLE_TEMPLATE, TEMPLATE_LIMIT } from './channel-settings';
import { cutUnits, isRecord, toNumber } from './text';

export const TITLE_LIMIT = 240;
export const BODY_LIMIT = 2000;

const EXPRESSION = /\{\{\s*([^{}]{1,240}?)\s*\}\}/g;

/** A value term that names nothing renders as `undefined` (missing). */
type Value = unknown;

export function renderTemplate(template: string, payload: unknown, fallback: string, maxLength: number): string {
	const source = cutUnits(String(template ?? '').trim(), TEMPLATE_LIMIT);
	if (!source) return cutUnits(fallback, maxLength);
	const data = isRecord(payload) ? payload : {};
	const rendered = source.replace(EXPRESSION, (_match, expression: string) => evaluateExpression(expression, data));
	return cutUnits(rendered, maxLength).trim();
}

export interface TemplateNotification {
	data?: unknown;
}

function payloadOf(notification: TemplateNotification | null | undefined): Record<string, unknown> {
	return isRecord(notification?.data) ? notification.data : {};
}

export function renderTitle(notification: TemplateNotification | null | undefined, template?: string | null): string {
	const data = payloadOf(notification);
	const fallback = typeof data.title === 'string' ? data.title.trim() : '';
	return renderTemplate(template ?? DEFAULT_TITLE_TEMPLATE, data, fallback, TITLE_LIMIT);
}

export function renderBody(notification: TemplateNotification | null | undefined, template?: string | null): string {
	const data = payloadOf(notification);
	const fallback = typeof data.body === 'string' ? data.body : '';
	return renderTemplate(template ?? DEFAULT_BODY_TEMPLATE, data, fallback, BODY_LIMIT);
}

/** Splits at `separator` outside quoted stretches; a backslash inside quotes escapes the next character. */
function splitOutsideQuotes(text: string, separator: string): string[] {
	const pieces: string[] = [];
	let current = '';
	let quote: string | null = null;
	for (let i = 0; i < text.length; i += 1) {
		const char = text[i]!;
		if (quote) {
			current += char;
			if (char === '\\' && i + 1 < text.length) {
				current += text[i + 1];
				i += 1;
			} else if (char === quote) {
				quote = null;
			}
		} else if (char === separator) {
			pieces.push(current.trim());
			current = '';
		} else {
			if (char === '"' || char === "'") quote = char;
			current += char;
		}
	}
	pieces.push(current.trim());
	return pieces;
}

const ESCAPES: Readonly<Record<string, string>> = { n: '\n', r: '\r', t: '\t', '"': '"', "'": "'", '\\': '\\' };

function unquote(inside: string): string {
	return inside.replace(/\\([nrt"'\\])/g, (_match, char: string) => ESCAPES[char] ?? char);
}

function readPath(payload: Record<string, unknown>, path: string): Value {
	let current: Value = payload;
	for (const segment of path.split('.')) {
		if (Array.isArray(current)) {
			if (!/^\d+$/.test(segment)) return undefined;
			current = current[Number(segment)];
		} else if (isRecord(current)) {
			// Own properties only: a path must never reach the prototype.
			current = Object.hasOwn(current, segment) ? current[segment] : undefined;
		} else {
			return undefined;
		}
	}
	return current;
}

function valueTerm(term: string, payload: Record<string, unknown>): Value {
	const first = term[0];
	if (term.length >= 2 && (first === '"' || first === "'") && term[term.length - 1] === first) {
		return unquote(term.slice(1, -1));
	}
	if (/^-?\d+(\.\d+)?$/.test(term)) return Number(term);
	if (/^(true|false)$/i.test(term)) return term.toLowerCase() === 'true';
	if (/^null$/i.test(term)) return null;
	if (term === '$') return payload;
	if (term.startsWith('$.')) return readPath(payload, term.slice(2));
	if (term.startsWith('$')) return undefined;
	return readPath(payload, term);
}

function textForm(value: Value): string {
	if (typeof value === 'string') return value;
	if (typeof value === 'number' || typeof value === 'boolean') return String(value);
	if (typeof value === 'object' && value !== null) return JSON.stringify(value) ?? '';
	return '';
}

function truth(value: Value): boolean {
	if (value === null || value === undefined) return false;
	if (typeof value === 'boolean') return value;
	if (typeof value === 'number') return Number.isFinite(value) && value !== 0;
	if (typeof value === 'string') return !['', '0', 'false', 'no', 'off', 'null'].includes(value.trim().toLowerCase());
	if (Array.isArray(value)) return value.length > 0;
	return true;
}

function capitalize(text: string): string {
	const trimmed = text.trim();
	if (!trimmed) return '';
	const first = String.fromCodePoint(trimmed.codePointAt(0)!);
	return first.toUpperCase() + trimmed.slice(first.length);
}

type Filter = (value: Value, args: Value[]) => Value;

const FILTERS: Readonly<Record<string, Filter>> = {
	trim: (v) => textForm(v).trim(),
	lower: (v) => textForm(v).toLowerCase(),
	lowercase: (v) => textForm(v).toLowerCase(),
	upper: (v) => textForm(v).toUpperCase(),
	uppercase: (v) => textForm(v).toUpperCase(),
	capitalize: (v) => capitalize(textForm(v)),
	truncate: (v, [n]) => {
		const count = Math.max(0, Math.floor(toNumber(textForm(n))) || 0);
		return count > 0 ? cutUnits(textForm(v), count) : '';
	},
	default: (v, [x]) => (v === null || v === undefined ? x : v),
	append: (v, [x]) => textForm(v) + textForm(x),
	concat: (v, [x]) => textForm(v) + textForm(x),
	prepend: (v, [x]) => textForm(x) + textForm(v),
	replace: (v, [a, b]) => {
		const text = textForm(v);
		const search = textForm(a);
		return search ? text.split(search).join(textForm(b)) : text;
	},
	contains: (v, [x]) => textForm(v).toLowerCase().includes(textForm(x).toLowerCase()),
	eq: (v, [x]) => textForm(v) === textForm(x),
	ne: (v, [x]) => textForm(v) !== textForm(x),
	if: (v, [a, b]) => (truth(v) ? a : b),
	length: (v) => {
		if (Array.isArray(v) || typeof v === 'string') return v.length;
		if (isRecord(v)) return Object.keys(v).length;
		return textForm(v).length;
	},
	join: (v, [separator]) => (Array.isArray(v) ? v.map(textForm).join(textForm(separator)) : textForm(v)),
	json: (v) => {
		try {
			return JSON.stringify(v) ?? '';
		} catch {
			return '';
		}
	},
	pretty: (v) => {
		if (v === null || v === undefined) return '';
		if (typeof v === 'object') return JSON.stringify(v, null, 2);
		return textForm(v);
	}
};

/** An expression taken apart: its first term, then each filter's name and argument terms; null when it renders empty. */
interface ParsedExpression {
	first: string;
	calls: { name: string; args: string[] }[];
}

function parseExpression(expression: string): ParsedExpression | null {
	const pieces = splitOutsideQuotes(expression, '|').filter((piece) => piece !== '');
	if (pieces.length === 0) return null;
	const calls: ParsedExpression['calls'] = [];
	for (const call of pieces.slice(1)) {
		const parts = splitOutsideQuotes(call, ':');
		const name = parts[0]!.trim().toLowerCase();
		// Filters change nothing but the value: a nameless one makes the whole expression empty.
		if (!name) return null;
		calls.push({ name, args: parts.length > 1 ? splitOutsideQuotes(parts.slice(1).join(':'), ',') : [] });
	}
	return { first: pieces[0]!, calls };
}

// The same few expressions render every notification of a channel (a search
// renders thousands in a row): each is taken apart once.
const parsedExpressions = new Map<string, ParsedExpression | null>();
const PARSED_EXPRESSIONS_KEPT = 256;

function parsed(expression: string): ParsedExpression | null {
	let found = parsedExpressions.get(expression);
	if (found === undefined) {
		found = parseExpression(expression);
		if (parsedExpressions.size >= PARSED_EXPRESSIONS_KEPT) parsedExpressions.clear();
		parsedExpressions.set(expression, found);
	}
	return found;
}

export function evaluateExpression(expression: string, payload: unknown): string {
	try {
		const data = isRecord(payload) ? payload : {};
		const expressionParts = parsed(expression);
		if (!expressionParts) return '';
		let value = valueTerm(expressionParts.first, data);
		for (const { name, args } of expressionParts.calls) {
			const filter = Object.hasOwn(FILTERS, name) ? FILTERS[name] : undefined;
			value = filter
				? filter(
						value,
						args.map((arg) => valueTerm(arg, data))
					)
				: '';
		}
		return textForm(value);
	} catch {
		return '';
	}
}
