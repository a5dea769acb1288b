import { describe, expect, it } from 'vitest';
import { deferred, settle } from '$core/test-support';
import type { HttpAction, ViewAction } from '$rules/actions';
import { ActionRunner, requestOutcome, type ActionRuntime } from './actions.svelte';

const restart: HttpAction = {
	kind: 'http',
	label: 'Restart',
	url: 'https://ops.example:8443/restart',
	method: 'POST',
	headers: {},
	body: ''
};
const runbook: ViewAction = { kind: 'view', label: 'Runbook', url: 'https://wiki.example/rb' };

function fakeRuntime(status: () => Promise<number> = async () => 204) {
	const log: string[] = [];
	const hosts = new Set<string>();
	const trusted = new Set<string>();
	const runtime: ActionRuntime = {
		platform: {
			isLinkTrusted: (url) => trusted.has(new URL(url).host),
			rememberTrustedLink: (url) => void trusted.add(new URL(url).host),
			openExternal: async (url) => void log.push(`open ${url}`)
		},
		actions: {
			isHostConfirmed: async (viewId, host) => hosts.has(`${viewId} ${host}`),
			confirmHost: async (viewId, host) => void hosts.add(`${viewId} ${host}`),
			send: async (action) => {
				log.push(`send ${action.method} ${action.url}`);
				return status();
			}
		}
	};
	return { runtime, log, hosts, trusted };
}

describe('action runner', () => {
	it('asks before the first request of a channel to a host, and not again once allowed', async () => {
		const { runtime, log, hosts } = fakeRuntime();
		const runner = new ActionRunner(runtime);

		const refused = runner.run('v1', 'n1', 0, restart);
		await settle();
		expect(runner.confirmation).toEqual({ kind: 'host', url: restart.url, host: 'ops.example:8443' });
		runner.answer('cancel');
		await refused;
		expect(log).toEqual([]);
		expect(runner.status('n1', 0)).toBeUndefined();

		const allowed = runner.run('v1', 'n1', 0, restart);
		await settle();
		runner.answer('remember');
		await allowed;
		expect(hosts).toEqual(new Set(['v1 ops.example:8443']));
		expect(runner.status('n1', 0)).toEqual({ state: 'done' });

		await runner.run('v1', 'n2', 0, restart);
		expect(runner.confirmation).toBeNull();
		expect(log).toEqual([`send POST ${restart.url}`, `send POST ${restart.url}`]);
		// Another channel asks for itself.
		void runner.run('v2', 'n3', 0, restart);
		await settle();
		expect(runner.confirmation?.kind).toBe('host');
	});

	it('shows sending while the request runs, once per button, and how it ended', async () => {
		const answer = deferred<number>();
		const { runtime, log, hosts } = fakeRuntime(() => answer.promise);
		hosts.add('v1 ops.example:8443');
		const runner = new ActionRunner(runtime);
		const running = runner.run('v1', 'n1', 2, restart);
		await settle();
		expect(runner.status('n1', 2)).toEqual({ state: 'sending' });
		await runner.run('v1', 'n1', 2, restart);
		expect(log).toHaveLength(1);
		answer.resolve(500);
		await running;
		expect(runner.status('n1', 2)).toEqual({
			state: 'failed',
			message: 'notification.actionHttpError',
			values: { status: 500 }
		});

		const unreachable = new ActionRunner(fakeRuntime(() => Promise.reject(new Error('refused'))).runtime);
		const failing = unreachable.run('v1', 'n1', 0, { ...restart, url: 'https://www.ops.example/x' });
		await settle();
		unreachable.answer('remember');
		await failing;
		expect(unreachable.status('n1', 0)).toEqual({
			state: 'failed',
			message: 'notification.actionUnreachable',
			values: { host: 'ops.example' }
		});
	});

	it('reads the final status: any 2xx is done, an unfollowed redirect and errors are not', () => {
		const cases: [number, ReturnType<typeof requestOutcome>][] = [
			[200, { state: 'done' }],
			[299, { state: 'done' }],
			[302, { state: 'failed', message: 'notification.actionRedirected' }],
			[404, { state: 'failed', message: 'notification.actionHttpError', values: { status: 404 } }],
			[503, { state: 'failed', message: 'notification.actionHttpError', values: { status: 503 } }]
		];
		for (const [status, outcome] of cases) expect(requestOutcome(status), String(status)).toEqual(outcome);
	});

	it('opens a view action through the link rules: at once when trusted, else once or remembered', async () => {
		const { runtime, log, trusted } = fakeRuntime();
		const runner = new ActionRunner(runtime);
		const once = runner.run('v1', 'n1', 0, runbook);
		await settle();
		expect(runner.confirmation).toEqual({ kind: 'link', url: runbook.url, host: 'wiki.example' });
		expect(log).toEqual([]);
		runner.answer('once');
		await once;
		expect(trusted.size).toBe(0);

		const remembered = runner.run('v1', 'n1', 0, runbook);
		await settle();
		runner.answer('remember');
		await remembered;
		await runner.run('v1', 'n1', 0, runbook);
		expect(log).toEqual([`open ${runbook.url}`, `open ${runbook.url}`, `open ${runbook.url}`]);
		expect(runner.confirmation).toBeNull();
	});

	it('a newer question cancels the one still open', async () => {
		const { runtime, log } = fakeRuntime();
		const runner = new ActionRunner(runtime);
		const first = runner.run('v1', 'n1', 0, runbook);
		await settle();
		void runner.run('v1', 'n2', 0, restart);
		await settle();
		await first;
		expect(runner.confirmation?.kind).toBe('host');
		expect(log).toEqual([]);
	});
});
