import { describe, expect, it } from 'vitest';
import { evaluateExpression, renderBody, renderTemplate, renderTitle } from './templates';

const payload = {
	title: 'Deploy finished',
	status: 'ok',
	count: 3,
	ratio: 0.5,
	flag: false,
	nothing: null,
	user: { login: 'ada', tags: ['x', 'y'] },
	items: ['first', 'second', { n: 1 }],
	text: '  hello world  ',
	pipes: 'a|b|c'
};

describe('evaluateExpression', () => {
	const cases: [string, string][] = [
		// value terms
		['title', 'Deploy finished'],
		['$.title', 'Deploy finished'],
		['$', JSON.stringify(payload)],
		['$title', ''],
		['count', '3'],
		['ratio', '0.5'],
		['flag', 'false'],
		['nothing', ''],
		['missing', ''],
		['user', '{"login":"ada","tags":["x","y"]}'],
		['user.name | upper', ''],
		['items.1', 'second'],
		['items.2.n', '1'],
		['items.x', ''],
		['items.9', ''],
		['title.length', ''],
		['user.tags.0', 'x'],
		['constructor', ''],
		['__proto__', ''],
		['"quoted"', 'quoted'],
		["'it''s'", "it''s"],
		['"a\\tb\\"c\\\\"', 'a\tb"c\\'],
		['"\\x"', '\\x'],
		['-12.50', '-12.5'],
		['TRUE', 'true'],
		['Null | default: "was null"', 'was null'],
		// filters
		['text | trim', 'hello world'],
		['title | lower', 'deploy finished'],
		['title | lowercase', 'deploy finished'],
		['title | UPPER', 'DEPLOY FINISHED'],
		['title | uppercase', 'DEPLOY FINISHED'],
		['text | capitalize', 'Hello world'],
		['missing | capitalize', ''],
		['"\u{10428}bc" | capitalize', '\u{10400}bc'],
		['title | truncate: 6', 'Deploy'],
		['title | truncate: 0', ''],
		['title | truncate: -3', ''],
		['title | truncate: "4.9"', 'Depl'],
		['title | truncate: many', ''],
		['"a\u{1F600}" | truncate: 2', 'a'],
		['missing | default: "none"', 'none'],
		['nothing | default: $.status', 'ok'],
		['flag | default: "x"', 'false'],
		['"" | default: "x"', ''],
		['count | default: "x" | eq: 3', 'true'],
		['title | append: "!"', 'Deploy finished!'],
		['title | concat: count', 'Deploy finished3'],
		['title | prepend: "» "', '» Deploy finished'],
		['pipes | replace: "|", ", "', 'a, b, c'],
		['title | replace: "", "x"', 'Deploy finished'],
		['title | replace: "e"', 'Dploy finishd'],
		['title | contains: "FINISH"', 'true'],
		['title | contains: "nope"', 'false'],
		['status | eq: "ok" | if: "fine", "broken"', 'fine'],
		['count | ne: 3', 'false'],
		['nothing | if: "yes", "no"', 'no'],
		['" Off " | if: "yes", "no"', 'no'],
		['"0.0" | if: "yes", "no"', 'yes'],
		['ratio | if: user, "no"', '{"login":"ada","tags":["x","y"]}'],
		['items | if: "yes", "no"', 'yes'],
		['user | if: "yes", "no"', 'yes'],
		['items | length', '3'],
		['user | length', '2'],
		['title | length', '15'],
		['count | length', '1'],
		['user.tags | join: " + "', 'x + y'],
		['items | join', 'firstsecond{"n":1}'],
		['title | join: ","', 'Deploy finished'],
		['user | json', '{"login":"ada","tags":["x","y"]}'],
		['title | json', '"Deploy finished"'],
		['missing | json', ''],
		['user | pretty', '{\n  "login": "ada",\n  "tags": [\n    "x",\n    "y"\n  ]\n}'],
		['count | pretty', '3'],
		['nothing | pretty', ''],
		['title | shout', ''],
		['title | shout | default: "after unknown"', ''],
		['title | : x', ''],
		['title | upper | ', 'DEPLOY FINISHED'],
		['| upper', ''],
		['   ', ''],
		['"time: 10:30" | append: ":00"', 'time: 10:30:00'],
		['title | replace: "Deploy": "Build"', 'Deploy finished']
	];
	for (const [expression, want] of cases) {
		it(`${JSON.stringify(expression)} → ${JSON.stringify(want)}`, () =>
			expect(evaluateExpression(expression, payload)).toBe(want));
	}

	it('treats a non-object payload as empty', () => {
		expect(evaluateExpression('$', 'text')).toBe('{}');
		expect(evaluateExpression('0', [1, 2])).toBe('0');
		expect(evaluateExpression('$.0', [1, 2])).toBe('');
	});
});

describe('renderTemplate', () => {
	const cases: { name: string; template: string; fallback?: string; max?: number; want: string }[] = [
		{
			name: 'copies text around expressions',
			template: '[{{status}}] {{ title | upper }}!',
			want: '[ok] DEPLOY FINISHED!'
		},
		{ name: 'two brace pairs holding white space render empty', template: 'a{{   }}b', want: 'ab' },
		{ name: 'a single brace pair is copied unchanged', template: '{title} and {{title', want: '{title} and {{title' },
		{ name: 'braces inside an expression are not one', template: '{{ {title} }}', want: '{{ {title} }}' },
		{ name: 'a template of spaces gives the fallback, not trimmed', template: '   ', fallback: ' fb ', want: ' fb ' },
		{ name: 'the fallback is cut to maxLength', template: '', fallback: 'abcdef', max: 3, want: 'abc' },
		{ name: 'the result is cut, then trimmed', template: '{{text}}', max: 8, want: 'hello' },
		{ name: 'an unknown filter blanks only its expression', template: '{{title|nope}}-{{status}}', want: '-ok' },
		{
			name: 'a template over 240 characters loses its tail, cutting an expression into plain text',
			template: `${'x'.repeat(230)}{{ status }}`,
			want: `${'x'.repeat(230)}{{ status`
		}
	];
	for (const t of cases) {
		it(t.name, () => expect(renderTemplate(t.template, payload, t.fallback ?? '', t.max ?? 240)).toBe(t.want));
	}

	it('never fails on a non-object payload', () => {
		expect(renderTemplate('{{title}}|{{$}}', null, '', 240)).toBe('|{}');
	});
});

describe('renderTitle and renderBody', () => {
	it('default title on a numeric title writes the number', () => {
		expect(renderTitle({ data: { title: 42 } })).toBe('42');
	});

	it('default title is cut to 240 and trimmed after cutting', () => {
		const title = `${'t'.repeat(239)} tail`;
		expect(renderTitle({ data: { title } })).toBe('t'.repeat(239));
		// The value keeps its leading spaces through the cut; trimming comes after.
		expect(renderTitle({ data: { title: `  ${'u'.repeat(300)}` } })).toBe('u'.repeat(238));
	});

	it('title fallback is the trimmed title text for an empty template', () => {
		expect(renderTitle({ data: { title: '  Hi  ' } }, '  ')).toBe('Hi');
		expect(renderTitle({ data: { title: 5 } }, '')).toBe('');
	});

	it('default body on a payload without body is the whole payload, indented, cut to 2000', () => {
		const data = { a: 1, b: [true, null] };
		expect(renderBody({ data })).toBe(JSON.stringify(data, null, 2));
		const big = { long: 'z'.repeat(3000) };
		const body = renderBody({ data: big });
		expect(body).toHaveLength(2000);
		expect(body.startsWith('{\n  "long": "zzz')).toBe(true);
	});

	const bodies: [string, Record<string, unknown>, string][] = [
		['a text body as it is', { body: 'line 1\nline 2' }, 'line 1\nline 2'],
		['an object body as indented JSON', { body: { k: 'v' } }, '{\n  "k": "v"\n}'],
		['a null body renders the whole payload', { body: null, x: 1 }, '{\n  "body": null,\n  "x": 1\n}'],
		['a numeric body as text', { body: 7 }, '7']
	];
	for (const [name, data, want] of bodies) {
		it(name, () => expect(renderBody({ data })).toBe(want));
	}

	it('body fallback is the untrimmed body text for an empty template', () => {
		expect(renderBody({ data: { body: '  spaced  ' } }, '')).toBe('  spaced  ');
	});

	it('uses a custom template and tolerates a missing payload', () => {
		expect(renderBody({ data: { n: 2 } }, 'n={{n}}')).toBe('n=2');
		expect(renderTitle(null)).toBe('');
		expect(renderBody(undefined)).toBe('{}');
	});
});
