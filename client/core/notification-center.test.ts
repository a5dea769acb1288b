import { beforeEach, describe, expect, it } from 'vitest';
import type { CenterNotification } from '$contract';
import { deferred, FakeHost, settle, type Deferred } from '$core/test-support';
import {
	centerSound,
	centerUrgency,
	createDesktopAlerts,
	escapeMarkup,
	toCenterNotification,
	type AlertRequest,
	type DesktopAlerts
} from './notification-center';
import type { PopupQueue, PopupRequest } from './popup-queue';

function request(viewId: string, overrides: Partial<AlertRequest> = {}): AlertRequest {
	return {
		viewId,
		title: `title ${viewId}`,
		body: `body ${viewId}`,
		channelTitle: `Channel ${viewId}`,
		icon: null,
		accent: null,
		sentAtMs: 1,
		severity: 'info',
		silent: false,
		level: null,
		sound: 'default',
		bypassDnd: false,
		...overrides
	};
}

const texts = { open: (channel: string) => `Open ${channel}`, action: (key: string) => `[${key}]` };

describe('what the server is sent', () => {
	it('is critical for critical notifications and for those allowed through do-not-disturb', () => {
		const cases = [
			{ severity: 'info', bypassDnd: false, urgency: 'normal' },
			{ severity: 'warning', bypassDnd: false, urgency: 'normal' },
			{ severity: 'critical', bypassDnd: false, urgency: 'critical' },
			{ severity: 'info', bypassDnd: true, urgency: 'critical' }
		] as const;
		for (const { urgency, ...given } of cases) expect(centerUrgency(given), JSON.stringify(given)).toBe(urgency);
	});

	it('escapes the body only for a server that reads markup, and never the title', () => {
		const markup = request('a', { title: 'CPU <80%> & "up"', body: "<b>disk</b> & 'var'" });
		const escaped = toCenterNotification(markup, ['body', 'body-markup'], 0, texts);
		expect(escaped.summary).toBe('CPU <80%> & "up"');
		expect(escaped.body).toBe('&lt;b&gt;disk&lt;/b&gt; &amp; &#39;var&#39;');
		expect(toCenterNotification(markup, ['body'], 0, texts).body).toBe("<b>disk</b> & 'var'");
		expect(escapeMarkup('a &amp; b')).toBe('a &amp;amp; b');
	});

	it("leaves the desktop's default sound to a server that plays sounds, and plays Zorvi's own tones itself", () => {
		const cases = [
			{ sound: 'default', silent: false, caps: ['sound'], expected: { sound: 'silent', desktopSound: true } },
			{ sound: 'default', silent: false, caps: [], expected: { sound: 'default', desktopSound: false } },
			{ sound: 'alarm', silent: false, caps: ['sound'], expected: { sound: 'silent', desktopSound: true } },
			{
				sound: 'sci_fi_click',
				silent: false,
				caps: ['sound'],
				expected: { sound: 'sci_fi_click', desktopSound: false }
			},
			{ sound: 'sci_fi_click', silent: true, caps: ['sound'], expected: { sound: 'silent', desktopSound: false } },
			{ sound: 'silent', silent: false, caps: ['sound'], expected: { sound: 'silent', desktopSound: false } }
		];
		for (const { caps, expected, ...given } of cases) {
			expect(centerSound(given, caps), JSON.stringify({ ...given, caps })).toEqual(expected);
		}
	});

	it("opens the channel on a click, offers the asked actions, and heads a title-less one with the channel's name", () => {
		const sent = toCenterNotification(
			request('a', { title: '', actions: ['acknowledge'], severity: 'critical' }),
			[],
			7,
			texts
		);
		expect(sent).toEqual<CenterNotification>({
			summary: 'Channel a',
			body: 'body a',
			urgency: 'critical',
			actions: [
				{ key: 'default', label: 'Open Channel a' },
				{ key: 'acknowledge', label: '[acknowledge]' }
			],
			replacesId: 7,
			sound: 'default',
			desktopSound: false,
			bypassDnd: false
		});
	});
});

describe('desktop alerts', () => {
	let host: FakeHost;
	let popups: PopupRequest[];
	let dropped: (string | null)[];
	let enabled: boolean;
	let navigated: string[];
	let acknowledged: AlertRequest[];
	let alerts: DesktopAlerts;
	let nextId: number;

	const sent = () => host.callsOf('notification_center_show').map((args) => args.notification as CenterNotification);
	const serverWith = (capabilities: string[]) =>
		host.on('notification_center_status', () => ({ available: true, capabilities }));

	beforeEach(async () => {
		host = new FakeHost();
		popups = [];
		dropped = [];
		enabled = true;
		navigated = [];
		acknowledged = [];
		nextId = 0;
		serverWith(['body', 'actions']);
		host.on('notification_center_show', (args) => {
			const { replacesId } = args.notification as CenterNotification;
			return replacesId || ++nextId;
		});
		host.on('notification_center_close', () => null);
		const queue: PopupQueue = {
			start: async () => undefined,
			enqueue: (popup) => popups.push(popup),
			dropChannel: (viewId) => dropped.push(viewId),
			dropAll: () => dropped.push(null)
		};
		alerts = createDesktopAlerts({
			invoke: host.invoke,
			listen: host.listen,
			navigate: (path) => navigated.push(path),
			popups: queue,
			enabled: () => enabled,
			texts,
			actions: { acknowledge: (alert) => acknowledged.push(alert) }
		});
		await alerts.start();
	});

	it("uses Zorvi's popup while the setting is off, without actions the popup does not know", async () => {
		enabled = false;
		alerts.enqueue(request('a', { actions: ['acknowledge'] }));
		await settle();
		expect(popups).toEqual([request('a')]);
		expect(host.calls.filter((call) => call.cmd.startsWith('notification_center'))).toEqual([]);
	});

	it("falls back to Zorvi's popup without a server, and asks again once the server comes", async () => {
		host.on('notification_center_status', () => ({ available: false, capabilities: [] }));
		alerts.enqueue(request('a'));
		await settle();
		alerts.enqueue(request('b'));
		await settle();
		expect(popups.map((popup) => popup.viewId)).toEqual(['a', 'b']);
		expect(host.callsOf('notification_center_status')).toHaveLength(1);

		serverWith([]);
		host.emit('zorvime:notification-center-changed');
		alerts.enqueue(request('c'));
		await settle();
		expect(sent().map((notification) => notification.summary)).toEqual(['title c']);
		expect(popups).toHaveLength(2);
	});

	it("shows a notification the server refuses in Zorvi's popup and asks for the server again", async () => {
		host.on('notification_center_show', () => {
			throw new Error('org.freedesktop.DBus.Error.ServiceUnknown');
		});
		alerts.enqueue(request('a'));
		await settle();
		expect(popups.map((popup) => popup.viewId)).toEqual(['a']);
		alerts.enqueue(request('b'));
		await settle();
		expect(host.callsOf('notification_center_status')).toHaveLength(2);
	});

	it('replaces its newest open notification, and a burst sends only the newest after the one on its way', async () => {
		const first: Deferred<unknown> = deferred();
		host.on('notification_center_show', () => first.promise);
		alerts.enqueue(request('a'));
		await settle();
		alerts.enqueue(request('b'));
		alerts.enqueue(request('c'));
		host.on('notification_center_show', (args) => (args.notification as CenterNotification).replacesId);
		first.resolve(41);
		await settle();
		expect(sent().map(({ summary, replacesId }) => [summary, replacesId])).toEqual([
			['title a', 0],
			['title c', 41]
		]);
		expect(popups).toEqual([]);

		// Closed on the desktop: the next one is a new notification.
		host.emit('zorvime:notification-center-closed', { id: 41, reason: 2 });
		host.on('notification_center_show', () => 42);
		alerts.enqueue(request('d'));
		await settle();
		expect(sent().at(-1)!.replacesId).toBe(0);
	});

	it('opens the channel on a click, hands an offered action to its handler, and ignores other ids and keys', async () => {
		alerts.enqueue(request('a', { actions: ['acknowledge'] }));
		await settle();
		host.emit('zorvime:notification-center-closed', { id: 1, reason: 1 });
		alerts.enqueue(request('b'));
		await settle();

		host.emit('zorvime:notification-center-action', { id: 2, action: 'default' });
		host.emit('zorvime:notification-center-action', { id: 2, action: 'acknowledge' });
		host.emit('zorvime:notification-center-action', { id: 1, action: 'default' });
		host.emit('zorvime:notification-center-action', { id: 99, action: 'default' });
		expect(navigated).toEqual(['/v/b']);
		expect(acknowledged).toEqual([]);

		alerts.enqueue(request('c', { actions: ['acknowledge'] }));
		await settle();
		host.emit('zorvime:notification-center-action', { id: 2, action: 'acknowledge' });
		expect(acknowledged.map((alert) => alert.viewId)).toEqual(['c']);
	});

	it("closes a channel's notifications when it is dropped, and every one on drop all", async () => {
		alerts.enqueue(request('a'));
		await settle();
		host.emit('zorvime:notification-center-closed', { id: 1, reason: 1 });
		// A server that ignores replaces_id leaves more than one open.
		host.on('notification_center_show', () => ++nextId);
		alerts.enqueue(request('a'));
		await settle();
		alerts.enqueue(request('b'));
		await settle();

		alerts.dropChannel('a');
		expect(host.callsOf('notification_center_close')).toEqual([{ id: 2 }]);
		alerts.dropAll();
		expect(host.callsOf('notification_center_close').slice(1)).toEqual([{ id: 2 }, { id: 3 }]);
		expect(dropped).toEqual(['a', null]);
	});
});
