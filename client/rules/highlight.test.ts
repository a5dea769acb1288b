import { Worker as NodeWorker } from 'node:worker_threads';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { normalizeChannelSettings, type HighlightRule } from './channel-settings';
import {
	createHighlighter,
	createRegexPool,
	firstLinkHref,
	highlightMarkStyle,
	highlightSegments,
	isRiskyPattern,
	splitLinks,
	type LinkSegment,
	type RegexHighlighter,
	type RegexRunner,
	type RegexRunnerEvents,
	type RegexRunnerFactory
} from './highlight';
import { findRegexMatches, REGEX_WORKER_READY, type RegexMatch } from './regex-match';

describe('splitLinks', () => {
	const text = (value: string): LinkSegment => ({ type: 'text', value });
	const link = (value: string, href: string): LinkSegment => ({ type: 'link', value, href });
	const cases: [string, LinkSegment[]][] = [
		['', []],
		['no links here', [text('no links here')]],
		['see https://a.test/x).', [text('see '), link('https://a.test/x', 'https://a.test/x'), text(').')]],
		['(https://a.test/x)', [text('('), link('https://a.test/x', 'https://a.test/x'), text(')')]],
		['https://en.wiki.test/Foo_(bar)', [link('https://en.wiki.test/Foo_(bar)', 'https://en.wiki.test/Foo_(bar)')]],
		[
			'https://a.test/[x]] and {https://b.test/}',
			[
				link('https://a.test/[x]', 'https://a.test/[x]'),
				text('] and {'),
				link('https://b.test/', 'https://b.test/'),
				text('}')
			]
		],
		['www.Example.test, then', [link('www.Example.test', 'https://www.example.test/'), text(', then')]],
		['WWW.a.test', [link('WWW.a.test', 'https://www.a.test/')]],
		['HTTP://A.TEST/P?q=1', [link('HTTP://A.TEST/P?q=1', 'http://a.test/P?q=1')]],
		[
			'"https://a.test/q?x=1&y=2";',
			[text('"'), link('https://a.test/q?x=1&y=2', 'https://a.test/q?x=1&y=2'), text('";')]
		],
		['https://a.test/x.\'".?!', [link('https://a.test/x', 'https://a.test/x'), text('.\'".?!')]],
		[
			'two:https://a.test<b>https://b.test',
			[text('two:'), link('https://a.test', 'https://a.test/'), text('<b>'), link('https://b.test', 'https://b.test/')]
		],
		['ftp://a.test/file', [text('ftp://a.test/file')]],
		['https:// nothing', [text('https:// nothing')]],
		['https://.', [text('https://.')]],
		['www.', [text('www.')]],
		['https://exa mple', [link('https://exa', 'https://exa/'), text(' mple')]],
		['https://[::1', [text('https://[::1')]]
	];
	for (const [input, want] of cases) {
		it(JSON.stringify(input), () => expect(splitLinks(input)).toEqual(want));
	}

	it('firstLinkHref tries the texts in order', () => {
		expect(firstLinkHref('no link', 'body www.b.test and https://c.test')).toBe('https://www.b.test/');
		expect(firstLinkHref('title https://a.test', 'https://b.test')).toBe('https://a.test/');
		expect(firstLinkHref('none', 'ftp://x')).toBe('');
		expect(firstLinkHref()).toBe('');
	});
});

describe('isRiskyPattern', () => {
	const cases: [string, boolean][] = [
		['(a+)+', true],
		['(a*)*', true],
		['(\\w+\\s?)*', true],
		['(ab{2,})+', true],
		['(a+) {3}', true],
		['(a|b)*', true],
		['(a|aa){2,5}', true],
		['(a)\\1', true],
		['(?=x)', true],
		['x(?!y)', true],
		['(?<=a)b', true],
		['(?<!a)b', true],
		['a+', false],
		['x*', false],
		['(a+)?', false],
		['(ab)+', false],
		['(a|b)', false],
		['\\bdeploy(ed)?\\b', false],
		['[0-9]{3}-[0-9]{4}', false],
		['((a+))+', false]
	];
	for (const [phrase, want] of cases) {
		it(`${phrase} is ${want ? 'risky' : 'allowed'}`, () => expect(isRiskyPattern(phrase)).toBe(want));
	}
});

function rules(...list: Partial<HighlightRule>[]): HighlightRule[] {
	return normalizeChannelSettings({ highlightRules: list }).highlightRules;
}

/** Renders segments as text with marked parts in brackets, tagged by rule id. */
function show(segments: { value: string; rule?: HighlightRule }[]): string {
	return segments.map((s) => (s.rule ? `[${s.value}:${s.rule.id}]` : s.value)).join('');
}

const noPatterns: RegexHighlighter = async () => {
	throw new Error('no pattern rule should run');
};

describe('literal highlighting', () => {
	const cases: { name: string; text: string; rules: HighlightRule[]; want: string }[] = [
		{
			name: 'every occurrence, case-insensitive',
			text: 'Error, error, ERROR',
			rules: rules({ id: 'e', phrase: 'error' }),
			want: '[Error:e], [error:e], [ERROR:e]'
		},
		{
			name: 'an overlapping rule loses: abc and bcd on abcd',
			text: 'abcd',
			rules: rules({ id: 'x', phrase: 'abc' }, { id: 'y', phrase: 'bcd' }),
			want: '[abc:x]d'
		},
		{
			name: 'the longer range at the same start wins',
			text: 'abcd',
			rules: rules({ id: 's', phrase: 'ab' }, { id: 'l', phrase: 'abcd' }),
			want: '[abcd:l]'
		},
		{
			name: 'occurrences do not overlap themselves',
			text: 'aaaa',
			rules: rules({ id: 'a', phrase: 'aa' }),
			want: '[aa:a][aa:a]'
		},
		{
			name: 'disabled rules and pattern rules are not literal',
			text: 'abc',
			rules: rules({ id: 'd', phrase: 'a', enabled: false }),
			want: 'abc'
		},
		{ name: 'no ranges gives one plain segment', text: 'plain', rules: [], want: 'plain' },
		{
			name: 'a character whose lower case is longer does not shift later ranges',
			text: 'İx error',
			rules: rules({ id: 'e', phrase: 'error' }),
			want: 'İx [error:e]'
		},
		{
			name: 'a final sigma matches its capital',
			text: 'ΟΔΟΣ',
			rules: rules({ id: 'g', phrase: 'οδος' }),
			want: '[ΟΔΟΣ:g]'
		}
	];
	for (const t of cases) {
		it(t.name, () => {
			const result = highlightSegments(t.text, t.rules, noPatterns);
			expect(show(result.segments)).toBe(t.want);
			expect(result.segments.map((s) => s.value).join('')).toBe(t.text);
			expect(result.later).toBeNull();
		});
	}

	it('an empty text gives no segments', () => {
		expect(highlightSegments('', rules({ phrase: 'a' }), noPatterns).segments).toEqual([]);
	});
});

describe('pattern highlighting', () => {
	it('sends only safe enabled patterns and the first 2000 units, then merges the answer', async () => {
		const text = `${'a'.repeat(1999)}\u{1F600} tail`;
		const calls: { source: string; rules: unknown }[] = [];
		const compute: RegexHighlighter = async (source, sent) => {
			calls.push({ source, rules: sent });
			return [
				{ start: 0, end: 3, id: 'ok' },
				{ start: 5, end: 6, id: 'unknown' },
				{ start: -1, end: 2, id: 'ok' },
				{ start: 1990, end: 1999, id: 'ok' },
				{ start: 1998, end: 2001, id: 'ok' }
			];
		};
		const result = highlightSegments(
			text,
			rules(
				{ id: 'ok', phrase: 'a+', isRegex: true },
				{ id: 'risky', phrase: '(a+)+', isRegex: true },
				{ id: 'off', phrase: 'a', isRegex: true, enabled: false },
				{ id: 'lit', phrase: 'tail' }
			),
			compute
		);
		expect(show(result.segments)).toBe(`${'a'.repeat(1999)}\u{1F600} [tail:lit]`);
		expect(calls).toHaveLength(1);
		expect(calls[0]!.source).toBe('a'.repeat(1999));
		expect(calls[0]!.rules).toEqual([{ id: 'ok', phrase: 'a+' }]);
		const later = await result.later!;
		expect(show(later)).toBe(`[aaa:ok]${'a'.repeat(1987)}[aaaaaaaaa:ok]\u{1F600} [tail:lit]`);
	});

	it('keeps the literal result when the pool fails', async () => {
		const result = highlightSegments(
			'abc',
			rules({ id: 'p', phrase: 'b', isRegex: true }, { id: 'l', phrase: 'c' }),
			async () => {
				throw new Error('pool broke');
			}
		);
		expect(show(await result.later!)).toBe('ab[c:l]');
	});

	it('the highlighter drops answers of an earlier evaluation', async () => {
		const pending: ((m: RegexMatch[]) => void)[] = [];
		const compute: RegexHighlighter = (source) =>
			new Promise((resolve) => pending.push(() => resolve([{ start: 0, end: source.length, id: 'p' }])));
		const seen: string[] = [];
		const highlighter = createHighlighter((segments) => seen.push(show(segments)), compute);
		const patternRules = rules({ id: 'p', phrase: '.+', isRegex: true });
		expect(show(highlighter.update('first', patternRules))).toBe('first');
		highlighter.update('second', patternRules);
		pending[1]!([]);
		pending[0]!([]);
		await new Promise((resolve) => setTimeout(resolve, 0));
		expect(seen).toEqual(['[second:p]']);
		highlighter.update('third', patternRules);
		highlighter.dispose();
		pending[2]!([]);
		await new Promise((resolve) => setTimeout(resolve, 0));
		expect(seen).toEqual(['[second:p]']);
	});

	it('mark style uses the rule colour, yellow for an unknown key', () => {
		expect(highlightMarkStyle('rose')).toContain('#f43f5e 23%');
		expect(highlightMarkStyle('rose')).toContain('#f43f5e 42%');
		expect(highlightMarkStyle('plaid')).toContain('#eab308');
	});
});

describe('findRegexMatches (the worker side)', () => {
	const cases: [string, { id: string; phrase: string }[], [number, number, string][]][] = [
		[
			'a aa b aaa',
			[{ id: 'r', phrase: 'a+' }],
			[
				[0, 1, 'r'],
				[2, 4, 'r'],
				[7, 10, 'r']
			]
		],
		['xyz', [{ id: 'star', phrase: 'x*' }], [[0, 1, 'star']]],
		['bbb', [{ id: 'empty', phrase: 'x*' }], []],
		[
			'ABC',
			[
				{ id: 'bad', phrase: '(' },
				{ id: 'ci', phrase: 'b' }
			],
			[[1, 2, 'ci']]
		]
	];
	for (const [source, ruleList, want] of cases) {
		it(`${JSON.stringify(ruleList.map((r) => r.phrase))} on ${source}`, () => {
			expect(findRegexMatches(source, ruleList)).toEqual(want.map(([start, end, id]) => ({ start, end, id })));
		});
	}

	it('stops at 500 matches in total', () => {
		const matches = findRegexMatches('a'.repeat(400), [
			{ id: 'one', phrase: 'a' },
			{ id: 'two', phrase: 'a' }
		]);
		expect(matches).toHaveLength(500);
		expect(matches[499]).toEqual({ start: 99, end: 100, id: 'two' });
	});
});

/** A runner the test drives by hand; records what the pool did with it. */
class FakeRunner implements RegexRunner {
	static all: FakeRunner[] = [];
	job: { source: string } | null = null;
	terminated = false;
	events: RegexRunnerEvents | null = null;
	constructor() {
		FakeRunner.all.push(this);
	}
	start(job: { source: string }, events: RegexRunnerEvents) {
		this.job = job;
		this.events = events;
	}
	terminate() {
		this.terminated = true;
	}
}

describe('regex pool', () => {
	afterEach(() => {
		vi.useRealTimers();
		FakeRunner.all = [];
	});

	const rule = [{ id: 'r', phrase: 'a' }];

	it('gives an empty list at once without an executor, a source or rules', async () => {
		const factory = vi.fn(() => new FakeRunner());
		expect(await createRegexPool({ createRunner: null }).compute('abc', rule)).toEqual([]);
		const pool = createRegexPool({ createRunner: factory });
		expect(await pool.compute('', rule)).toEqual([]);
		expect(await pool.compute('abc', [])).toEqual([]);
		expect(factory).not.toHaveBeenCalled();
	});

	it('runs two at a time, keeps 100 waiting, and completes the oldest waiting one when full', async () => {
		vi.useFakeTimers();
		const pool = createRegexPool({ createRunner: () => new FakeRunner() });
		const results = new Map<string, RegexMatch[]>();
		for (let i = 0; i < 102; i += 1) void pool.compute(`job${i}`, rule).then((m) => results.set(`job${i}`, m));
		expect(pool.running).toBe(2);
		expect(pool.waiting).toBe(100);
		expect(FakeRunner.all.map((r) => r.job!.source)).toEqual(['job0', 'job1']);

		void pool.compute('job102', rule).then((m) => results.set('job102', m));
		await vi.advanceTimersByTimeAsync(0);
		expect(results.get('job2')).toEqual([]);
		expect(pool.waiting).toBe(100);

		FakeRunner.all[0]!.events!.result([{ start: 0, end: 1, id: 'r' }]);
		await vi.advanceTimersByTimeAsync(0);
		expect(results.get('job0')).toEqual([{ start: 0, end: 1, id: 'r' }]);
		expect(FakeRunner.all[0]!.terminated).toBe(true);
		// The next oldest waiting job started in its place; the one that was completed early never runs.
		expect(FakeRunner.all.map((r) => r.job!.source)).toEqual(['job0', 'job1', 'job3']);
		expect(pool.running).toBe(2);
	});

	it('kills a job 80 ms after its worker runs, and ignores its late answer', async () => {
		vi.useFakeTimers();
		const pool = createRegexPool({ createRunner: () => new FakeRunner() });
		let result: RegexMatch[] | null = null;
		void pool.compute('abc', rule).then((m) => (result = m));
		// Start-up time does not count against the deadline.
		await vi.advanceTimersByTimeAsync(500);
		expect(result).toBeNull();
		FakeRunner.all[0]!.events!.ready();
		await vi.advanceTimersByTimeAsync(79);
		expect(result).toBeNull();
		await vi.advanceTimersByTimeAsync(1);
		expect(result).toEqual([]);
		expect(FakeRunner.all[0]!.terminated).toBe(true);
		FakeRunner.all[0]!.events!.result([{ start: 0, end: 1, id: 'r' }]);
		expect(result).toEqual([]);
		expect(pool.running).toBe(0);
	});

	it('gives up on a worker that never starts', async () => {
		vi.useFakeTimers();
		const pool = createRegexPool({ createRunner: () => new FakeRunner() });
		let result: RegexMatch[] | null = null;
		void pool.compute('abc', rule).then((m) => (result = m));
		await vi.advanceTimersByTimeAsync(1999);
		expect(result).toBeNull();
		await vi.advanceTimersByTimeAsync(1);
		expect(result).toEqual([]);
		expect(FakeRunner.all[0]!.terminated).toBe(true);
	});

	const failures: { name: string; factory: RegexRunnerFactory; act?: (runner: FakeRunner) => void }[] = [
		{
			name: 'a runner that cannot be created',
			factory: () => {
				throw new Error('no workers');
			}
		},
		{
			name: 'a runner that fails to start',
			factory: () => ({
				start() {
					throw new Error('boom');
				},
				terminate() {}
			})
		},
		{ name: 'a worker error', factory: () => new FakeRunner(), act: (r) => r.events!.error(new Error('crash')) },
		{
			name: 'an answer that is not a list',
			factory: () => new FakeRunner(),
			act: (r) => r.events!.result({ nope: true })
		}
	];
	for (const t of failures) {
		it(`completes with an empty list after ${t.name}, and goes on with the next job`, async () => {
			const pool = createRegexPool({ createRunner: t.factory });
			const first = pool.compute('abc', rule);
			if (t.act) t.act(FakeRunner.all[0]!);
			expect(await first).toEqual([]);
			expect(pool.running).toBe(0);
			if (t.act) expect(FakeRunner.all[0]!.terminated).toBe(true);
		});
	}

	it('cuts an answer to 500 well-formed matches', async () => {
		const pool = createRegexPool({ createRunner: () => new FakeRunner() });
		const pending = pool.compute('abc', rule);
		const answer = [
			{ start: 'x', end: 1, id: 'r' },
			...Array.from({ length: 600 }, (_, i) => ({ start: i, end: i + 1, id: 'r' }))
		];
		FakeRunner.all[0]!.events!.result(answer);
		const matches = await pending;
		expect(matches).toHaveLength(500);
		expect(matches[0]).toEqual({ start: 0, end: 1, id: 'r' });
	});
});

/** A real isolated executor: a Node worker thread running the worker side's own source. */
function nodeWorkerRunners(exits: Promise<number>[]): RegexRunnerFactory {
	const script = `
		const { parentPort } = require('node:worker_threads');
		const findRegexMatches = ${findRegexMatches.toString()};
		parentPort.on('message', (job) => parentPort.postMessage(findRegexMatches(job.source, job.rules)));
		parentPort.postMessage(${JSON.stringify(REGEX_WORKER_READY)});
	`;
	return () => {
		const worker = new NodeWorker(script, { eval: true });
		exits.push(new Promise((resolve) => worker.once('exit', resolve)));
		return {
			start(job, events) {
				worker.on('message', (data: unknown) => (data === REGEX_WORKER_READY ? events.ready() : events.result(data)));
				worker.once('error', events.error);
				worker.postMessage(job);
			},
			terminate() {
				void worker.terminate();
			}
		};
	};
}

describe('regex pool with real workers', () => {
	it('finds matches in a worker and disposes of it', async () => {
		const exits: Promise<number>[] = [];
		// A generous deadline: this test is about the round trip, not the clock.
		const pool = createRegexPool({ createRunner: nodeWorkerRunners(exits), timeoutMs: 10_000 });
		expect(await pool.compute('a aa', [{ id: 'r', phrase: 'a+' }])).toEqual([
			{ start: 0, end: 1, id: 'r' },
			{ start: 2, end: 4, id: 'r' }
		]);
		expect(exits).toHaveLength(1);
		await exits[0];
	});

	it('kills a catastrophic pattern that slips past the risky test at 80 ms, without blocking the caller', async () => {
		const phrase = '((a+))+$';
		expect(isRiskyPattern(phrase)).toBe(false);
		const exits: Promise<number>[] = [];
		const pool = createRegexPool({ createRunner: nodeWorkerRunners(exits) });

		let ticks = 0;
		const ticker = setInterval(() => (ticks += 1), 5);
		const started = performance.now();
		const matches = await pool.compute(`${'a'.repeat(40)}!`, [{ id: 'r', phrase }]);
		const elapsed = performance.now() - started;
		clearInterval(ticker);

		expect(matches).toEqual([]);
		// The deadline, not an early give-up, ended the job, and this thread kept running meanwhile.
		expect(elapsed).toBeGreaterThanOrEqual(75);
		expect(ticks).toBeGreaterThan(3);
		expect(pool.running).toBe(0);
		await exits[0];
	});
});
