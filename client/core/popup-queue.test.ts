import { beforeEach, describe, expect, it } from 'vitest';
import { deferred, FakeClock, FakeHost, popupRequest, settle, type Deferred } from '$core/test-support';
import { createPopupQueue, FRAME_MS, type PopupPayload, type PopupQueue, type PopupRequest } from './popup-queue';

function request(viewId: string, title = viewId): PopupRequest {
	return popupRequest({ viewId, title });
}

describe('popup queue', () => {
	let host: FakeHost;
	let clock: FakeClock;
	let queue: PopupQueue;
	let navigated: string[];
	let shows: Deferred<unknown>[];
	let ids: number;

	const shownTitles = () =>
		host.callsOf('windows_show_notification_popup').map((a) => (a.payload as PopupPayload).title);
	const dismissed = () => host.callsOf('windows_dismiss_notification_popup').map((a) => a.popupId);
	const payloadOf = (index: number) => host.callsOf('windows_show_notification_popup')[index]!.payload as PopupPayload;

	beforeEach(async () => {
		host = new FakeHost();
		clock = new FakeClock();
		navigated = [];
		shows = [];
		ids = 0;
		host.on('windows_probe_notification_popup', () => null);
		host.on('windows_dismiss_notification_popup', () => null);
		host.on('windows_show_notification_popup', () => {
			const show = deferred<unknown>();
			shows.push(show);
			return show.promise;
		});
		queue = createPopupQueue({
			invoke: host.invoke,
			listen: host.listen,
			randomUUID: () => `popup-${++ids}`,
			navigate: (path) => navigated.push(path),
			setInterval: clock.setInterval,
			clearInterval: clock.clearInterval,
			now: clock.now,
			setTimeout: clock.setTimeout,
			clearTimeout: clock.clearTimeout
		});
		await queue.start();
	});

	/** Shows a popup and lets its frame pass. */
	async function showOnScreen(title: string): Promise<void> {
		queue.enqueue(request(title));
		await settle();
		shows[shows.length - 1]!.resolve(true);
		await settle();
		clock.advance(FRAME_MS);
	}

	it('probes until the popup page is ready and then shows only the newest waiting popup', async () => {
		expect(host.callsOf('windows_probe_notification_popup')).toHaveLength(1);
		host.on('windows_probe_notification_popup', () => {
			throw new Error('popup page not loaded');
		});
		clock.advance(1000);
		expect(host.callsOf('windows_probe_notification_popup')).toHaveLength(5);

		queue.enqueue(request('a'));
		queue.enqueue(request('b'));
		await settle();
		expect(shownTitles()).toEqual([]);

		host.emit('zorvime:windows-popup-ready');
		await settle();
		expect(shownTitles()).toEqual(['b']);
		expect(payloadOf(0).popupId).toBe('popup-2');
		clock.advance(1000);
		expect(host.callsOf('windows_probe_notification_popup')).toHaveLength(5);
	});

	describe('after the handshake', () => {
		beforeEach(async () => {
			host.emit('zorvime:windows-popup-ready');
			await settle();
		});

		it('ends a burst with the newest popup: the waiting place is replaced and the current one cut short once', async () => {
			await showOnScreen('a');
			queue.enqueue(request('b'));
			queue.enqueue(request('c'));
			await settle();
			expect(dismissed()).toEqual(['popup-1']);

			host.emit('zorvime:windows-popup-dismissed', { popupId: 'popup-1' });
			await settle();
			expect(shownTitles()).toEqual(['a', 'c']);
		});

		it('defers the dismissal asked for during a running show until that show returns', async () => {
			queue.enqueue(request('a'));
			await settle();
			queue.enqueue(request('b'));
			await settle();
			expect(dismissed()).toEqual([]);

			shows[0]!.resolve(true);
			await settle();
			clock.advance(FRAME_MS - 1);
			expect(dismissed()).toEqual([]);
			clock.advance(1);
			expect(dismissed()).toEqual(['popup-1']);
			host.emit('zorvime:windows-popup-dismissed', { popupId: 'popup-1' });
			await settle();
			expect(shownTitles()).toEqual(['a', 'b']);
		});

		it('changes the popup at most once a frame however fast a storm comes, ending with the newest', async () => {
			// A host that shows and dismisses at once.
			host.on('windows_show_notification_popup', () => true);
			host.on('windows_dismiss_notification_popup', (args) => {
				queueMicrotask(() => host.emit('zorvime:windows-popup-dismissed', { popupId: args.popupId }));
				return null;
			});
			for (let n = 0; n < 40; n += 1) {
				queue.enqueue(request(`storm ${n}`));
				await settle();
				clock.advance(2);
			}
			clock.advance(FRAME_MS);
			await settle();
			// 96 ms: the first popup at once, then one a frame at most.
			expect(shownTitles().length).toBeLessThanOrEqual(1 + Math.ceil(96 / FRAME_MS));
			expect(shownTitles().length).toBeGreaterThan(3);
			expect(shownTitles().at(-1)).toBe('storm 39');
		}, 20_000);

		it.each([
			['suppressed by do-not-disturb', (show: Deferred<unknown>) => show.resolve(false)],
			['failed', (show: Deferred<unknown>) => show.reject(new Error('No monitor is available'))]
		])('moves to the next popup at once when a show is %s', async (_label, outcome) => {
			queue.enqueue(request('a'));
			await settle();
			queue.enqueue(request('b'));
			outcome(shows[0]!);
			await settle();
			expect(shownTitles()).toEqual(['a', 'b']);
			expect(dismissed()).toEqual([]);
		});

		it('navigates to the channel on a click and then shows the waiting popup', async () => {
			await showOnScreen('a');
			queue.enqueue(request('b'));
			await settle();
			host.emit('zorvime:windows-popup-open', { popupId: 'popup-1' });
			await settle();
			expect(navigated).toEqual(['/v/a']);
			expect(shownTitles()).toEqual(['a', 'b']);
		});

		it('ignores open and dismissed events for a popup that is not current', async () => {
			await showOnScreen('a');
			host.emit('zorvime:windows-popup-open', { popupId: 'elsewhere' });
			host.emit('zorvime:windows-popup-dismissed', { popupId: 'elsewhere' });
			queue.enqueue(request('b'));
			await settle();
			expect(navigated).toEqual([]);
			expect(shownTitles()).toEqual(['a']);
		});

		it('finishes the current popup at once when the host cannot dismiss it', async () => {
			host.on('windows_dismiss_notification_popup', () => {
				throw new Error('Notification popup state is unavailable');
			});
			await showOnScreen('a');
			queue.enqueue(request('b'));
			await settle();
			expect(shownTitles()).toEqual(['a', 'b']);
		});

		it('drops a channel: the popup on screen by dismissal, a waiting entry silently', async () => {
			await showOnScreen('a');
			queue.dropChannel('other');
			expect(dismissed()).toEqual([]);
			queue.dropChannel('a');
			expect(dismissed()).toEqual(['popup-1']);
		});

		it.each([
			['the waiting channel', 'b', ['a']],
			['the channel on screen', 'a', ['a', 'b']]
		])('dropping %s keeps the other one', async (_label, dropped, shown) => {
			await showOnScreen('a');
			queue.enqueue(request('b'));
			queue.dropChannel(dropped);
			await settle();
			expect(dismissed()).toEqual(['popup-1']);
			host.emit('zorvime:windows-popup-dismissed', { popupId: 'popup-1' });
			await settle();
			expect(shownTitles()).toEqual(shown);
		});

		it('drops everything waiting and dismisses the popup on screen', async () => {
			await showOnScreen('a');
			queue.enqueue(request('b'));
			queue.dropAll();
			await settle();
			host.emit('zorvime:windows-popup-dismissed', { popupId: 'popup-1' });
			await settle();
			expect(shownTitles()).toEqual(['a']);
		});
	});

	it('undoes a partial registration and can be started again', async () => {
		const fresh = new FakeHost();
		fresh.on('windows_probe_notification_popup', () => null);
		fresh.refuseListen.add('zorvime:windows-popup-open');
		const other = createPopupQueue({
			invoke: fresh.invoke,
			listen: fresh.listen,
			randomUUID: () => 'x',
			navigate: () => undefined,
			setInterval: clock.setInterval,
			clearInterval: clock.clearInterval,
			now: clock.now,
			setTimeout: clock.setTimeout,
			clearTimeout: clock.clearTimeout
		});
		await expect(other.start()).rejects.toThrow('cannot listen');
		expect([...fresh.listeners.values()].every((set) => set.size === 0)).toBe(true);
		expect(fresh.callsOf('windows_probe_notification_popup')).toHaveLength(0);

		fresh.refuseListen.clear();
		await other.start();
		await other.start();
		expect(fresh.listeners.get('zorvime:windows-popup-ready')?.size).toBe(1);
	});
});
