// Markdown of notifications their publisher marked as such. The parser reads
// no raw HTML, and what it writes is sanitised again before it reaches the
// page. Links keep only web addresses and open through the card's trust rule;
// images are never loaded here: each becomes a placeholder naming it, which
// the card turns into a "show" action. Text too large or nested too deep to
// render stays plain text.

import DOMPurify from 'dompurify';
import MarkdownIt from 'markdown-it';
import type Token from 'markdown-it/lib/token.mjs';

/** Larger texts are shown as plain text: one card never costs a long parse. */
export const MARKDOWN_LIMIT = 32 * 1024;
const MAX_NESTING = 20;

const WEB_ADDRESS = /^https?:\/\//i;

const parser = new MarkdownIt('default', { html: false, linkify: false, typographer: false });
// Blocks nested deeper than this are read as text (the option is missing from the typings).
(parser.options as { maxNesting: number }).maxNesting = MAX_NESTING;
parser.validateLink = (url) => WEB_ADDRESS.test(url.trim());

parser.renderer.rules.image = (tokens, index) => {
	const token = tokens[index]!;
	const source = token.attrGet('src') ?? '';
	const alt = parser.utils.escapeHtml(token.content || source);
	return `<span class="markdown-image" data-src="${parser.utils.escapeHtml(source)}">${alt}</span>`;
};

const defaultLinkOpen = parser.renderer.rules.link_open;
parser.renderer.rules.link_open = (tokens, index, options, env, self) => {
	tokens[index]!.attrSet('rel', 'noopener noreferrer');
	return defaultLinkOpen
		? defaultLinkOpen(tokens, index, options, env, self)
		: self.renderToken(tokens, index, options);
};

const ALLOWED_TAGS = [
	'p',
	'br',
	'hr',
	'em',
	'strong',
	's',
	'h1',
	'h2',
	'h3',
	'h4',
	'h5',
	'h6',
	'ul',
	'ol',
	'li',
	'code',
	'pre',
	'blockquote',
	'table',
	'thead',
	'tbody',
	'tr',
	'th',
	'td',
	'a',
	'span'
];
const ALLOWED_ATTR = ['href', 'rel', 'start', 'class', 'data-src'];

let purifier: ReturnType<typeof DOMPurify> | null = null;

function sanitize(html: string): string {
	purifier ??= DOMPurify(window);
	const clean = purifier.sanitize(html, {
		ALLOWED_TAGS,
		ALLOWED_ATTR,
		ALLOW_DATA_ATTR: false
	});
	return typeof clean === 'string' ? clean : String(clean);
}

/** Sanitised HTML of the Markdown text, or null where it stays plain text. */
export function renderMarkdown(text: string): string | null {
	if (typeof text !== 'string' || text.length > MARKDOWN_LIMIT) return null;
	try {
		return sanitize(parser.render(text));
	} catch {
		return null;
	}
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
		tokens = parser.parse(text, {});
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
