// Markdown of notifications their publisher marked as such, as HTML for the
// card. What the parser writes is sanitised again before it reaches the page.
// Links keep only web addresses and open through the card's trust rule;
// images are never loaded here: each becomes a placeholder naming it, which
// the card turns into a "show" action. Text too large or nested too deep to
// render stays plain text.

import DOMPurify from 'dompurify';
import { MARKDOWN_LIMIT, markdownParser as parser } from '$rules/markdown';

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
