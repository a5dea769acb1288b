// The popup window's page: it shows one popup at a time, dismisses it by
// itself unless the user is on it, and reports opens and dismissals to the
// host. Its readiness is announced because the host drops events sent
// before a page listens, and the main window must not send popups into
// that void.

import { writable, type Readable } from 'svelte/store';
import { invoke, listen, type HostInvoke, type HostListen } from '$core/host';
import { readPopupPayload } from './present';
import type { PopupPayload } from './queue';

export const AUTO_DISMISS_MS = 5000;

export const POPUP_EVENT = 'zorvime:windows-popup';
export const PROBE_EVENT = 'zorvime:windows-popup-probe';
/**
 * Sent by the host to a window whose close request it refused (it hides the
 * window itself); the page only adds its own meaning to the request.
 */
export const CLOSE_REQUESTED_EVENT = 'zorvime:window-close-requested';

type Unlisten = () => void;

export interface PopupPageDeps {
	invoke: HostInvoke;
	listen: HostListen;
	/** Calls the handler for every close request of this window. */
	interceptClose(handler: () => void): Promise<Unlisten>;
	setTimeout(callback: () => void, ms: number): unknown;
	clearTimeout(handle: unknown): void;
	reportError(message: string, error: unknown): void;
}

export interface PopupPage {
	/** The payload on display, null before the first one. */
	readonly payload: Readable<PopupPayload | null>;
	start(): void;
	destroy(): void;
	open(): void;
	dismiss(): void;
	/** Pointer or keyboard focus entered the card. */
	pause(): void;
	/** Pointer or keyboard focus left the card: a full display time again. */
	resume(): void;
}

export function createPopupPage(deps: PopupPageDeps): PopupPage {
	const payloadStore = writable<PopupPayload | null>(null);
	let payload: PopupPayload | null = null;
	let busy = false;
	let timer: unknown = null;
	let destroyed = false;
	let started = false;
	let unlisteners: Unlisten[] = [];

	function clearTimer(): void {
		if (timer === null) return;
		deps.clearTimeout(timer);
		timer = null;
	}

	function startTimer(): void {
		clearTimer();
		if (payload && !busy && !destroyed) timer = deps.setTimeout(dismiss, AUTO_DISMISS_MS);
	}

	function show(next: PopupPayload): void {
		payload = next;
		busy = false;
		payloadStore.set(next);
		startTimer();
	}

	function announceReady(): void {
		// The main window keeps probing until a ready call gets through.
		deps.invoke('windows_notification_popup_ready').catch(() => undefined);
	}

	// After a successful call busy stays set: the host has hidden the window,
	// and only its next payload makes the page act again.
	function finish(cmd: string): void {
		if (!payload || busy) return;
		busy = true;
		clearTimer();
		const popupId = payload.popupId;
		deps.invoke(cmd, { popupId }).catch((error: unknown) => {
			deps.reportError(`${cmd} failed`, error);
			if (payload?.popupId !== popupId) return;
			busy = false;
			startTimer();
		});
	}

	function dismiss(): void {
		finish('windows_dismiss_notification_popup');
	}

	function keep(unlisten: Unlisten): void {
		if (destroyed) unlisten();
		else unlisteners.push(unlisten);
	}

	async function registerHandshake(): Promise<void> {
		const registered: Unlisten[] = [];
		try {
			registered.push(
				await deps.listen(POPUP_EVENT, (value) => {
					const next = readPopupPayload(value);
					if (next) show(next);
				})
			);
			registered.push(await deps.listen(PROBE_EVENT, announceReady));
		} catch (error) {
			for (const unlisten of registered) unlisten();
			deps.reportError('Popup page could not listen to the host', error);
			return;
		}
		for (const unlisten of registered) keep(unlisten);
		if (!destroyed) announceReady();
	}

	return {
		payload: { subscribe: payloadStore.subscribe },
		start() {
			if (started || destroyed) return;
			started = true;
			void registerHandshake();
			deps
				.interceptClose(dismiss)
				.then(keep, (error: unknown) => deps.reportError('Popup page could not intercept closing', error));
		},
		destroy() {
			destroyed = true;
			clearTimer();
			for (const unlisten of unlisteners) unlisten();
			unlisteners = [];
		},
		open() {
			finish('windows_open_notification_popup');
		},
		dismiss,
		pause: clearTimer,
		resume: startTimer
	};
}

/** The page as the popup window runs it: the host bridge and the window's timers. */
export function createHostPopupPage(): PopupPage {
	return createPopupPage({
		invoke,
		listen,
		interceptClose: (handler) => listen(CLOSE_REQUESTED_EVENT, handler),
		setTimeout: (callback, ms) => window.setTimeout(callback, ms),
		clearTimeout: (handle) => window.clearTimeout(handle as number),
		reportError: (message, error) => console.error(message, error)
	});
}
