// @vitest-environment jsdom
// (DOMPurify keeps paragraphs under jsdom as browsers do; happy-dom drops them.)
import { describe, expect, it } from 'vitest';
import { MARKDOWN_LIMIT } from '$rules/markdown';
import { renderMarkdown } from './markdown';

const html = (text: string) => (renderMarkdown(text) ?? '').replace(/\n/g, '');

describe('Markdown rendering', () => {
	it('renders the supported structure', () => {
		const cases: [string, string][] = [
			['*a* **b** ~~c~~', '<p><em>a</em> <strong>b</strong> <s>c</s></p>'],
			['# Title\n\ntext', '<h1>Title</h1><p>text</p>'],
			['- one\n- two', '<ul><li>one</li><li>two</li></ul>'],
			['3. three\n4. four', '<ol start="3"><li>three</li><li>four</li></ol>'],
			['use `x < y`', '<p>use <code>x &lt; y</code></p>'],
			['```\nline 1\n<b>\n```', '<pre><code>line 1&lt;b&gt;</code></pre>'],
			['> quoted', '<blockquote><p>quoted</p></blockquote>'],
			[
				'| a | b |\n| - | - |\n| 1 | 2 |',
				'<table><thead><tr><th>a</th><th>b</th></tr></thead><tbody><tr><td>1</td><td>2</td></tr></tbody></table>'
			],
			[
				'[docs](https://example.org/a?b=1&c=2)',
				'<p><a href="https://example.org/a?b=1&amp;c=2" rel="noopener noreferrer">docs</a></p>'
			]
		];
		for (const [input, output] of cases) expect(html(input), input).toBe(output);
	});

	it('never lets markup, scripts or other schemes through', () => {
		const hostile: [string, string][] = [
			['<script>alert(1)</script>', '<p>&lt;script&gt;alert(1)&lt;/script&gt;</p>'],
			['<img src=x onerror=alert(1)>', '<p>&lt;img src=x onerror=alert(1)&gt;</p>'],
			['[x](javascript:alert(1))', '<p>[x](javascript:alert(1))</p>'],
			['[x](JaVaScRiPt:alert(1))', '<p>[x](JaVaScRiPt:alert(1))</p>'],
			['[x](data:text/html;base64,PHNjcmlwdD4=)', '<p>[x](data:text/html;base64,PHNjcmlwdD4=)</p>'],
			['[x](file:///etc/passwd)', '<p>[x](file:///etc/passwd)</p>'],
			['<javascript:alert(1)>', '<p>&lt;javascript:alert(1)&gt;</p>'],
			['[x](https://e.org/" onmouseover="alert(1))', '<p>[x](https://e.org/" onmouseover="alert(1))</p>'],
			[
				'[x](https://e.org/a"onclick="alert(1))',
				'<p><a href="https://e.org/a%22onclick=%22alert(1)" rel="noopener noreferrer">x</a></p>'
			],
			['<a href="https://e.org">x</a>', '<p>&lt;a href="https://e.org"&gt;x&lt;/a&gt;</p>'],
			['<!-- c --><style>p{}</style>', '<p>&lt;!-- c --&gt;&lt;style&gt;p{}&lt;/style&gt;</p>']
		];
		for (const [input, output] of hostile) expect(html(input), input).toBe(output);
	});

	it('loads no image: each becomes a placeholder naming it, web addresses only', () => {
		expect(html('![chart](https://e.org/c.png)')).toBe(
			'<p><span class="markdown-image" data-src="https://e.org/c.png">chart</span></p>'
		);
		expect(html('![x](javascript:alert(1))')).toBe('<p>![x](javascript:alert(1))</p>');
		expect(renderMarkdown('![a](https://e.org/i.png)')).not.toContain('<img');
	});

	it('leaves text too large or nested too deep as plain text, without failing', () => {
		expect(renderMarkdown('x'.repeat(MARKDOWN_LIMIT + 1))).toBeNull();
		const deep = `${'> '.repeat(5000)}deep`;
		const rendered = renderMarkdown(deep);
		expect(rendered).not.toBeNull();
		expect((rendered!.match(/<blockquote>/g) ?? []).length).toBeLessThanOrEqual(20);
		expect(renderMarkdown(`${'['.repeat(10000)}x${']'.repeat(10000)}`)).toContain('x');
	});
});
