// The desktop's own notification center as an alternative to Zorvi's popup.
// With the person's setting on and a notification server on the bus, each
// popup the runtime raises goes to the server instead; without a server, or
// when it fails, the popup queue shows it as always.
//
// Like the popup queue, the newest wins: a notification takes the place of
// the one Zorvi has open in the center (the server's replaces_id), so a
// burst leaves one entry, the newest. One show is on its way at a time and at
// most one waits. The server's answers (a click, an action, a closed
// notification) come back as host events.

import {
	Events,
	Sounds,
	type CenterActionInvoked,
	type CenterClosed,
	type CenterNotification,
	type CenterStatus,
	type CenterUrgency
} from '$contract';
import { listenAll, type HostInvoke, type HostListen } from '$core/host';
import type { PopupQueue, PopupRequest } from '$core/popup-queue';
import type { MessageKey } from '$i18n';
import { isRecord } from '$rules/text';

/** Actions a notification may carry besides the click on it, with their label's catalog key. */
export const CENTER_ACTION_LABELS = {
	acknowledge: 'center.actionAcknowledge'
} as const satisfies Record<string, MessageKey>;

export type CenterActionKey = keyof typeof CENTER_ACTION_LABELS;

/** The server's name for the click on the notification itself. */
export const DEFAULT_ACTION = 'default';

/** A popup request, and the actions it offers beyond opening its channel. */
export type AlertRequest = PopupRequest & { actions?: readonly CenterActionKey[] };

/** What a notification's action does; the click on it opens its channel. */
export type CenterActionHandlers = Partial<Record<CenterActionKey, (request: AlertRequest) => void>>;

/** The capability that makes a server read a notification's body as markup. */
export const BODY_MARKUP = 'body-markup';
/** The capability of a server that plays sounds named by the desktop's sound theme. */
export const SERVER_SOUND = 'sound';

/** Open notifications remembered for their clicks; the server closes older ones long before. */
export const OPEN_LIMIT = 64;

const MARKUP_ENTITIES: Record<string, string> = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

/** Text shown literally by a server that reads markup. */
export function escapeMarkup(text: string): string {
	return text.replace(/[&<>"']/g, (char) => MARKUP_ENTITIES[char]!);
}

/** A critical notification, and one allowed through do-not-disturb, is critical to the desktop too. */
export function centerUrgency(request: Pick<PopupRequest, 'severity' | 'bypassDnd'>): CenterUrgency {
	return request.severity === 'critical' || request.bypassDnd ? 'critical' : 'normal';
}

/**
 * Who plays which sound: Zorvi plays its own tones; the desktop plays its
 * default sound itself when Zorvi's is the default and the server can.
 */
export function centerSound(
	request: Pick<PopupRequest, 'sound' | 'silent'>,
	capabilities: readonly string[]
): { sound: string; desktopSound: boolean } {
	const quiet = { sound: Sounds.silent, desktopSound: false };
	if (request.silent || request.sound === Sounds.silent) return quiet;
	const tone = (Sounds.files as readonly string[]).includes(request.sound);
	if (!tone && capabilities.includes(SERVER_SOUND)) return { ...quiet, desktopSound: true };
	return { sound: request.sound, desktopSound: false };
}

export interface CenterTexts {
	/** The label of a click on the notification: it opens `channel`. */
	open(channel: string): string;
	action(key: CenterActionKey): string;
}

/** The notification the server is asked to show for `request`. */
export function toCenterNotification(
	request: AlertRequest,
	capabilities: readonly string[],
	replacesId: number,
	texts: CenterTexts
): CenterNotification {
	const { body } = request;
	return {
		// Without a title the channel's name heads the notification, as it heads the popup.
		summary: request.title || request.channelTitle,
		body: capabilities.includes(BODY_MARKUP) ? escapeMarkup(body) : body,
		urgency: centerUrgency(request),
		actions: [
			{ key: DEFAULT_ACTION, label: texts.open(request.channelTitle) },
			...(request.actions ?? []).map((key) => ({ key, label: texts.action(key) }))
		],
		replacesId,
		...centerSound(request, capabilities),
		bypassDnd: request.bypassDnd
	};
}

export interface DesktopAlertsDeps {
	invoke: HostInvoke;
	listen: HostListen;
	navigate: (path: string) => void;
	popups: PopupQueue;
	/** The person's setting, read at each notification. */
	enabled: () => boolean;
	texts: CenterTexts;
	actions?: CenterActionHandlers;
	log?: (message: string, error: unknown) => void;
}

/** The popup queue's operations, each notification going to the center where it can. */
export type DesktopAlerts = Omit<PopupQueue, 'enqueue'> & {
	enqueue(request: AlertRequest): void;
};

/** Asks the host; any answer but a server's means there is none. */
export async function askCenterStatus(invoke: HostInvoke): Promise<CenterStatus> {
	const answer = await invoke('notification_center_status').catch(() => null);
	if (!isRecord(answer) || answer.available !== true || !Array.isArray(answer.capabilities)) {
		return { available: false, capabilities: [] };
	}
	return { available: true, capabilities: answer.capabilities.filter((name) => typeof name === 'string') };
}

function withoutActions(request: AlertRequest): PopupRequest {
	const { actions: _actions, ...popup } = request;
	return popup;
}

export function createDesktopAlerts(deps: DesktopAlertsDeps): DesktopAlerts {
	/** Whether a server is there and what it can do: asked once, and again once it changed or failed. */
	let status: Promise<CenterStatus> | null = null;
	/** The server's ids of Zorvi's notifications still open there, oldest first. */
	const open = new Map<number, AlertRequest>();
	/** The newest of them: the next one takes its place. */
	let newest: number | null = null;
	let waiting: AlertRequest | null = null;
	let showing = false;
	let listening = false;

	function readStatus(): Promise<CenterStatus> {
		status ??= askCenterStatus(deps.invoke);
		return status;
	}

	function forget(id: number): void {
		open.delete(id);
		if (newest === id) newest = null;
	}

	async function show(request: AlertRequest): Promise<void> {
		const { available, capabilities } = await readStatus();
		if (!available) return deps.popups.enqueue(withoutActions(request));
		const notification = toCenterNotification(request, capabilities, newest ?? 0, deps.texts);
		try {
			const id = await deps.invoke('notification_center_show', { notification });
			if (typeof id !== 'number') throw new Error('The notification center gave no id');
			open.delete(id);
			open.set(id, request);
			newest = id;
			if (open.size > OPEN_LIMIT) open.delete(open.keys().next().value!);
		} catch (error) {
			// The server may have gone: ask again next time, and show this one in Zorvi's popup.
			deps.log?.('The notification center did not take a notification', error);
			status = null;
			deps.popups.enqueue(withoutActions(request));
		}
	}

	async function pump(): Promise<void> {
		if (showing) return;
		showing = true;
		while (waiting) {
			const request = waiting;
			waiting = null;
			await show(request);
		}
		showing = false;
	}

	function closeWhere(keep: (request: AlertRequest) => boolean): void {
		for (const [id, request] of open) {
			if (keep(request)) continue;
			deps.invoke('notification_center_close', { id }).catch(() => undefined);
		}
	}

	function onAction(payload: unknown): void {
		if (!isRecord(payload) || typeof payload.id !== 'number' || typeof payload.action !== 'string') return;
		const { id, action } = payload as unknown as CenterActionInvoked;
		const request = open.get(id);
		if (!request) return;
		if (action === DEFAULT_ACTION) {
			deps.navigate(`/v/${request.viewId}`);
			return;
		}
		if (!(request.actions ?? []).some((key) => key === action)) return;
		deps.actions?.[action as CenterActionKey]?.(request);
	}

	function onClosed(payload: unknown): void {
		if (isRecord(payload) && typeof payload.id === 'number') forget((payload as unknown as CenterClosed).id);
	}

	function onChanged(): void {
		// Ids of a server that went away mean nothing to the next one.
		status = null;
		open.clear();
		newest = null;
	}

	return {
		async start() {
			await deps.popups.start();
			if (listening) return;
			listening = true;
			try {
				await listenAll(deps.listen, [
					[Events.centerAction, onAction],
					[Events.centerClosed, onClosed],
					[Events.centerChanged, onChanged]
				]);
			} catch (error) {
				listening = false;
				throw error;
			}
		},
		enqueue(request) {
			if (!deps.enabled()) {
				deps.popups.enqueue(withoutActions(request));
				return;
			}
			waiting = request;
			void pump();
		},
		dropChannel(viewId) {
			deps.popups.dropChannel(viewId);
			if (waiting?.viewId === viewId) waiting = null;
			closeWhere((request) => request.viewId !== viewId);
		},
		dropAll() {
			deps.popups.dropAll();
			waiting = null;
			closeWhere(() => false);
		}
	};
}
