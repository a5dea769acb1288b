// Colours for JSON text: the raw-data viewer and the template sample editor
// lay tokens over the text. Any text tokenizes, valid JSON or not, and the
// tokens joined give the text back exactly.

export type JsonTokenKind = 'whitespace' | 'key' | 'string' | 'number' | 'literal' | 'punctuation';

export interface JsonToken {
	kind: JsonTokenKind;
	text: string;
}

const WHITESPACE = /\s+/y;
const STRING = /"(?:[^"\\]|\\[\s\S])*(?:"|$)/y;
const NUMBER = /-?(?:0|[1-9]\d*)(?:\.\d+)?(?:[eE][+-]?\d+)?/y;
const LITERAL = /true|false|null/y;
const AFTER_KEY = /\s*:/y;

function matchAt(pattern: RegExp, text: string, at: number): string | null {
	pattern.lastIndex = at;
	return pattern.exec(text)?.[0] ?? null;
}

export function tokenizeJson(text: string): JsonToken[] {
	const tokens: JsonToken[] = [];
	let at = 0;
	while (at < text.length) {
		let kind: JsonTokenKind;
		let piece = matchAt(WHITESPACE, text, at);
		if (piece) kind = 'whitespace';
		else if ((piece = matchAt(STRING, text, at))) {
			kind = matchAt(AFTER_KEY, text, at + piece.length) !== null ? 'key' : 'string';
		} else if ((piece = matchAt(NUMBER, text, at))) kind = 'number';
		else if ((piece = matchAt(LITERAL, text, at))) kind = 'literal';
		else {
			piece = text[at] ?? '';
			kind = 'punctuation';
		}
		tokens.push({ kind, text: piece });
		at += piece.length;
	}
	return tokens;
}

/** The colour of each kind of token in the raw-data viewer; white space keeps the text colour. */
export const JSON_TOKEN_COLOURS: Record<Exclude<JsonTokenKind, 'whitespace'>, string> = {
	key: '#7dd3fc',
	string: '#86efac',
	number: '#fca5a5',
	literal: '#c4b5fd',
	punctuation: '#94a3b8'
};
