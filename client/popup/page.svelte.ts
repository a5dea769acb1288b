// The popup window's page: it shows one popup at a time, dismisses it by
// itself unless the user is on it, and reports opens and dismissals to the
// host. Its readiness is announced because the host drops events sent
// before a page listens, and the main window must not send popups into
// that void.

import { Windows } from '$contract';
import { invoke, listen, type HostInvoke, type HostListen } from '$core/host';
import { markAfterPaint, markTimeline } from '$core/timeline';
import { reportFailure } from '$i18n';
import { PopupEvents } from './events';
import { readPopupPayload } from './present';
import type { PopupPayload } from '$core/popup-queue';

export const AUTO_DISMISS_MS = 5000;

type Unlisten = () => void;

export interface PopupPageDeps {
	invoke: HostInvoke;
	listen: HostListen;
	/** Calls the handler for every close request of this window. */
	interceptClose(handler: () => void): Promise<Unlisten>;
	setTimeout(callback: () => void, ms: number): unknown;
	clearTimeout(handle: unknown): void;
	reportFailure: typeof reportFailure;
}

// The popup has no place for a failure text: a failed call leaves the card
// on screen and the dismissal is tried again, so failures are only logged.
const NO_TEXT = '';

type FinishCommand = 'windows_open_notification_popup' | 'windows_dismiss_notification_popup';

export class PopupPage {
	/** The payload on display, null before the first one. */
	payload = $state<PopupPayload | null>(null);

	#deps: PopupPageDeps;
	/** An open or dismiss call for the payload on display went out and has not failed. */
	#busy = false;
	#timer: unknown = null;
	#destroyed = false;
	#started = false;
	#unlisteners: Unlisten[] = [];

	constructor(deps: PopupPageDeps) {
		this.#deps = deps;
	}

	start(): void {
		if (this.#started || this.#destroyed) return;
		this.#started = true;
		void this.#registerHandshake();
		this.#deps.interceptClose(this.dismiss).then(
			(unlisten) => this.#keep(unlisten),
			(error: unknown) => this.#deps.reportFailure(error, NO_TEXT, 'Popup page could not intercept closing')
		);
	}

	destroy(): void {
		this.#destroyed = true;
		this.#clearTimer();
		for (const unlisten of this.#unlisteners) unlisten();
		this.#unlisteners = [];
	}

	open = (): void => this.#finish('windows_open_notification_popup');

	dismiss = (): void => this.#finish('windows_dismiss_notification_popup');

	/**
	 * The main window runs the pressed action; the popup goes. When the action
	 * first asks the person (an unknown link or host), the popup opens the main
	 * window, where the question shows.
	 */
	act = (index: number): void => {
		const button = this.payload?.actions?.[index];
		if (!this.payload || this.#busy || !button) return;
		this.#busy = true;
		this.#clearTimer();
		const popupId = this.payload.popupId;
		const handOver = { target: Windows.main, event: PopupEvents.popupAction, payload: { popupId, index } };
		this.#deps.invoke('plugin:event|emit_to', handOver).then(
			() =>
				this.#send(button.confirm ? 'windows_open_notification_popup' : 'windows_dismiss_notification_popup', popupId),
			(error: unknown) => {
				this.#deps.reportFailure(error, NO_TEXT, 'Handing an action to the main window failed');
				this.#release(popupId);
			}
		);
	};

	/** Pointer or keyboard focus entered the card. */
	pause = (): void => this.#clearTimer();

	/** Pointer or keyboard focus left the card: a full display time again. */
	resume = (): void => this.#startTimer();

	#clearTimer(): void {
		if (this.#timer === null) return;
		this.#deps.clearTimeout(this.#timer);
		this.#timer = null;
	}

	#startTimer(): void {
		this.#clearTimer();
		// A popup that waits for the person stays until they answer it.
		if (this.payload && !this.payload.waiting && !this.#busy && !this.#destroyed) {
			this.#timer = this.#deps.setTimeout(this.dismiss, AUTO_DISMISS_MS);
		}
	}

	#show(next: PopupPayload): void {
		this.payload = next;
		this.#busy = false;
		this.#startTimer();
	}

	#announceReady = (): void => {
		// The main window keeps probing until a ready call gets through.
		this.#deps.invoke('windows_notification_popup_ready').catch(() => undefined);
	};

	// After a successful call busy stays set: the host has hidden the window,
	// and only its next payload makes the page act again.
	#finish(cmd: FinishCommand): void {
		if (!this.payload || this.#busy) return;
		this.#busy = true;
		this.#clearTimer();
		this.#send(cmd, this.payload.popupId);
	}

	#send(cmd: FinishCommand, popupId: string): void {
		this.#deps.invoke(cmd, { popupId }).catch((error: unknown) => {
			this.#deps.reportFailure(error, NO_TEXT, `${cmd} failed`);
			this.#release(popupId);
		});
	}

	/** A failed call leaves the popup on screen, to be dismissed again later. */
	#release(popupId: string): void {
		if (this.payload?.popupId !== popupId) return;
		this.#busy = false;
		this.#startTimer();
	}

	#keep(unlisten: Unlisten): void {
		if (this.#destroyed) unlisten();
		else this.#unlisteners.push(unlisten);
	}

	async #registerHandshake(): Promise<void> {
		const registered: Unlisten[] = [];
		try {
			registered.push(
				await this.#deps.listen(PopupEvents.popup, (value) => {
					markTimeline('popup event received');
					const next = readPopupPayload(value);
					if (next) this.#show(next);
					if (next) markAfterPaint('card painted');
				})
			);
			registered.push(await this.#deps.listen(PopupEvents.probe, this.#announceReady));
		} catch (error) {
			for (const unlisten of registered) unlisten();
			this.#deps.reportFailure(error, NO_TEXT, 'Popup page could not listen to the host');
			return;
		}
		for (const unlisten of registered) this.#keep(unlisten);
		if (!this.#destroyed) this.#announceReady();
	}
}

/** The page as the popup window runs it: the host bridge and the window's timers. */
export function createHostPopupPage(): PopupPage {
	return new PopupPage({
		invoke,
		listen,
		interceptClose: (handler) => listen(PopupEvents.closeRequested, handler),
		setTimeout: (callback, ms) => window.setTimeout(callback, ms),
		clearTimeout: (handle) => window.clearTimeout(handle as number),
		reportFailure
	});
}
