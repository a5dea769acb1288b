import { flushSync } from 'svelte';
import { beforeEach, describe, expect, it } from 'vitest';
import { deferred, FakeClock, FakeHost, settle } from '$core/test-support';
import type { HostListen } from '$core/host';
import { PopupEvents } from './events';
import { AUTO_DISMISS_MS, PopupPage } from './page.svelte';
import { popupPayload } from './test-support';

const DISMISS = 'windows_dismiss_notification_popup';
const OPEN = 'windows_open_notification_popup';
const READY = 'windows_notification_popup_ready';

const payload = (popupId: string) => popupPayload({ popupId, title: `title ${popupId}` });

describe('popup page', () => {
	let host: FakeHost;
	let clock: FakeClock;
	let errors: string[];
	let page: PopupPage;

	function build(listen: HostListen = host.listen): PopupPage {
		return new PopupPage({
			invoke: host.invoke,
			listen,
			interceptClose: (handler) => host.listen(PopupEvents.closeRequested, handler),
			setTimeout: clock.setTimeout,
			clearTimeout: clock.clearTimeout,
			reportFailure: (_error, fallback, label) => {
				errors.push(label ?? '');
				return fallback;
			}
		});
	}

	const calls = (cmd: string) => host.callsOf(cmd).map((args) => args.popupId);
	const commands = () => host.calls.map((call) => call.cmd);

	beforeEach(() => {
		host = new FakeHost();
		clock = new FakeClock();
		errors = [];
		for (const cmd of [READY, DISMISS, OPEN]) host.on(cmd, () => null);
		page = build();
	});

	async function started(): Promise<void> {
		page.start();
		await settle();
	}

	describe('ready handshake', () => {
		it('says ready once both listeners are in place, and again for every probe', async () => {
			const gates = [deferred<void>(), deferred<void>()];
			const order: string[] = [];
			page = build(async (event, handler) => {
				order.push(`listen ${event}`);
				await gates[order.length - 1]!.promise;
				return host.listen(event, handler);
			});
			page.start();
			await settle();
			expect(commands()).toEqual([]);
			gates[0]!.resolve();
			await settle();
			expect(order).toEqual([`listen ${PopupEvents.popup}`, `listen ${PopupEvents.probe}`]);
			expect(commands()).toEqual([]);
			gates[1]!.resolve();
			await settle();
			expect(commands()).toEqual([READY]);

			host.emit(PopupEvents.probe);
			host.emit(PopupEvents.probe);
			expect(commands()).toEqual([READY, READY, READY]);
		});

		it('intercepts closing at once, without waiting for the handshake', () => {
			page = build(() => new Promise(() => undefined));
			page.start();
			page.start();
			return settle().then(() => expect(host.listeners.get(PopupEvents.closeRequested)?.size).toBe(1));
		});

		it('stops when torn down while registering: no ready call, nothing left registered', async () => {
			const gate = deferred<void>();
			page = build(async (event, handler) => {
				await gate.promise;
				return host.listen(event, handler);
			});
			page.start();
			page.destroy();
			gate.resolve();
			await settle();
			expect(commands()).toEqual([]);
			for (const event of [PopupEvents.popup, PopupEvents.probe, PopupEvents.closeRequested]) {
				expect(host.listeners.get(event)?.size ?? 0).toBe(0);
			}
		});

		it('does not claim readiness when it cannot listen', async () => {
			host.refuseListen.add(PopupEvents.probe);
			await started();
			expect(commands()).toEqual([]);
			expect(host.listeners.get(PopupEvents.popup)?.size).toBe(0);
			expect(errors).toHaveLength(1);
		});

		it('swallows failed ready calls', async () => {
			host.on(READY, () => Promise.reject(new Error('no main window')));
			await started();
			host.emit(PopupEvents.probe);
			await settle();
			expect(commands()).toEqual([READY, READY]);
		});
	});

	describe('display', () => {
		beforeEach(started);

		it('shows each payload as it arrives and ignores events without a popup', () => {
			host.emit(PopupEvents.popup, payload('a'));
			expect(page.payload?.popupId).toBe('a');
			host.emit(PopupEvents.popup, 'garbage');
			expect(page.payload?.popupId).toBe('a');
			expect(clock.pending()).toEqual([AUTO_DISMISS_MS]);
		});

		it('holds the payload as state that effects follow', () => {
			const seen: (string | undefined)[] = [];
			const stop = $effect.root(() => {
				$effect(() => {
					seen.push(page.payload?.popupId);
				});
			});
			flushSync();
			host.emit(PopupEvents.popup, payload('a'));
			flushSync();
			host.emit(PopupEvents.popup, payload('b'));
			flushSync();
			stop();
			expect(seen).toEqual([undefined, 'a', 'b']);
		});

		it('dismisses by itself after 5 seconds', () => {
			host.emit(PopupEvents.popup, payload('a'));
			clock.advance(AUTO_DISMISS_MS - 1);
			expect(calls(DISMISS)).toEqual([]);
			clock.advance(1);
			expect(calls(DISMISS)).toEqual(['a']);
		});

		it('holds while paused and gives a full 5 seconds after resuming', () => {
			host.emit(PopupEvents.popup, payload('a'));
			clock.advance(4000);
			page.pause();
			clock.advance(60_000);
			expect(calls(DISMISS)).toEqual([]);
			page.resume();
			clock.advance(AUTO_DISMISS_MS - 1);
			expect(calls(DISMISS)).toEqual([]);
			clock.advance(1);
			expect(calls(DISMISS)).toEqual(['a']);
		});

		it('keeps a waiting popup until the person answers it', () => {
			host.emit(PopupEvents.popup, popupPayload({ popupId: 'w', waiting: true, notificationId: 'n1' }));
			page.pause();
			page.resume();
			clock.advance(60 * 60_000);
			expect(calls(DISMISS)).toEqual([]);
			page.dismiss();
			expect(calls(DISMISS)).toEqual(['w']);
		});

		it('starts counting for a new payload even while paused', () => {
			host.emit(PopupEvents.popup, payload('a'));
			page.pause();
			host.emit(PopupEvents.popup, payload('b'));
			clock.advance(AUTO_DISMISS_MS);
			expect(calls(DISMISS)).toEqual(['b']);
		});

		it('turns a close request into a dismissal', () => {
			host.emit(PopupEvents.closeRequested);
			expect(commands()).not.toContain(DISMISS);
			host.emit(PopupEvents.popup, payload('a'));
			host.emit(PopupEvents.closeRequested);
			expect(calls(DISMISS)).toEqual(['a']);
		});

		it('removes listeners, close interception and timer when torn down', () => {
			host.emit(PopupEvents.popup, payload('a'));
			page.destroy();
			expect(clock.pending()).toEqual([]);
			for (const event of [PopupEvents.popup, PopupEvents.probe, PopupEvents.closeRequested]) {
				expect(host.listeners.get(event)?.size).toBe(0);
			}
		});
	});

	describe('open and dismiss', () => {
		beforeEach(started);

		it.each([
			['open', OPEN],
			['dismiss', DISMISS]
		] as const)('%s sends one call and then stays busy until the next payload', async (action, cmd) => {
			host.emit(PopupEvents.popup, payload('a'));
			page[action]();
			page.open();
			page.dismiss();
			page.resume();
			clock.advance(60_000);
			await settle();
			expect(host.calls.filter((call) => call.cmd !== READY)).toEqual([{ cmd, args: { popupId: 'a' } }]);

			host.emit(PopupEvents.popup, payload('b'));
			page.dismiss();
			expect(calls(DISMISS)).toContain('b');
		});

		it('does nothing before the first payload', () => {
			page.open();
			page.dismiss();
			expect(commands()).toEqual([READY]);
		});

		it.each([
			['open', OPEN],
			['dismiss', DISMISS]
		] as const)('a failed %s leaves the card and retries dismissal 5 seconds later', async (action, cmd) => {
			host.on(cmd, () => Promise.reject(new Error('host busy')));
			host.emit(PopupEvents.popup, payload('a'));
			page[action]();
			await settle();
			expect(errors).toEqual([`${cmd} failed`]);
			expect(page.payload?.popupId).toBe('a');
			host.on(DISMISS, () => null);
			clock.advance(AUTO_DISMISS_MS);
			expect(calls(DISMISS)).toEqual(action === 'dismiss' ? ['a', 'a'] : ['a']);
		});

		it('does not retry a failed popup that another has replaced', async () => {
			const answer = deferred<unknown>();
			host.on(DISMISS, () => answer.promise);
			host.emit(PopupEvents.popup, payload('a'));
			page.dismiss();
			host.emit(PopupEvents.popup, payload('b'));
			clock.advance(1000);
			answer.reject(new Error('late failure'));
			await settle();
			// Only b's own timer runs, with the time b had left.
			expect(clock.pending()).toEqual([AUTO_DISMISS_MS - 1000]);
		});
	});

	describe('action buttons', () => {
		const EMIT_TO = 'plugin:event|emit_to';
		const withButtons = (popupId: string) =>
			popupPayload({
				popupId,
				actions: [
					{ label: 'Restart', kind: 'http', confirm: false },
					{ label: 'Acknowledge', kind: 'http', confirm: true }
				]
			});

		it('hands the press to the main window, then dismisses, or opens it where the action asks first', async () => {
			host.on(EMIT_TO, () => null);
			await started();
			host.emit(PopupEvents.popup, withButtons('p-1'));
			page.act(0);
			await settle();
			expect(host.callsOf(EMIT_TO)).toEqual([
				{ target: 'main', event: PopupEvents.popupAction, payload: { popupId: 'p-1', index: 0 } }
			]);
			expect(calls(DISMISS)).toEqual(['p-1']);
			// Busy until the next popup: a second press does nothing.
			page.act(1);
			await settle();
			expect(host.callsOf(EMIT_TO)).toHaveLength(1);

			host.emit(PopupEvents.popup, withButtons('p-2'));
			page.act(1);
			page.act(5);
			await settle();
			expect(host.callsOf(EMIT_TO).map((args) => args.payload)).toEqual([
				{ popupId: 'p-1', index: 0 },
				{ popupId: 'p-2', index: 1 }
			]);
			expect(calls(OPEN)).toEqual(['p-2']);
		});

		it('keeps the popup when the main window cannot be told', async () => {
			host.on(EMIT_TO, () => Promise.reject(new Error('no main window')));
			await started();
			host.emit(PopupEvents.popup, withButtons('p-1'));
			page.act(0);
			await settle();
			expect(calls(DISMISS)).toEqual([]);
			expect(errors).toEqual(['Handing an action to the main window failed']);
		});
	});
});
