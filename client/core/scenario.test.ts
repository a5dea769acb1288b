// One notification's whole road through the real client modules: the user
// subscribes by short code, the service pushes a notification over the live
// connection, the runtime stores and announces it and the popup queue asks
// the host to show it; a click on the popup opens the channel.

import { expect, it } from 'vitest';
import type { PopupPayload } from '$core/popup-queue';
import { computeViewId } from './identity';
import { createRuntimeHarness } from './runtime.fixture';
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
		waiting: false,
		notificationId: null
	});

	h.host.emit('zorvime:windows-popup-open', { popupId: payload.popupId });
	await settle();
	expect(h.navigated).toEqual([`/v/${viewId}`]);
	expect(h.logs).toEqual([]);
});
