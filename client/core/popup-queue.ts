// The main window's popup queue: one popup on screen, at most one waiting.
// A burst ends with its newest notification on screen instead of a backlog,
// so a new popup replaces the waiting one and cuts the current one short,
// once the current one has been on screen for a frame: however fast a storm
// comes, the popup changes at most once a frame.

import { Events as PopupEvents, type PopupPayload } from '$contract';
import { listenAll, type HostEventName, type HostInvoke, type HostListen } from '$core/host';
import { markTimeline } from '$core/timeline';

/** One popup as it travels from the queue through the host to the popup page. */
export type { PopupPayload };

/** What the runtime hands over; the queue adds the identity. */
export type PopupRequest = Omit<PopupPayload, 'popupId'>;

export interface PopupQueueDeps {
	invoke: HostInvoke;
	listen: HostListen;
	randomUUID: () => string;
	navigate: (path: string) => void;
	setInterval: (callback: () => void, ms: number) => unknown;
	clearInterval: (handle: unknown) => void;
	now: () => number;
	setTimeout: (callback: () => void, ms: number) => unknown;
	clearTimeout: (handle: unknown) => void;
}

export interface PopupQueue {
	/** Registers the host's popup events and starts the ready handshake. */
	start(): Promise<void>;
	enqueue(request: PopupRequest): void;
	dropChannel(viewId: string): void;
	dropAll(): void;
}

export const PROBE_INTERVAL_MS = 250;
/** The least time a popup stays on screen before a newer one replaces it: one frame. */
export const FRAME_MS = 16;

declare global {
	interface Window {
		__zorvime_goto?: (path: string) => unknown;
	}
}

/** The root layout's navigation entry, else a plain location change. */
export function navigateMainWindow(path: string): void {
	const goto = typeof window === 'undefined' ? undefined : window.__zorvime_goto;
	if (goto) {
		goto(path);
		return;
	}
	window.location.assign(path);
}

function popupIdOf(payload: unknown): string | null {
	if (typeof payload !== 'object' || payload === null) return null;
	const id = (payload as { popupId?: unknown }).popupId;
	return typeof id === 'string' ? id : null;
}

export function createPopupQueue(deps: PopupQueueDeps): PopupQueue {
	let entries: PopupPayload[] = [];
	let current: PopupPayload | null = null;
	let dismissRequested = false;
	let showInFlight = false;
	let listening = false;
	let ready = false;
	let probeTimer: unknown = null;
	/** When the current popup came on screen. */
	let shownAt = 0;
	let cutTimer: unknown = null;

	function stopProbing(): void {
		if (probeTimer === null) return;
		deps.clearInterval(probeTimer);
		probeTimer = null;
	}

	function probe(): void {
		// Until the popup page answers, failures only mean "not yet".
		deps.invoke('windows_probe_notification_popup').catch(() => undefined);
	}

	function requestDismissal(): void {
		if (!current || dismissRequested) return;
		dismissRequested = true;
		const popupId = current.popupId;
		// A host that cannot dismiss must not stall the queue.
		deps.invoke('windows_dismiss_notification_popup', { popupId }).catch(() => finish(popupId));
	}

	/** A newer popup waits: the current one goes once it has had its frame. */
	function cutShort(): void {
		if (!current || dismissRequested || cutTimer !== null) return;
		const wait = shownAt + FRAME_MS - deps.now();
		if (wait <= 0) {
			requestDismissal();
			return;
		}
		const popupId = current.popupId;
		cutTimer = deps.setTimeout(() => {
			cutTimer = null;
			if (current?.popupId === popupId && entries.length > 1) requestDismissal();
		}, wait);
	}

	function finish(popupId: string): void {
		if (!current || current.popupId !== popupId) return;
		entries = entries.filter((entry) => entry.popupId !== popupId);
		current = null;
		dismissRequested = false;
		if (cutTimer !== null) deps.clearTimeout(cutTimer);
		cutTimer = null;
		void pump();
	}

	async function pump(): Promise<void> {
		const entry = entries[0];
		if (!ready || current || showInFlight || !entry) return;
		current = entry;
		dismissRequested = false;
		showInFlight = true;
		try {
			markTimeline('popup requested');
			const shown = await deps.invoke('windows_show_notification_popup', { payload: entry });
			shownAt = deps.now();
			if (shown === false) finish(entry.popupId);
		} catch {
			finish(entry.popupId);
		}
		showInFlight = false;
		if (current === entry && entries.length > 1) cutShort();
		else if (!current) void pump();
	}

	function open(payload: unknown): void {
		const popupId = popupIdOf(payload);
		if (!current || popupId === null || current.popupId !== popupId) return;
		deps.navigate(`/v/${current.viewId}`);
		finish(popupId);
	}

	async function start(): Promise<void> {
		if (listening) return;
		listening = true;
		const handlers: [HostEventName, (payload: unknown) => void][] = [
			[
				PopupEvents.ready,
				() => {
					ready = true;
					stopProbing();
					void pump();
				}
			],
			[
				PopupEvents.dismissed,
				(payload) => {
					const popupId = popupIdOf(payload);
					if (popupId !== null) finish(popupId);
				}
			],
			[PopupEvents.open, open]
		];
		try {
			await listenAll(deps.listen, handlers);
		} catch (error) {
			listening = false;
			throw error;
		}
		probeTimer = deps.setInterval(probe, PROBE_INTERVAL_MS);
		probe();
	}

	return {
		start,
		enqueue(request) {
			const entry: PopupPayload = { ...request, popupId: deps.randomUUID() };
			if (!current) {
				entries = [entry];
				void pump();
				return;
			}
			entries = [current, entry];
			if (!showInFlight) cutShort();
		},
		dropChannel(viewId) {
			const currentBelongs = current?.viewId === viewId;
			entries = entries.filter((entry) => entry === current || entry.viewId !== viewId);
			if (currentBelongs) requestDismissal();
		},
		dropAll() {
			entries = current ? [current] : [];
			requestDismissal();
		}
	};
}
