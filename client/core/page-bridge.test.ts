// The page side of the bridge is the script the host injects
// (src/platform/gtk/page_bridge.js, embedded by the build). Here it runs as
// the program runs it, under client/core/host.ts, against a transport that
// answers like the host: what it posts must be the contract's commands with
// the contract's arguments.
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { beforeAll, beforeEach, describe, expect, it } from 'vitest';
import * as generator from '../../contract/generate.mjs';
import { invoke, listen } from '$core/host';
import { MAX_ARGUMENT_DEPTH, TOO_DEEP_ERROR } from '$contract';

const script = readFileSync(resolve(__dirname, '../../src/platform/gtk/page_bridge.js'), 'utf8');
const contract = generator.readContract();

interface Posted {
	cmd: string;
	args: Record<string, unknown>;
}

const posted: Posted[] = [];
let answer: (message: Posted) => unknown = () => null;

/** The message must name a contract command and carry exactly what the contract lets it. */
function expectContractCall({ cmd, args }: Posted): void {
	const command = contract.commands[cmd];
	expect(command, `${cmd} is not in contract/bridge.json`).toBeDefined();
	const declared = Object.keys(command!.args);
	for (const key of Object.keys(args)) expect(declared, `${cmd} sends ${key}`).toContain(key);
	for (const [key, type] of Object.entries(command!.args)) {
		if (!type.endsWith('?')) expect(args, `${cmd} leaves out ${key}`).toHaveProperty(key);
	}
}

function nested(levels: number): unknown {
	let value: unknown = 'core';
	for (let i = 0; i < levels; i += 1) value = [value];
	return value;
}

beforeAll(() => {
	Object.assign(window, {
		webkit: {
			messageHandlers: {
				zorvi: {
					postMessage: async (message: Posted) => {
						// The transport sends the message as JSON: a copy, never the page's objects.
						const copy = JSON.parse(JSON.stringify(message)) as Posted;
						posted.push(copy);
						return answer(copy);
					}
				}
			}
		}
	});
	// The script installs itself only in the program's own pages (zorvi:).
	// The host fills in the same three values (page_script.cpp), from the contract too.
	const filled = script
		.replace('__ZORVI_WINDOW_LABEL__', JSON.stringify('main'))
		.replace('__ZORVI_MAX_ARGUMENT_DEPTH__', String(MAX_ARGUMENT_DEPTH))
		.replace('__ZORVI_TOO_DEEP_ERROR__', JSON.stringify(TOO_DEEP_ERROR));
	new Function('location', filled)({ protocol: 'zorvi:' });
});

beforeEach(() => {
	posted.length = 0;
	answer = () => null;
});

describe('the page side of the bridge under core/host.ts', () => {
	it('posts calls as {cmd, args} and settles with the answer or the host error text', async () => {
		answer = ({ cmd }) => {
			if (cmd === 'channels_unsubscribe') throw 'channel_code is empty';
			return ['c1'];
		};
		expect(window.__zorvi?.label).toBe('main');
		expect(await invoke('channels_list')).toEqual(['c1']);
		await expect(invoke('channels_unsubscribe', { channelCode: '' })).rejects.toThrow('channel_code is empty');
		expect(posted).toEqual([
			{ cmd: 'channels_list', args: {} },
			{ cmd: 'channels_unsubscribe', args: { channelCode: '' } }
		]);
	});

	it('listens and unlistens with the contract arguments and hands handlers the payload', async () => {
		answer = ({ cmd }) => (cmd === 'plugin:event|listen' ? 41 : null);
		const payloads: unknown[] = [];
		const stop = await listen('zorvime:windows-popup-open', (payload) => payloads.push(payload));
		window.__zorvi!.dispatch('zorvime:windows-popup-open', { popupId: 'p1' });
		window.__zorvi!.dispatch('zorvime:windows-popup-ready', null);
		expect(payloads).toEqual([{ popupId: 'p1' }]);
		stop();
		await Promise.resolve();
		window.__zorvi!.dispatch('zorvime:windows-popup-open', { popupId: 'p2' });
		expect(payloads).toHaveLength(1);
		expect(posted).toEqual([
			{
				cmd: 'plugin:event|listen',
				args: { event: 'zorvime:windows-popup-open', target: { kind: 'Window', label: 'main' }, handler: 1 }
			},
			{ cmd: 'plugin:event|unlisten', args: { event: 'zorvime:windows-popup-open', eventId: 41 } }
		]);
		posted.forEach(expectContractCall);
	});

	it('hands links that open elsewhere to the opener with the contract arguments', async () => {
		const link = document.createElement('a');
		link.href = 'https://example.org/';
		link.target = '_blank';
		document.body.append(link);
		link.click();
		await Promise.resolve();
		link.remove();
		expect(posted).toEqual([{ cmd: 'plugin:opener|open_url', args: { url: 'https://example.org/' } }]);
		posted.forEach(expectContractCall);
	});

	it('refuses arguments deeper than the host takes with the host error, so the call settles', async () => {
		// {cmd, args} is one level; args and what they hold take the rest.
		const fits = MAX_ARGUMENT_DEPTH - 2;
		await expect(invoke('greet', { name: 'x', deep: nested(fits) } as never)).resolves.toBeNull();
		for (const levels of [fits + 1, 100_000]) {
			await expect(invoke('greet', { name: 'x', deep: nested(levels) } as never)).rejects.toThrow(TOO_DEEP_ERROR);
		}
		expect(posted).toHaveLength(1);
	});

	it('measures cycles and shared references without walking them forever', async () => {
		const cyclic: Record<string, unknown> = { name: 'x' };
		cyclic.self = cyclic;
		// Each level holds the one below twice: walking every path would take 2^100 steps.
		let shared: unknown = [];
		for (let i = 0; i < 100; i += 1) shared = [shared, shared];
		for (const args of [cyclic, { name: 'x', shared }]) {
			await expect(invoke('greet', args as never)).rejects.toThrow(TOO_DEEP_ERROR);
		}
		// Wide and shallow is not deep.
		await expect(
			invoke('greet', { name: 'x', wide: Array.from({ length: 10_000 }, () => [{}]) } as never)
		).resolves.toBeNull();
	});

	it('refuses deep arguments to any caller of the page script, not only core/host.ts', async () => {
		await expect(window.__zorvi!.invoke('greet', { name: 'x', deep: nested(100_000) })).rejects.toThrow(TOO_DEEP_ERROR);
		expect(posted).toEqual([]);
	});
});
