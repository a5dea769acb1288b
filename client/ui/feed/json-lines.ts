// The raw-data viewer's lines: JSON tokens cut at each line break, with the
// indentation each line starts with, so that a long value wrapping onto the
// next row stays under its key instead of running back to the left edge.

import type { JsonToken } from '../json-tokens';

export interface JsonLine {
	/** The white space the line starts with, in characters. */
	indent: number;
	tokens: JsonToken[];
}

export function jsonLines(tokens: readonly JsonToken[]): JsonLine[] {
	const lines: JsonLine[] = [{ indent: 0, tokens: [] }];
	for (const token of tokens) {
		if (token.kind !== 'whitespace') {
			lines.at(-1)!.tokens.push(token);
			continue;
		}
		token.text.split('\n').forEach((part, index) => {
			if (index > 0) lines.push({ indent: 0, tokens: [] });
			const line = lines.at(-1)!;
			if (line.tokens.length === 0) line.indent += part.length;
			if (part) line.tokens.push({ kind: 'whitespace', text: part });
		});
	}
	return lines;
}
