// The road of one live notification: into the history; to the popup queue
// when the channel's rules say so, as soon as the history has decided what it
// stores; to the pages once stored. Every wait is followed by a fresh look at
// the channel, since an unsubscribe or a change of the page on screen can
// happen meanwhile.

import type { AlertRequest, DesktopAlerts } from '$core/notification-center';
import { readActions, type NotificationAction } from '$rules/actions';
import { keepsAlerting, type ChannelSettings } from '$rules/channel-settings';
import { normalizeChannelCode } from '$rules/channel-code';
import { decideDelivery, effectiveSound, isUrgent } from '$rules/delivery';
import { bodyWords } from '$rules/markdown';
import { renderBody, renderTitle } from '$rules/templates';
import { toNotificationItem, type ChannelDirectory, type NotificationRecord } from './history';
import type { NotificationList } from './history-store';
import type { RealtimeNotification } from './realtime';
import type { RuntimeEvent } from './runtime-events';
import { severityClass } from './service-data';
import type { WaitingAlerts } from './waiting-alerts';

export interface PipelineDeps {
	now: () => number;
	randomUUID: () => string;
	list: NotificationList;
	directory: ChannelDirectory;
	/** Subscribed and not being removed. */
	isPresent(code: string): boolean;
	/** The channel is on screen in an active window. */
	isViewing(code: string): boolean;
	viewIdForCode(code: string): Promise<string>;
	channelSettings(code: string): ChannelSettings;
	channelDefaults(): ChannelSettings;
	popups: Pick<DesktopAlerts, 'enqueue'> | null;
	/** Whether pressing the action first asks the person (an unknown link or host). */
	actionNeedsConfirmation(code: string, action: NotificationAction): boolean;
	/** Where a popup that waits for the person is kept until answered. */
	waiting: Pick<WaitingAlerts, 'add'> | null;
	emit(event: RuntimeEvent): void;
}

export type Pipeline = (incoming: RealtimeNotification) => Promise<void>;

export function createPipeline(deps: PipelineDeps): Pipeline {
	const { list, directory, isPresent, isViewing } = deps;

	return async function runPipeline(incoming) {
		const code = normalizeChannelCode(incoming.channelCode);
		if (!isPresent(code)) return;
		const id = incoming.notificationId ?? deps.randomUUID();
		// The channel list and the view id do not depend on the stored record:
		// they are read while the history writes, so the popup waits for the
		// longer of the two rather than for both in turn.
		const directoryLoaded = directory.load();
		const viewIdFound = deps.viewIdForCode(code);
		// Either may fail; the pipeline then fails where it awaits them.
		directoryLoaded.catch(() => undefined);
		viewIdFound.catch(() => undefined);
		// One that arrives while its channel is on screen is stored read, in
		// the same write, and so is the rest of the channel.
		const write = list.mergeOne(
			{
				id,
				received_at_ms: incoming.createdAtMs,
				channel: code,
				data: incoming.data,
				controls: incoming.controls,
				attachments: incoming.attachments,
				read_at_ms: null,
				deleted_at_ms: null
			},
			() => (isViewing(code) ? deps.now() : null)
		);
		const markRead = async (found: NotificationRecord): Promise<NotificationRecord> => {
			const at = deps.now();
			await list.markChannelRead(code, at);
			return { ...found, read_at_ms: at };
		};
		try {
			// What the history holds decides before the write commits: a
			// notification deleted earlier stays deleted, and a popup need not
			// wait for the disk. It is announced once stored.
			let record = await write.known;
			if (!record || record.deleted_at_ms !== null) return;

			await directoryLoaded;
			if (!isPresent(code)) return;
			const viewing = isViewing(code);
			if (viewing && record.read_at_ms === null) record = await markRead(record);

			const viewId = await viewIdFound;
			if (!viewing && isPresent(code) && !isViewing(code)) raisePopup(code, incoming, record, viewId);
			await write.stored;
			deps.emit({ type: 'notification', notification: toNotificationItem(record, viewId, deps.now()) });
		} finally {
			await write.stored;
		}
	};

	function raisePopup(code: string, incoming: RealtimeNotification, record: NotificationRecord, viewId: string) {
		const defaults = deps.channelDefaults();
		const channel = deps.channelSettings(code);
		const title = renderTitle(incoming, channel.titleTemplate);
		const body = renderBody(incoming, channel.bodyTemplate);
		const decision = decideDelivery(
			{ ...defaults, allowUrgentAlerts: false },
			{ ...channel, allowUrgentAlerts: false, alwaysUrgent: false },
			{ title, body, data: incoming.data, controls: incoming.controls },
			deps.now()
		);
		if (!decision.show) return;
		const style = directory.shownStyle(code);
		const { severity, level } = incoming.controls;
		const actions = readActions(incoming.data);
		const severityName = severity === undefined ? 'info' : severityClass(severity);
		const waits = deps.waiting !== null && keepsAlerting(channel, severityName);
		const popup = {
			viewId,
			title,
			body: bodyWords(body, incoming.data),
			channelTitle: directory.shownTitle(code) ?? code,
			icon: style?.icon ?? null,
			accent: style?.accent ?? null,
			sentAtMs: record.received_at_ms || deps.now(),
			severity: severityName,
			silent: decision.silent,
			level: level ?? null,
			sound: effectiveSound(defaults, channel),
			bypassDnd: isUrgent(defaults, channel, incoming.controls),
			actions: actions.map((action) => ({
				label: action.label,
				kind: action.kind,
				confirm: deps.actionNeedsConfirmation(code, action)
			})),
			waiting: waits,
			notificationId: waits ? record.id : null
		};
		// In the desktop's notification center, a waiting alert can be acknowledged where it is shown.
		const alert: AlertRequest = waits ? { ...popup, centerActions: ['acknowledge'] } : popup;
		// Waiting starts with the first sound, whether or not do-not-disturb
		// lets the popup on screen now: the repeats ask again each time.
		if (waits) {
			deps.waiting?.add({
				notificationId: record.id,
				channelCode: code,
				viewId,
				popup,
				repeatMinutes: channel.keepAlertingRepeatMinutes
			});
		}
		deps.popups?.enqueue(alert, { notificationId: record.id, actions });
	}
}
