// The rendered Markdown of a card as live DOM: highlight marks laid over its
// text node by node, so a mark never crosses or breaks an element, wide
// tables given their own scroll box, and image placeholders turned into
// "show" buttons, or into images once the person asked for them.

import { highlightMarkStyle, type HighlightSegment } from '$rules/highlight';
import { webAddress } from '$rules/actions';

/** The sanitised HTML as an inert template: nothing in it loads or runs. */
export function markdownTemplate(doc: Document, html: string): HTMLTemplateElement {
	const template = doc.createElement('template');
	template.innerHTML = html;
	return template;
}

/** Text nodes that carry the card's words, in document order; image names are not among them. */
export function wordNodes(root: Node): Text[] {
	const doc = root.ownerDocument ?? (root as Document);
	const walker = doc.createTreeWalker(root, 0x4 /* NodeFilter.SHOW_TEXT */);
	const nodes: Text[] = [];
	for (let node = walker.nextNode(); node; node = walker.nextNode()) {
		if (!node.parentElement?.closest('.markdown-image')) nodes.push(node as Text);
	}
	return nodes;
}

export function wordsOf(root: Node): string {
	return wordNodes(root)
		.map((node) => node.data)
		.join('');
}

/** Wraps the marked stretches of each text node; `segments` cover the text of `wordsOf(root)`. */
export function applyHighlights(root: Node, segments: readonly HighlightSegment[]): void {
	const marks: { start: number; end: number; style: string }[] = [];
	let at = 0;
	for (const segment of segments) {
		const end = at + segment.value.length;
		if (segment.rule) marks.push({ start: at, end, style: highlightMarkStyle(segment.rule.color) });
		at = end;
	}
	if (marks.length === 0) return;
	let offset = 0;
	for (const node of wordNodes(root)) {
		const start = offset;
		const end = start + node.data.length;
		offset = end;
		const inside = marks.filter((mark) => mark.start < end && mark.end > start);
		if (inside.length === 0) continue;
		const doc = node.ownerDocument;
		const pieces = doc.createDocumentFragment();
		let cursor = start;
		for (const mark of inside) {
			const from = Math.max(mark.start, start);
			const to = Math.min(mark.end, end);
			if (from > cursor) pieces.append(node.data.slice(cursor - start, from - start));
			const element = doc.createElement('mark');
			element.setAttribute('style', mark.style);
			element.textContent = node.data.slice(from - start, to - start);
			pieces.append(element);
			cursor = to;
		}
		if (cursor < end) pieces.append(node.data.slice(cursor - start));
		node.replaceWith(pieces);
	}
}

/** Gives each table a box of its own that scrolls sideways. */
export function boxTables(root: ParentNode): void {
	for (const table of root.querySelectorAll('table')) {
		const box = table.ownerDocument.createElement('div');
		box.className = 'table-box';
		table.replaceWith(box);
		box.append(table);
	}
}

/**
 * Placeholders of images not asked for become buttons (`data-image` holds
 * their place in the text); asked-for ones with a web address become images.
 */
export function prepareImages(root: ParentNode, shown: ReadonlySet<number>, askLabel: (name: string) => string): void {
	[...root.querySelectorAll<HTMLElement>('.markdown-image')].forEach((placeholder, index) => {
		const doc = placeholder.ownerDocument;
		const name = placeholder.textContent ?? '';
		const source = webAddress(placeholder.dataset.src);
		if (shown.has(index) && source) {
			const image = doc.createElement('img');
			image.src = source;
			image.alt = name;
			image.loading = 'lazy';
			image.referrerPolicy = 'no-referrer';
			placeholder.replaceWith(image);
			return;
		}
		const button = doc.createElement('button');
		button.type = 'button';
		button.className = 'secondary markdown-image-ask';
		button.dataset.image = String(index);
		button.textContent = askLabel(name);
		placeholder.replaceWith(button);
	});
}
