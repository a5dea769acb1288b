// One notification's whole road through the real client modules: the user
// subscribes by short code, the service pushes a notification over the live
// connection, the runtime stores and announces it and the popup queue asks
// the host to show it; a click on the popup opens the channel.

import { expect, it } from 'vitest';
import type { PopupPayload } from '$core/popup-queue';
import { computeViewId } from './identity';
import { createRuntimeHarness } from './runtime.fixture';
import type { PressedAction } from './actions';
import { code, FakeSocket, settle } from './test-support';

it('subscribe, notify, store, announce, popup and open', async () => {
	const h = createRuntimeHarness();
	const channel = code('c');
	const viewId = await computeViewId(channel);
	h.service.shortCodes.set('123-456-789', {
		channel_code: channel.toUpperCase(),
		channel_title: ' Deploys ',
		channel_icon: 'bolt',
		channel_accent: 'Teal'
	});
	h.service.publish(channel, 1, h.clock.nowMs - 60_000, 'history');
	await h.ready();

	const summary = await h.runtime.channels.subscribe(' 123-456-789 ');
	await settle();
	expect(summary).toMatchObject({
		viewId,
		channelCode: channel,
		title: 'Deploys',
		style: { icon: 'bolt', accent: 'teal' }
	});
	expect(h.store.channels).toEqual([channel]);
	expect(FakeSocket.latest().sent).toEqual([{ type: 'subscribe', channelCodes: [channel] }]);
	// The service's recent history came in by catch-up, older than the subscription and so read.
	expect((await h.runtime.history.page(viewId)).items.map((i) => [i.id, i.readAtMs !== null])).toEqual([
		['history-0', true]
	]);

	const global = await h.runtime.settings.getGlobal();
	await h.runtime.settings.setGlobal({
		...global,
		channelDefaults: { ...global.channelDefaults, notificationSound: 'alarm', allowUrgentAlerts: true }
	});
	await h.runtime.settings.setChannel(viewId, {
		...(await h.runtime.settings.getChannel(viewId)),
		allowUrgentAlerts: true,
		titleTemplate: '{{title}} ({{env | upper}})'
	});
	h.events.length = 0;

	FakeSocket.latest().serverSend({
		type: 'notify',
		channelCode: channel,
		notification: {
			notification_id: 'deploy-42',
			created_at_ms: h.clock.nowMs + 5,
			data: { title: 'Deploy finished', body: 'All green', env: 'prod' },
			controls: { severity: 'error', level: 4, ring: 'force' },
			attachments: [{ url: 'https://files.example.test/log.txt', size: '120' }]
		}
	});
	await settle();

	const stored = await h.runtime.history.page(viewId);
	expect(stored.items[0]).toEqual({
		id: 'deploy-42',
		channelViewId: viewId,
		sentAtMs: h.clock.nowMs + 5,
		receivedAtMs: h.clock.nowMs + 5,
		data: { title: 'Deploy finished', body: 'All green', env: 'prod' },
		controls: { severity: 'critical', ring: 'force', level: 4 },
		attachments: [
			{
				id: 'attachment-1',
				type: 'file',
				url: 'https://files.example.test/log.txt',
				name: 'log.txt',
				mime: '',
				size: 120
			}
		],
		readAtMs: null,
		deletedAtMs: null
	});
	expect(h.events).toEqual([{ type: 'notification', notification: stored.items[0] }]);

	const shows = h.host.callsOf('windows_show_notification_popup');
	expect(shows).toHaveLength(1);
	const payload = shows[0]!.payload as PopupPayload;
	expect(payload).toEqual({
		popupId: expect.stringMatching(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/),
		viewId,
		title: 'Deploy finished (PROD)',
		body: 'All green',
		channelTitle: 'Deploys',
		icon: 'bolt',
		accent: 'teal',
		sentAtMs: h.clock.nowMs + 5,
		severity: 'critical',
		silent: false,
		level: 4,
		sound: 'alarm',
		bypassDnd: true,
		actions: [],
		waiting: false,
		notificationId: null
	});

	h.host.emit('zorvime:windows-popup-open', { popupId: payload.popupId });
	await settle();
	expect(h.navigated).toEqual([`/v/${viewId}`]);
	expect(h.logs).toEqual([]);
});

it('a Markdown notification with actions: words in the popup, buttons whose presses the main window runs', async () => {
	const h = createRuntimeHarness();
	const channel = code('d');
	const viewId = await computeViewId(channel);
	h.service.shortCodes.set('987-654-321', { channel_code: channel, channel_title: 'Ops' });
	await h.ready();
	await h.runtime.channels.subscribe('987-654-321');
	await h.runtime.actions.confirmHost(viewId, 'ops.example:8443');
	const pressed: PressedAction[] = [];
	h.runtime.actions.followPopupActions((action) => pressed.push(action));
	h.host.on('notifications_send_action', () => ({ status: 204 }));

	const actions = [
		{ kind: 'view', label: 'Runbook', url: 'https://wiki.example/rb' },
		{ kind: 'http', label: 'Restart', url: 'https://ops.example:8443/restart', headers: { 'X-Token': 't' } },
		{ kind: 'http', label: 'Page', url: 'https://pager.example/page', method: 'put', body: 'now' },
		{ kind: 'view', label: 'Fourth', url: 'https://wiki.example/4' }
	];
	FakeSocket.latest().serverSend({
		type: 'notify',
		channelCode: channel,
		notification: {
			notification_id: 'md-1',
			created_at_ms: h.clock.nowMs,
			data: { title: 'Disk', body: '# Disk **full**\n\n- db-1 `91%`', markdown: true, actions }
		}
	});
	await settle();

	const payload = h.host.callsOf('windows_show_notification_popup')[0]!.payload as PopupPayload;
	expect(payload.body).toBe('Disk full\ndb-1 91%');
	expect(payload.actions).toEqual([
		{ label: 'Runbook', kind: 'view', confirm: true },
		{ label: 'Restart', kind: 'http', confirm: false },
		{ label: 'Page', kind: 'http', confirm: true }
	]);

	// A press names its button by place; another popup's or one out of range does nothing.
	h.host.emit('zorvime:windows-popup-action', { popupId: 'another', index: 1 });
	h.host.emit('zorvime:windows-popup-action', { popupId: payload.popupId, index: 3 });
	h.host.emit('zorvime:windows-popup-action', { popupId: payload.popupId, index: 1 });
	expect(pressed).toEqual([
		{
			viewId,
			notificationId: 'md-1',
			index: 1,
			action: {
				kind: 'http',
				label: 'Restart',
				url: 'https://ops.example:8443/restart',
				method: 'POST',
				headers: { 'X-Token': 't' },
				body: ''
			}
		}
	]);
	expect(await h.runtime.actions.send(pressed[0]!.action as Extract<PressedAction['action'], { kind: 'http' }>)).toBe(
		204
	);
	expect(h.host.callsOf('notifications_send_action')).toEqual([
		{ url: 'https://ops.example:8443/restart', method: 'POST', headers: { 'X-Token': 't' }, body: '' }
	]);

	// Revoked in the channel's sheet: the next popup asks again.
	await h.runtime.actions.revokeHost(viewId, 'ops.example:8443');
	expect(await h.runtime.actions.confirmedHosts(viewId)).toEqual([]);
	expect(h.logs).toEqual([]);
});
