// @vitest-environment jsdom
// (DOMPurify keeps paragraphs under jsdom as browsers do; happy-dom drops them.)
import { describe, expect, it } from 'vitest';
import type { HighlightRule } from '$rules/channel-settings';
import { highlightSegments } from '$rules/highlight';
import { HOSTILE_TEXTS } from '$rules/hostile.fixture';
import { renderMarkdown } from './markdown';
import { applyHighlights, boxTables, markdownTemplate, prepareImages, wordsOf } from './markdown-dom';

const rule = (phrase: string): HighlightRule => ({ id: phrase, phrase, color: 'rose', enabled: true, isRegex: false });

/** The card's whole road for a Markdown body, with every image asked for. */
function cardBody(markdown: string, rules: HighlightRule[] = [], shown = [0, 1, 2, 3]): HTMLElement {
	const template = markdownTemplate(document, renderMarkdown(markdown) ?? '');
	const content = template.content.cloneNode(true) as DocumentFragment;
	applyHighlights(content, highlightSegments(wordsOf(content), rules).segments);
	boxTables(content);
	prepareImages(content, new Set(shown), (name) => `Show image: ${name}`);
	const body = document.createElement('div');
	body.append(content);
	return body;
}

describe('Markdown on the card', () => {
	it('marks highlights text node by text node, never across or around an element', () => {
		const body = cardBody('**dep**loy of `deploy-42`, deploy done\n\n| deploy | x |\n| - | - |\n| 1 | 2 |', [
			rule('deploy')
		]);
		expect(body.innerHTML.replace(/ style="[^"]*"/g, '').trim()).toBe(
			'<p><strong><mark>dep</mark></strong><mark>loy</mark> of <code><mark>deploy</mark>-42</code>, <mark>deploy</mark> done</p>\n' +
				'<div class="table-box"><table>\n<thead>\n<tr>\n<th><mark>deploy</mark></th>\n<th>x</th>\n</tr>\n</thead>\n' +
				'<tbody>\n<tr>\n<td>1</td>\n<td>2</td>\n</tr>\n</tbody>\n</table></div>'
		);
		expect(body.querySelector('mark')?.getAttribute('style')).toContain('background-color');
	});

	it('shows an image only once asked for, and only from a web address', () => {
		const body = cardBody('![chart](https://e.org/c.png) ![logo](https://e.org/l.png)', [rule('chart')], [1]);
		const ask = body.querySelector('button');
		expect(ask?.textContent).toBe('Show image: chart');
		expect(ask?.dataset.image).toBe('0');
		expect(body.querySelector('mark')).toBeNull();
		const image = body.querySelector('img');
		expect([image?.getAttribute('src'), image?.alt, image?.referrerPolicy]).toEqual([
			'https://e.org/l.png',
			'logo',
			'no-referrer'
		]);
	});

	it('keeps every hostile piece inert on the card, highlighted or not', () => {
		for (const piece of HOSTILE_TEXTS) {
			const body = cardBody(`# ${piece}\n\n${piece}\n\n- ${piece}\n\n| ${piece} |\n| - |\n| ${piece} |`, [
				rule('script'),
				rule('alert')
			]);
			const elements = [...body.querySelectorAll('*')];
			expect(
				elements.filter(
					(element) => !/^(P|H1|UL|LI|DIV|TABLE|THEAD|TBODY|TR|TH|TD|MARK|CODE|STRONG|A)$/.test(element.tagName)
				),
				piece
			).toEqual([]);
			for (const element of elements) {
				for (const attribute of element.getAttributeNames())
					expect(['style', 'class', 'href', 'rel'], `${piece}: ${attribute}`).toContain(attribute);
			}
			for (const link of body.querySelectorAll('a')) expect(link.getAttribute('href'), piece).toMatch(/^https:\/\//);
		}
	});
});
