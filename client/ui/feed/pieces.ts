// A card's text as pieces to render one by one: the highlight rules' marks
// laid over the links found in the text. Every piece is shown as text; a
// piece with an address becomes a link only because the link rules checked it.

import type { HighlightRule } from '$rules/channel-settings';
import type { HighlightSegment, LinkSegment } from '$rules/highlight';

export interface TextPiece {
	value: string;
	rule?: HighlightRule;
	href?: string;
}

interface Span {
	start: number;
	end: number;
}

function spans<T extends { value: string }>(segments: readonly T[]): (T & Span)[] {
	let at = 0;
	return segments.map((segment) => {
		const start = at;
		at += segment.value.length;
		return { ...segment, start, end: at };
	});
}

/** Cuts the text at every boundary of either list; both lists must cover the same text. */
export function overlayPieces(
	highlights: readonly HighlightSegment[],
	links: readonly LinkSegment[] | null
): TextPiece[] {
	if (!links) return highlights.map((segment) => ({ ...segment }));
	const marks = spans(highlights);
	const parts = spans(links);
	const text = parts.map((part) => part.value).join('');
	const cuts = new Set<number>([0, text.length]);
	for (const span of [...marks, ...parts]) {
		cuts.add(span.start);
		cuts.add(span.end);
	}
	const ordered = [...cuts].sort((a, b) => a - b);
	const pieces: TextPiece[] = [];
	for (let i = 0; i + 1 < ordered.length; i += 1) {
		const start = ordered[i]!;
		const end = ordered[i + 1]!;
		if (end <= start) continue;
		const mark = marks.find((span) => span.start <= start && end <= span.end);
		const part = parts.find((span) => span.start <= start && end <= span.end);
		const piece: TextPiece = { value: text.slice(start, end) };
		if (mark?.rule) piece.rule = mark.rule;
		if (part?.type === 'link') piece.href = part.href;
		const last = pieces.at(-1);
		if (last && last.rule === piece.rule && last.href === piece.href && !piece.href) last.value += piece.value;
		else pieces.push(piece);
	}
	return pieces;
}
