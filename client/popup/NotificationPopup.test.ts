import { flushSync, mount, unmount } from 'svelte';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { FakeClock, FakeHost, settle } from '$core/test-support';
import NotificationPopup from './NotificationPopup.svelte';
import { PopupEvents } from './events';
import { PopupPage } from './page.svelte';
import type { PopupPayload } from '$core/popup-queue';
import { popupPayload, SENT_AT_MS } from './test-support';

const NOW = SENT_AT_MS;

describe('popup card', () => {
	let host: FakeHost;
	let clock: FakeClock;
	let component: ReturnType<typeof mount>;

	const $ = <T extends Element = HTMLElement>(selector: string) => document.querySelector<T & HTMLElement>(selector);
	const region = (id: string) => $(`#${id}`)!.textContent!.trim();

	beforeEach(async () => {
		host = new FakeHost();
		clock = new FakeClock(NOW);
		for (const cmd of [
			'windows_notification_popup_ready',
			'windows_dismiss_notification_popup',
			'windows_open_notification_popup'
		]) {
			host.on(cmd, () => null);
		}
		const page = new PopupPage({
			invoke: host.invoke,
			listen: host.listen,
			interceptClose: (handler) => host.listen(PopupEvents.closeRequested, handler),
			setTimeout: clock.setTimeout,
			clearTimeout: clock.clearTimeout,
			reportFailure: (_error, fallback) => fallback
		});
		component = mount(NotificationPopup, { target: document.body, props: { page, now: clock.now, locale: 'en' } });
		await settle();
	});

	afterEach(() => {
		unmount(component);
		document.body.innerHTML = '';
	});

	function show(overrides: Partial<PopupPayload>): void {
		host.emit(
			PopupEvents.popup,
			popupPayload({
				title: 'Deploy failed',
				body: '<b>main</b> is red',
				channelTitle: 'Builds',
				icon: 'bug_report',
				accent: 'rose',
				sentAtMs: NOW - 90 * 60_000,
				...overrides
			})
		);
		flushSync();
	}

	it('keeps both live regions and no card before the first popup', () => {
		expect(region('notification-polite')).toBe('');
		expect(region('notification-assertive')).toBe('');
		expect($('.card')).toBeNull();
		expect(document.title).toBe('Zorvi notification');
	});

	it('renders a critical silent popup with level badge and announces it assertively', () => {
		show({ severity: 'critical', silent: true, level: 3 });
		const card = $('.card')!;
		expect(card.dataset.tone).toBe('critical');
		expect(card.style.getPropertyValue('--channel-accent')).toBe('#e11d48');
		expect([...document.querySelectorAll('.badge')].map((badge) => badge.textContent)).toEqual([
			'CRITICAL',
			'SILENT',
			'Lv.3'
		]);
		expect($('.badge[data-severity]')!.textContent).toBe('CRITICAL');
		expect(region('notification-assertive')).toBe(
			'Builds. CRITICAL. SILENT. Lv.3. Deploy failed. <b>main</b> is red. 1 hour ago'
		);
		expect(region('notification-polite')).toBe('');

		const open = $('.open')!;
		expect(open.getAttribute('aria-label')).toBe('Open Builds');
		expect(open.getAttribute('aria-describedby')).toBe('notification-assertive');
		expect($('.dismiss')!.getAttribute('aria-label')).toBe('Dismiss notification');
		expect($('.avatar')!.getAttribute('aria-hidden')).toBe('true');
		expect($('.avatar svg')).not.toBeNull();

		const time = $('time')!;
		expect(time.textContent).toBe('1 hour ago');
		expect(time.getAttribute('datetime')).toBe(new Date(NOW - 90 * 60_000).toISOString());
		expect(time.getAttribute('title')).not.toBe('');
	});

	it('shows notification text as text, never as markup', () => {
		show({});
		expect($('.body')!.textContent).toBe('<b>main</b> is red');
		expect($('.body b')).toBeNull();
	});

	it('renders an info popup without badges, announced politely, and omits an empty title and body', () => {
		show({ title: '', body: '' });
		expect($('.card')!.dataset.tone).toBe('neutral');
		expect($('.badges')).toBeNull();
		expect($('.title')).toBeNull();
		expect($('.body')).toBeNull();
		expect(region('notification-polite')).toBe('Builds. 1 hour ago');
		expect(region('notification-assertive')).toBe('');
		expect($('.open')!.getAttribute('aria-describedby')).toBe('notification-polite');
	});

	it('rebuilds the card for a new popup only', () => {
		show({});
		const first = $('.card');
		show({ title: 'same popup again' });
		expect($('.card')).toBe(first);
		show({ popupId: 'p-2' });
		expect($('.card')).not.toBe(first);
	});

	it('pauses while the pointer or focus is on the card', () => {
		show({});
		const card = $('.card')!;
		for (const [enter, leave] of [
			['pointerenter', 'pointerleave'],
			['focusin', 'focusout']
		] as const) {
			card.dispatchEvent(new Event(enter, { bubbles: true }));
			expect(clock.pending()).toEqual([]);
			card.dispatchEvent(new Event(leave, { bubbles: true }));
			expect(clock.pending()).toEqual([5000]);
		}
	});

	it('opens on a click on the card and dismisses on the × button', () => {
		show({});
		$('.dismiss')!.click();
		expect(host.callsOf('windows_dismiss_notification_popup')).toEqual([{ popupId: 'p-1' }]);
		show({ popupId: 'p-2' });
		$('.title')!.click();
		expect(host.callsOf('windows_open_notification_popup')).toEqual([{ popupId: 'p-2' }]);
	});

	it('offers Acknowledge in place of × on a popup that waits', () => {
		show({ waiting: true, notificationId: 'n1', severity: 'critical' });
		const buttons = [...document.querySelectorAll('button')].map((b) => b.getAttribute('aria-label') ?? b.textContent);
		expect(buttons).toEqual(['Open Builds', 'Acknowledge']);
		$('.acknowledge')!.click();
		expect(host.callsOf('windows_dismiss_notification_popup')).toEqual([{ popupId: 'p-1' }]);
	});
});
