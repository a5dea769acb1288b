// Whether the window is in use, and what follows from it: the runtime's
// start on first use, the desktop start (retried on every activation or
// online event until it succeeds), read marks for the channel on screen and
// the lifecycle events the pages listen to.

import type { PopupQueue } from '$core/popup-queue';
import type { ChannelDirectory } from './history';
import type { NotificationList } from './history-store';
import { createEmitter, type Unsubscribe } from './observable';
import type { Pipeline } from './pipeline';
import type { RealtimeConnection } from './realtime';
import type { LifecycleEvent } from './runtime-events';
import type { PageSignals } from './runtime-types';

export function browserPageSignals(win: Window): PageSignals {
	return {
		isActive: () => win.document.visibilityState === 'visible' && win.document.hasFocus(),
		isOnline: () => win.navigator.onLine,
		onActivityChange(listener) {
			win.document.addEventListener('visibilitychange', listener);
			win.addEventListener('focus', listener);
			win.addEventListener('blur', listener);
		},
		onOnline: (listener) => win.addEventListener('online', listener),
		onOffline: (listener) => win.addEventListener('offline', listener)
	};
}

/** The channel page on screen, and whether the user is looking at it. */
export interface ActiveView {
	channel: string | null;
	isViewing(code: string): boolean;
}

export function createActiveView(page: Pick<PageSignals, 'isActive'>): ActiveView {
	const view: ActiveView = {
		channel: null,
		isViewing: (code) => view.channel === code && page.isActive()
	};
	return view;
}

export interface LifecycleDeps {
	desktop: boolean;
	page: PageSignals;
	now: () => number;
	setTimeout: (callback: () => void, ms: number) => unknown;
	activeView: ActiveView;
	directory: ChannelDirectory;
	list: Pick<NotificationList, 'markChannelRead'>;
	realtime: Pick<RealtimeConnection, 'start'>;
	popups: Pick<PopupQueue, 'start' | 'dropChannel'> | null;
	pipeline: Pipeline;
	viewIdForCode(code: string): Promise<string>;
	refreshRealtimeSubscription(): void;
	historyChanged(viewId: string): void;
	log: (message: string, error: unknown) => void;
}

export interface Lifecycle {
	/** Starts the runtime once: the desktop start and the page's activity listeners. */
	start(): void;
	isActive(): boolean;
	subscribe(listener: (event: LifecycleEvent) => void): Unsubscribe;
}

export function createLifecycle(deps: LifecycleDeps): Lifecycle {
	const { page, directory, log } = deps;
	const events = createEmitter<LifecycleEvent>((error) => log('Lifecycle listener failed', error));
	let inactiveSince: number | null = null;
	let started = false;
	let desktopStarted = false;
	let desktopStarting = false;
	let titlesFollowed = false;

	async function desktopStart(): Promise<void> {
		if (!deps.desktop || desktopStarting) return;
		desktopStarting = true;
		try {
			if (!desktopStarted) {
				await directory.load();
				if (!titlesFollowed) {
					titlesFollowed = true;
					directory.titles.subscribe(() => deps.refreshRealtimeSubscription());
				}
				deps.realtime.start((notification) => {
					deps.pipeline(notification).catch((error: unknown) => log('Windows notification failed', error));
				});
				desktopStarted = true;
			}
			await deps.popups?.start();
		} catch (error) {
			log('Windows notification runtime failed to start', error);
		} finally {
			desktopStarting = false;
		}
	}

	function activityCheck(): void {
		if (page.isActive()) {
			const inactiveForMs = inactiveSince === null ? 0 : Math.max(0, deps.now() - inactiveSince);
			inactiveSince = null;
			events.emit({ type: 'active', inactiveForMs });
			void desktopStart();
			const code = deps.activeView.channel;
			if (code === null) return;
			// Pages read what has committed: they hear of the change once the marks have.
			const marked = deps.list
				.markChannelRead(code)
				.catch((error: unknown) => log('Could not mark Windows channel read', error));
			const viewIdFound = deps.viewIdForCode(code);
			void viewIdFound.then(
				(viewId) => deps.popups?.dropChannel(viewId),
				(error: unknown) => log('Could not mark Windows channel read', error)
			);
			void Promise.all([viewIdFound, marked]).then(
				([viewId]) => deps.historyChanged(viewId),
				() => undefined
			);
		} else if (inactiveSince === null) {
			inactiveSince = deps.now();
			events.emit({ type: 'inactive' });
		}
	}

	function start(): void {
		if (started) return;
		started = true;
		void desktopStart();
		inactiveSince = page.isActive() ? null : deps.now();
		page.onActivityChange(activityCheck);
		page.onOnline(() => {
			events.emit({ type: 'online', reconnected: true });
			void desktopStart();
		});
		page.onOffline(() => events.emit({ type: 'offline' }));
	}

	return {
		start,
		isActive: () => page.isActive(),
		subscribe(listener) {
			start();
			const unsubscribe = events.subscribe(listener);
			let removed = false;
			deps.setTimeout(() => {
				if (removed) return;
				listener(page.isOnline() ? { type: 'online', reconnected: false } : { type: 'offline' });
			}, 0);
			return () => {
				removed = true;
				unsubscribe();
			};
		}
	};
}
