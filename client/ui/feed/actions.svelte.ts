// Runs notifications' action buttons for the main window, pressed on a card
// or in the popup: a "view" action opens its address through the link rules
// (asking first for a domain not trusted yet), an "http" action sends its
// request once the person let the channel reach that host, and shows how it
// went. One runner serves every card, so a press in the popup shows its
// progress and result on the card too.

import { SvelteMap } from 'svelte/reactivity';
import type { ActionService, PressedAction } from '$core/actions';
import type { ClientRuntime } from '$core/runtime';
import { reportFailure, type MessageKey } from '$i18n';
import { actionHost, type HttpAction, type NotificationAction } from '$rules/actions';

export const ACTION_RUNNER_CONTEXT_KEY = 'zorvi-action-runner';

export type ActionStatus =
	| { state: 'sending' }
	| { state: 'done' }
	| { state: 'failed'; message: MessageKey; values?: Record<string, string | number> };

export type ActionConfirmation =
	{ kind: 'link'; url: string; host: string } | { kind: 'host'; url: string; host: string };

/** The person's answer: no, yes this once (links only), yes and remember. */
export type ConfirmationAnswer = 'cancel' | 'once' | 'remember';

export type ActionRuntime = {
	platform: Pick<ClientRuntime['platform'], 'isLinkTrusted' | 'rememberTrustedLink' | 'openExternal'>;
	actions: Pick<ActionService, 'send' | 'isHostConfirmed' | 'confirmHost'>;
};

/** How a finished request reads: any 2xx is done; a redirect left unfollowed led elsewhere. */
export function requestOutcome(status: number): ActionStatus {
	if (status >= 200 && status <= 299) return { state: 'done' };
	if (status >= 300 && status <= 399) return { state: 'failed', message: 'notification.actionRedirected' };
	return { state: 'failed', message: 'notification.actionHttpError', values: { status } };
}

const hostName = (url: string) => new URL(url).hostname.replace(/^www\./i, '');

export class ActionRunner {
	/** By notification id and the action's place among its actions. */
	readonly statuses = new SvelteMap<string, ActionStatus>();
	confirmation = $state<ActionConfirmation | null>(null);

	#runtime: ActionRuntime;
	#answer: ((answer: ConfirmationAnswer) => void) | null = null;

	constructor(runtime: ActionRuntime) {
		this.#runtime = runtime;
	}

	status(notificationId: string, index: number): ActionStatus | undefined {
		return this.statuses.get(`${notificationId}:${index}`);
	}

	/** Answers the open question; a newer question cancels an older one first. */
	answer(answer: ConfirmationAnswer): void {
		const settle = this.#answer;
		this.#answer = null;
		this.confirmation = null;
		settle?.(answer);
	}

	runPressed = (pressed: PressedAction): Promise<void> =>
		this.run(pressed.viewId, pressed.notificationId, pressed.index, pressed.action);

	async run(viewId: string, notificationId: string, index: number, action: NotificationAction): Promise<void> {
		if (action.kind === 'view') await this.#view(action.url);
		else await this.#http(viewId, `${notificationId}:${index}`, action);
	}

	#ask(question: ActionConfirmation): Promise<ConfirmationAnswer> {
		this.answer('cancel');
		this.confirmation = question;
		return new Promise((resolve) => (this.#answer = resolve));
	}

	async #view(url: string): Promise<void> {
		const { platform } = this.#runtime;
		if (!platform.isLinkTrusted(url)) {
			const answer = await this.#ask({ kind: 'link', url, host: hostName(url) });
			if (answer === 'cancel') return;
			if (answer === 'remember') platform.rememberTrustedLink(url);
		}
		try {
			await platform.openExternal(url);
		} catch (error) {
			reportFailure(error, 'link.previewUnavailable', 'Opening an action link failed');
		}
	}

	async #http(viewId: string, key: string, action: HttpAction): Promise<void> {
		if (this.statuses.get(key)?.state === 'sending') return;
		const { actions } = this.#runtime;
		const host = actionHost(action);
		try {
			if (!(await actions.isHostConfirmed(viewId, host))) {
				if ((await this.#ask({ kind: 'host', url: action.url, host })) === 'cancel') return;
				await actions.confirmHost(viewId, host);
			}
		} catch (error) {
			reportFailure(error, 'notification.actionFailed', 'Confirming an action host failed');
			return;
		}
		this.statuses.set(key, { state: 'sending' });
		let outcome: ActionStatus;
		try {
			outcome = requestOutcome(await actions.send(action));
		} catch (error) {
			reportFailure(error, 'notification.actionFailed', 'An action request failed');
			outcome = { state: 'failed', message: 'notification.actionUnreachable', values: { host: hostName(action.url) } };
		}
		this.statuses.set(key, outcome);
	}
}
