import { describe, expect, it } from 'vitest';
import { isMarkdown, markdownPlainText } from './markdown';

describe('Markdown as plain text', () => {
	it('drops the marks and keeps the words, one line per block', () => {
		const cases: [string, string][] = [
			['# Deploy *done*\n\n- web-1 **ok**\n- web-2 `failed`', 'Deploy done\nweb-1 ok\nweb-2 failed'],
			['See [the runbook](https://e.org/rb) now', 'See the runbook now'],
			['```\nexit 1\n```', 'exit 1'],
			['> careful\n\n![graph](https://e.org/g.png)', 'careful\ngraph'],
			['<b>kept as written</b>', '<b>kept as written</b>']
		];
		for (const [input, output] of cases) expect(markdownPlainText(input), input).toBe(output);
	});
});

describe('the Markdown flag', () => {
	it("is only the publisher's literal true", () => {
		const flagged = [{ markdown: true }];
		const literal = [{ markdown: 'true' }, { markdown: 1 }, { markdown: false }, {}, null, 'markdown', [true]];
		for (const data of flagged) expect(isMarkdown(data)).toBe(true);
		for (const data of literal) expect(isMarkdown(data), JSON.stringify(data)).toBe(false);
	});
});
