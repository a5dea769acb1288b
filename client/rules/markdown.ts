// Markdown of notifications their publisher marked as such: the one parser
// both windows read it with, and its text without marks for the places that
// show plain text. The parser reads no raw HTML and accepts web addresses
// only as link and image targets. Text too large to read stays as written.

import MarkdownIt from 'markdown-it';
import type Token from 'markdown-it/lib/token.mjs';

/** Larger texts are shown as plain text: one card never costs a long parse. */
export const MARKDOWN_LIMIT = 32 * 1024;
const MAX_NESTING = 20;

const WEB_ADDRESS = /^https?:\/\//i;

export const markdownParser = new MarkdownIt('default', { html: false, linkify: false, typographer: false });
// Blocks nested deeper than this are read as text (the option is missing from the typings).
(markdownParser.options as { maxNesting: number }).maxNesting = MAX_NESTING;
markdownParser.validateLink = (url) => WEB_ADDRESS.test(url.trim());

/** The publisher marked the notification's text as Markdown. */
export function isMarkdown(data: unknown): boolean {
	return typeof data === 'object' && data !== null && (data as { markdown?: unknown }).markdown === true;
}

/** A rendered body for places that show no structure (popup, list preview): Markdown as its words. */
export function bodyWords(body: string, data: unknown): string {
	return isMarkdown(data) ? markdownPlainText(body) : body;
}

function inlineText(tokens: readonly Token[]): string {
	let text = '';
	for (const token of tokens) {
		if (token.type === 'text' || token.type === 'code_inline') text += token.content;
		else if (token.type === 'image') text += token.content;
		else if (token.type === 'softbreak' || token.type === 'hardbreak') text += ' ';
	}
	return text;
}

/**
 * The text without its marks, one line per block, for the popup: emphasis,
 * headings, list marks, link targets and fences are dropped, their words kept.
 */
export function markdownPlainText(text: string): string {
	if (typeof text !== 'string') return '';
	if (text.length > MARKDOWN_LIMIT) return text;
	let tokens: Token[];
	try {
		tokens = markdownParser.parse(text, {});
	} catch {
		return text;
	}
	const lines: string[] = [];
	for (const token of tokens) {
		if (token.type === 'inline') lines.push(inlineText(token.children ?? []));
		else if (token.type === 'fence' || token.type === 'code_block')
			lines.push(...token.content.replace(/\n$/, '').split('\n'));
	}
	return lines
		.map((line) => line.trim())
		.filter((line) => line !== '')
		.join('\n');
}
