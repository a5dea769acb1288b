// The runtime's part of notifications' action buttons: the hosts a person let
// each channel's "http" actions reach, the request itself (sent by the host
// program, so it carries none of the web view's cookies and meets no
// cross-origin rule), and the actions pressed in the popup window, which the
// main window's pages run.

import { actionHost, type HttpAction, type NotificationAction } from '$rules/actions';
import { ChannelKeys, readJson, tryRemoveItem, tryWriteItem, type KeyValueStorage } from '$storage';
import type { HostInvoke } from './host';
import { createEmitter, type Unsubscribe } from './observable';

/** Hosts kept per channel at most; the oldest confirmation goes first. */
export const ACTION_HOST_LIMIT = 50;

/** An action pressed in the popup, for the main window to run. */
export interface PressedAction {
	viewId: string;
	notificationId: string;
	index: number;
	action: NotificationAction;
}

export interface ActionService {
	/** Sends the action's request; the final HTTP status, whatever it is. */
	send(action: HttpAction): Promise<number>;
	confirmedHosts(viewId: string): Promise<string[]>;
	isHostConfirmed(viewId: string, host: string): Promise<boolean>;
	confirmHost(viewId: string, host: string): Promise<void>;
	revokeHost(viewId: string, host: string): Promise<void>;
	followPopupActions(listener: (pressed: PressedAction) => void): Unsubscribe;
}

export interface ActionDeps {
	invoke: HostInvoke;
	storage: KeyValueStorage | null;
	codeForViewId(viewId: string): Promise<string>;
	log(message: string, error: unknown): void;
}

export interface ActionModule {
	service: ActionService;
	/** Whether the channel's person confirmed the host, without waiting. */
	isHostConfirmedForCode(code: string, host: string): boolean;
	/** The popup queue's report of a pressed action. */
	popupPressed(pressed: PressedAction): void;
}

function readHosts(storage: KeyValueStorage | null, code: string): string[] {
	const stored = readJson(storage, ChannelKeys.actionHosts(code));
	return Array.isArray(stored) ? stored.filter((host): host is string => typeof host === 'string') : [];
}

function writeHosts(storage: KeyValueStorage | null, code: string, hosts: string[]): void {
	if (hosts.length === 0) tryRemoveItem(storage, ChannelKeys.actionHosts(code));
	else tryWriteItem(storage, ChannelKeys.actionHosts(code), JSON.stringify(hosts.slice(-ACTION_HOST_LIMIT)));
}

function statusOf(answer: unknown): number {
	const status = typeof answer === 'object' && answer !== null ? (answer as { status?: unknown }).status : undefined;
	if (typeof status !== 'number' || !Number.isInteger(status)) throw new Error('The host gave no status');
	return status;
}

export function createActions(deps: ActionDeps): ActionModule {
	const { storage } = deps;
	const pressed = createEmitter<PressedAction>((error) => deps.log('Running a popup action failed', error));

	const service: ActionService = {
		async send(action) {
			const answer = await deps.invoke('notifications_send_action', {
				url: action.url,
				method: action.method,
				headers: action.headers,
				body: action.body
			});
			return statusOf(answer);
		},
		async confirmedHosts(viewId) {
			return readHosts(storage, await deps.codeForViewId(viewId));
		},
		async isHostConfirmed(viewId, host) {
			return readHosts(storage, await deps.codeForViewId(viewId)).includes(host);
		},
		async confirmHost(viewId, host) {
			const code = await deps.codeForViewId(viewId);
			const hosts = readHosts(storage, code);
			if (!hosts.includes(host)) writeHosts(storage, code, [...hosts, host]);
		},
		async revokeHost(viewId, host) {
			const code = await deps.codeForViewId(viewId);
			writeHosts(
				storage,
				code,
				readHosts(storage, code).filter((known) => known !== host)
			);
		},
		followPopupActions: (listener) => pressed.subscribe(listener)
	};

	return {
		service,
		isHostConfirmedForCode: (code, host) => readHosts(storage, code).includes(host),
		popupPressed: (action) => pressed.emit(action)
	};
}

/** Whether pressing the action first asks the person: an unknown link or host. */
export function actionNeedsConfirmation(
	action: NotificationAction,
	isLinkTrusted: (url: string) => boolean,
	isHostConfirmed: (host: string) => boolean
): boolean {
	return action.kind === 'view' ? !isLinkTrusted(action.url) : !isHostConfirmed(actionHost(action));
}
