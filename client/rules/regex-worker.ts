// Runs one highlight job and answers once; the pool terminates this worker
// afterwards (or at its deadline), so a runaway pattern dies with it.

import { findRegexMatches, REGEX_WORKER_READY, type RegexRule } from './regex-match';

interface WorkerScope {
	onmessage: ((event: MessageEvent<{ source: string; rules: RegexRule[] }>) => void) | null;
	postMessage(message: unknown): void;
}

const scope = self as unknown as WorkerScope;

scope.onmessage = (event) => {
	const { source, rules } = event.data;
	scope.postMessage(findRegexMatches(String(source), Array.isArray(rules) ? rules : []));
};

// The job posted before this script ran is delivered after it: the pool's
// deadline starts with this message, not with the worker's start-up.
scope.postMessage(REGEX_WORKER_READY);
