import { get } from 'svelte/store';
import { beforeEach, describe, expect, it } from 'vitest';
import { deferred, FakeClock, FakeHost, settle } from '$core/test-support';
import type { HostListen } from '$core/host';
import {
	AUTO_DISMISS_MS,
	CLOSE_REQUESTED_EVENT,
	createPopupPage,
	POPUP_EVENT,
	PROBE_EVENT,
	type PopupPage
} from './page';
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
		return createPopupPage({
			invoke: host.invoke,
			listen,
			interceptClose: (handler) => host.listen(CLOSE_REQUESTED_EVENT, handler),
			setTimeout: clock.setTimeout,
			clearTimeout: clock.clearTimeout,
			reportError: (message) => errors.push(message)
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
			expect(order).toEqual([`listen ${POPUP_EVENT}`, `listen ${PROBE_EVENT}`]);
			expect(commands()).toEqual([]);
			gates[1]!.resolve();
			await settle();
			expect(commands()).toEqual([READY]);

			host.emit(PROBE_EVENT);
			host.emit(PROBE_EVENT);
			expect(commands()).toEqual([READY, READY, READY]);
		});

		it('intercepts closing at once, without waiting for the handshake', () => {
			page = build(() => new Promise(() => undefined));
			page.start();
			page.start();
			return settle().then(() => expect(host.listeners.get(CLOSE_REQUESTED_EVENT)?.size).toBe(1));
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
			for (const event of [POPUP_EVENT, PROBE_EVENT, CLOSE_REQUESTED_EVENT]) {
				expect(host.listeners.get(event)?.size ?? 0).toBe(0);
			}
		});

		it('does not claim readiness when it cannot listen', async () => {
			host.refuseListen.add(PROBE_EVENT);
			await started();
			expect(commands()).toEqual([]);
			expect(host.listeners.get(POPUP_EVENT)?.size).toBe(0);
			expect(errors).toHaveLength(1);
		});

		it('swallows failed ready calls', async () => {
			host.on(READY, () => Promise.reject(new Error('no main window')));
			await started();
			host.emit(PROBE_EVENT);
			await settle();
			expect(commands()).toEqual([READY, READY]);
		});
	});

	describe('display', () => {
		beforeEach(started);

		it('shows each payload as it arrives and ignores events without a popup', () => {
			host.emit(POPUP_EVENT, payload('a'));
			expect(get(page.payload)?.popupId).toBe('a');
			host.emit(POPUP_EVENT, 'garbage');
			expect(get(page.payload)?.popupId).toBe('a');
			expect(clock.pending()).toEqual([AUTO_DISMISS_MS]);
		});

		it('dismisses by itself after 5 seconds', () => {
			host.emit(POPUP_EVENT, payload('a'));
			clock.advance(AUTO_DISMISS_MS - 1);
			expect(calls(DISMISS)).toEqual([]);
			clock.advance(1);
			expect(calls(DISMISS)).toEqual(['a']);
		});

		it('holds while paused and gives a full 5 seconds after resuming', () => {
			host.emit(POPUP_EVENT, payload('a'));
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

		it('starts counting for a new payload even while paused', () => {
			host.emit(POPUP_EVENT, payload('a'));
			page.pause();
			host.emit(POPUP_EVENT, payload('b'));
			clock.advance(AUTO_DISMISS_MS);
			expect(calls(DISMISS)).toEqual(['b']);
		});

		it('turns a close request into a dismissal', () => {
			host.emit(CLOSE_REQUESTED_EVENT);
			expect(commands()).not.toContain(DISMISS);
			host.emit(POPUP_EVENT, payload('a'));
			host.emit(CLOSE_REQUESTED_EVENT);
			expect(calls(DISMISS)).toEqual(['a']);
		});

		it('removes listeners, close interception and timer when torn down', () => {
			host.emit(POPUP_EVENT, payload('a'));
			page.destroy();
			expect(clock.pending()).toEqual([]);
			for (const event of [POPUP_EVENT, PROBE_EVENT, CLOSE_REQUESTED_EVENT]) {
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
			host.emit(POPUP_EVENT, payload('a'));
			page[action]();
			page.open();
			page.dismiss();
			page.resume();
			clock.advance(60_000);
			await settle();
			expect(host.calls.filter((call) => call.cmd !== READY)).toEqual([{ cmd, args: { popupId: 'a' } }]);

			host.emit(POPUP_EVENT, payload('b'));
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
			host.emit(POPUP_EVENT, payload('a'));
			page[action]();
			await settle();
			expect(errors).toEqual([`${cmd} failed`]);
			expect(get(page.payload)?.popupId).toBe('a');
			host.on(DISMISS, () => null);
			clock.advance(AUTO_DISMISS_MS);
			expect(calls(DISMISS)).toEqual(action === 'dismiss' ? ['a', 'a'] : ['a']);
		});

		it('does not retry a failed popup that another has replaced', async () => {
			const answer = deferred<unknown>();
			host.on(DISMISS, () => answer.promise);
			host.emit(POPUP_EVENT, payload('a'));
			page.dismiss();
			host.emit(POPUP_EVENT, payload('b'));
			clock.advance(1000);
			answer.reject(new Error('late failure'));
			await settle();
			// Only b's own timer runs, with the time b had left.
			expect(clock.pending()).toEqual([AUTO_DISMISS_MS - 1000]);
		});
	});
});
