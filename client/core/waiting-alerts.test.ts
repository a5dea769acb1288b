import { beforeEach, describe, expect, it } from 'vitest';
import type { PopupPayload, PopupRequest } from '$core/popup-queue';
import { StorageKeys } from '$storage';
import { computeViewId } from './identity';
import { createRuntimeHarness, type RuntimeHarness } from './runtime.fixture';
import { code, FakeClock, memoryStorage, popupRequest, settle } from './test-support';
import { createWaitingAlerts, MINUTE_MS, readWaitingAlerts, repeatMinuteMs, type WaitingAlert } from './waiting-alerts';

function popup(title: string): PopupRequest {
	return popupRequest({
		title,
		channelTitle: 'Ops',
		severity: 'critical',
		sound: 'alarm',
		waiting: true,
		notificationId: title
	});
}

describe('waiting alert repeats', () => {
	let clock: FakeClock;
	let storage: ReturnType<typeof memoryStorage>;
	let rang: string[];

	const alerts = () =>
		createWaitingAlerts({
			storage,
			now: clock.now,
			setTimeout: clock.setTimeout,
			clearTimeout: clock.clearTimeout,
			minuteMs: MINUTE_MS,
			ring: async (alert) => {
				rang.push(alert.notificationId);
			},
			log: () => undefined
		});
	const add = (waiting: ReturnType<typeof alerts>, id: string, repeatMinutes: number) =>
		waiting.add({ notificationId: id, channelCode: 'c', viewId: 'v'.repeat(64), popup: popup(id), repeatMinutes });

	beforeEach(() => {
		clock = new FakeClock();
		storage = memoryStorage();
		rang = [];
	});

	it('rings at each interval until acknowledged, and alerts due together ring once with the newest', () => {
		const waiting = alerts();
		waiting.start();
		add(waiting, 'a', 2);
		clock.advance(2 * MINUTE_MS - 1);
		expect(rang).toEqual([]);
		clock.advance(1);
		clock.advance(2 * MINUTE_MS);
		expect(rang).toEqual(['a', 'a']);

		add(waiting, 'b', 1);
		clock.advance(MINUTE_MS);
		// a is due again at the same moment as b.
		clock.advance(MINUTE_MS);
		expect(rang).toEqual(['a', 'a', 'b', 'b']);
		expect(waiting.list().map((alert) => alert.notificationId)).toEqual(['b', 'a']);

		waiting.acknowledgeWaiting('b');
		clock.advance(2 * MINUTE_MS);
		expect(rang.slice(4)).toEqual(['a']);
		waiting.acknowledgeAll();
		clock.advance(60 * MINUTE_MS);
		expect(rang).toHaveLength(5);
		expect(clock.pending()).toEqual([]);
		expect(storage.map.has(StorageKeys.waitingAlerts)).toBe(false);
	});

	it('resumes after a restart from the last ring, and at once when a ring was missed', () => {
		const before = alerts();
		before.start();
		add(before, 'a', 5);
		add(before, 'b', 10);
		clock.advance(5 * MINUTE_MS);
		expect(rang).toEqual(['a']);

		// The program ends a minute and a half later and starts again.
		clock = new FakeClock(clock.nowMs + 90_000);
		const after = alerts();
		after.start();
		expect(after.list().map((alert) => alert.notificationId)).toEqual(['b', 'a']);
		clock.advance(3.5 * MINUTE_MS - 1);
		expect(rang).toEqual(['a']);
		clock.advance(1);
		expect(rang).toEqual(['a', 'b']);

		clock = new FakeClock(clock.nowMs + 30 * MINUTE_MS);
		const late = alerts();
		late.start();
		clock.advance(0);
		expect(rang).toEqual(['a', 'b', 'b']);
	});

	it('reads only whole entries from storage', () => {
		const good: WaitingAlert = {
			notificationId: 'a',
			channelCode: 'c',
			viewId: 'v',
			popup: popup('a'),
			repeatMinutes: 1,
			rangAtMs: 5
		};
		expect(
			readWaitingAlerts([
				good,
				{ ...good },
				{ ...good, notificationId: 'b', popup: { title: 'no sound' } },
				{ ...good, notificationId: 'c', repeatMinutes: 0 },
				{ ...good, notificationId: 'd', rangAtMs: '5' },
				'junk'
			])
		).toEqual([good]);
		expect(readWaitingAlerts({ a: good })).toEqual([]);
	});

	it('takes a shorter repeat minute only from a WebDriver session', () => {
		const stored = memoryStorage({ [StorageKeys.automationRepeatMinuteMs]: '1000' });
		expect(repeatMinuteMs({ webdriver: true }, stored)).toBe(1000);
		expect(repeatMinuteMs({ webdriver: false }, stored)).toBe(MINUTE_MS);
		expect(repeatMinuteMs({ webdriver: true }, memoryStorage({ [StorageKeys.automationRepeatMinuteMs]: '5' }))).toBe(
			MINUTE_MS
		);
	});
});

describe('waiting alerts in the runtime', () => {
	const A = code('a');
	let h: RuntimeHarness;
	let viewA: string;
	let dnd: boolean;

	const shown = () => h.host.callsOf('windows_show_notification_popup').map((args) => args.payload as PopupPayload);
	const rings = () => h.host.callsOf('windows_ring_waiting_notification');
	const trayCounts = () => h.host.callsOf('tray_set_waiting').map((args) => args.count);

	async function start(harness: RuntimeHarness): Promise<void> {
		h = harness;
		h.store.channels = [A];
		h.host.on('windows_ring_waiting_notification', () => !dnd).on('tray_set_waiting', () => null);
		await h.ready();
	}

	async function keepAlerting(extra: Record<string, unknown> = {}): Promise<void> {
		const current = await h.runtime.settings.getChannel(viewA);
		await h.runtime.settings.setChannel(viewA, {
			...current,
			keepAlerting: true,
			keepAlertingRepeatMinutes: 2,
			...extra
		});
	}

	const critical = (id: string) =>
		h.notify(A, {
			notification_id: id,
			created_at_ms: h.clock.nowMs,
			data: { title: id },
			controls: { severity: 'critical' }
		});

	beforeEach(async () => {
		dnd = false;
		viewA = await computeViewId(A);
		await start(createRuntimeHarness());
	});

	it('a critical notification waits, rings again at the interval, and shows on the tray', async () => {
		await keepAlerting();
		await critical('n1');
		await h.notify(A, { notification_id: 'n2', created_at_ms: 1, data: {}, controls: { severity: 'warning' } });
		expect(shown().map((p) => [p.notificationId, p.waiting])).toEqual([['n1', true]]);
		expect(h.runtime.waiting.isWaiting('n1')).toBe(true);
		expect(h.runtime.waiting.isWaiting('n2')).toBe(false);
		expect(h.host.callsOf('tray_set_waiting')).toEqual([
			{ count: 1, acknowledgeAllText: 'Acknowledge all', tooltip: 'Zorvi: 1 alert is waiting for you' }
		]);

		await h.runtime.settings.setGlobal({ ...(await h.runtime.settings.getGlobal()), language: 'ko' });
		expect(h.host.callsOf('tray_set_waiting')).toHaveLength(2);

		h.clock.advance(2 * MINUTE_MS);
		await settle();
		expect(rings()).toEqual([{ sound: 'default', bypassDnd: false }]);
		h.clock.advance(2 * MINUTE_MS);
		expect(rings()).toHaveLength(2);
	});

	const acknowledgements: { name: string; act: (popupId: string) => Promise<void> | void }[] = [
		{ name: 'dismissing the popup', act: (popupId) => h.host.emit('zorvime:windows-popup-dismissed', { popupId }) },
		{ name: 'opening the popup', act: (popupId) => h.host.emit('zorvime:windows-popup-open', { popupId }) },
		{ name: 'the card', act: () => h.runtime.waiting.acknowledgeWaiting('n1') },
		{ name: "the tray's Acknowledge all", act: () => h.host.emit('zorvime:tray-acknowledge-all') },
		{ name: 'unsubscribing the channel', act: () => h.runtime.channels.unsubscribe(viewA) }
	];
	for (const t of acknowledgements) {
		it(`${t.name} stops every repeat`, async () => {
			await keepAlerting();
			await critical('n1');
			h.clock.advance(2 * MINUTE_MS);
			expect(rings()).toHaveLength(1);

			await t.act(shown()[0]!.popupId);
			await settle();
			expect(h.runtime.waiting.list()).toEqual([]);
			h.clock.advance(30 * MINUTE_MS);
			expect(rings()).toHaveLength(1);
			expect(trayCounts().at(-1)).toBe(0);
			// Nothing brings the popup back.
			expect(shown()).toHaveLength(1);
		});
	}

	it('opening the channel takes the popup away but the alert waits for its card', async () => {
		await keepAlerting();
		await critical('n1');
		await h.runtime.notifications.setActiveView(viewA);
		const [first] = shown();
		expect(h.host.callsOf('windows_dismiss_notification_popup')).toEqual([{ popupId: first!.popupId }]);
		h.host.emit('zorvime:windows-popup-dismissed', { popupId: first!.popupId });
		await settle();
		expect(shown()).toHaveLength(1);
		h.clock.advance(2 * MINUTE_MS);
		await settle();
		expect(rings()).toHaveLength(1);
		expect(h.runtime.waiting.isWaiting('n1')).toBe(true);
	});

	it('a popup taken away from elsewhere leaves the screen', async () => {
		await keepAlerting();
		await critical('n1');
		h.runtime.waiting.acknowledgeAll();
		await settle();
		expect(h.host.callsOf('windows_dismiss_notification_popup')).toEqual([{ popupId: shown()[0]!.popupId }]);
	});

	it('a newer popup takes the screen for its time, then the waiting one comes back without its sound', async () => {
		await keepAlerting();
		await critical('n1');
		h.clock.advance(100);
		await h.notify(A, { notification_id: 'n2', created_at_ms: 2, data: { title: 'other' } });
		const first = shown()[0]!;
		expect(h.host.callsOf('windows_dismiss_notification_popup')).toEqual([{ popupId: first.popupId }]);
		h.host.emit('zorvime:windows-popup-dismissed', { popupId: first.popupId });
		await settle();
		expect(h.runtime.waiting.isWaiting('n1')).toBe(true);
		const second = shown()[1]!;
		expect(second).toMatchObject({ title: 'other', waiting: false });

		h.host.emit('zorvime:windows-popup-dismissed', { popupId: second.popupId });
		await settle();
		expect(shown().slice(2)).toMatchObject([{ notificationId: 'n1', waiting: true, sound: 'silent' }]);
	});

	it('the schedule and mute hold a repeat back; do-not-disturb is asked on each, urgency passes it', async () => {
		await keepAlerting({ alwaysUrgent: true });
		await critical('n1');
		// A window from 00:00 to 00:00 is never open.
		await keepAlerting({ scheduleEnabled: true, startMin: 0, endMin: 0, alwaysUrgent: true });
		h.clock.advance(2 * MINUTE_MS);
		expect(rings()).toEqual([]);

		await keepAlerting({ mute: true });
		h.clock.advance(2 * MINUTE_MS);
		expect(rings()).toEqual([]);

		await keepAlerting({ mute: false, scheduleEnabled: false });
		dnd = true;
		h.clock.advance(2 * MINUTE_MS);
		await settle();
		expect(rings()).toEqual([{ sound: 'default', bypassDnd: true }]);
		expect(h.runtime.waiting.isWaiting('n1')).toBe(true);
	});

	it('a popup that do-not-disturb held back is tried again when a repeat sounds, not before', async () => {
		await keepAlerting();
		h.host.on('windows_show_notification_popup', () => false);
		await critical('n1');
		await settle();
		expect(shown()).toHaveLength(1);
		h.host.on('windows_show_notification_popup', () => true);
		h.clock.advance(2 * MINUTE_MS);
		await settle();
		expect(shown().map((p) => [p.notificationId, p.sound])).toEqual([
			['n1', 'default'],
			['n1', 'silent']
		]);
	});

	it("in the desktop's notification center it carries Acknowledge, which answers it there", async () => {
		await keepAlerting();
		h.storage.map.set(StorageKeys.notificationCenter, '1');
		h.host
			.on('notification_center_status', () => ({ available: true, capabilities: ['actions', 'body'] }))
			.on('notification_center_show', () => 7)
			.on('notification_center_close', () => null);
		await critical('n1');
		await settle();
		const [sent] = h.host.callsOf('notification_center_show');
		expect((sent!.notification as { actions: { key: string }[] }).actions.map((a) => a.key)).toEqual([
			'default',
			'acknowledge'
		]);
		expect(shown()).toEqual([]);
		h.clock.advance(2 * MINUTE_MS);
		await settle();
		expect(rings()).toHaveLength(1);
		// Zorvi's popup is not brought back over the center's notification.
		expect(shown()).toEqual([]);

		h.host.emit('zorvime:notification-center-action', { id: 7, action: 'acknowledge' });
		await settle();
		expect(h.runtime.waiting.isWaiting('n1')).toBe(false);
		expect(h.host.callsOf('notification_center_close')).toEqual([{ id: 7 }]);
		h.clock.advance(10 * MINUTE_MS);
		expect(rings()).toHaveLength(1);
	});

	it('a restart keeps the waiting alert: its popup comes back and the repeats go on', async () => {
		await keepAlerting();
		await critical('n1');
		h.clock.advance(2 * MINUTE_MS);
		expect(rings()).toHaveLength(1);

		const before = h;
		const reloaded = createRuntimeHarness({ storage: before.storage, database: before.database });
		reloaded.clock.nowMs = before.clock.nowMs + MINUTE_MS;
		await start(reloaded);
		expect(shown()).toMatchObject([{ notificationId: 'n1', waiting: true, sound: 'silent', title: 'n1' }]);
		expect(trayCounts()).toEqual([1]);
		h.clock.advance(MINUTE_MS);
		await settle();
		expect(rings()).toHaveLength(1);
	});
});
