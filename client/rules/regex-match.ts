// The matching that runs inside an isolated worker. It must stay a single
// self-contained function (no imports, no outer names): the worker script
// and the tests' executor both run it from its own source.

/** What a worker posts once its script runs, before it answers the job. */
export const REGEX_WORKER_READY = 'ready';

export interface RegexRule {
	id: string;
	phrase: string;
}

export interface RegexMatch {
	start: number;
	end: number;
	id: string;
}

export function findRegexMatches(source: string, rules: readonly RegexRule[]): RegexMatch[] {
	const limit = 500;
	const matches: RegexMatch[] = [];
	for (const rule of rules) {
		let pattern: RegExp;
		try {
			pattern = new RegExp(String(rule.phrase), 'gi');
		} catch {
			continue;
		}
		let found: RegExpExecArray | null;
		while ((found = pattern.exec(source)) !== null) {
			if (found[0].length === 0) {
				pattern.lastIndex = found.index + 1;
				continue;
			}
			matches.push({ start: found.index, end: found.index + found[0].length, id: rule.id });
			if (matches.length >= limit) return matches;
		}
	}
	return matches;
}
