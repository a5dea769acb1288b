// What the main window's shell holds above the pages: the channel actions and
// their dialogs, the hosting of the channel settings sheet with its discard
// rule and navigation guard, the add-channel flow, the overlay registry, the
// order in which a close request closes the top-most thing, and which channel
// the user is reading.

import type { ClientRuntime } from '$core/runtime';
import { reportFailure, type MessageKey } from '$i18n';
import { AddChannelForm } from './add-channel.svelte';
import type { ChannelList } from './channel-list.svelte';
import { OverlayRegistry } from './overlays.svelte';
import type { Route } from './routes';

/** The choices of the temporary mute, in minutes, with their catalog keys. */
export const TEMPORARY_MUTE_CHOICES: readonly (readonly [number, MessageKey])[] = [
	[15, 'sheet.duration.15m'],
	[30, 'sheet.duration.30m'],
	[60, 'sheet.duration.1h'],
	[120, 'sheet.duration.2h'],
	[180, 'sheet.duration.3h'],
	[240, 'sheet.duration.4h'],
	[480, 'sheet.duration.8h'],
	[720, 'sheet.duration.12h'],
	[1440, 'sheet.duration.1d'],
	[2880, 'sheet.duration.2d'],
	[4320, 'sheet.duration.3d'],
	[10080, 'sheet.duration.1w']
];

export type ShellRuntime = Pick<ClientRuntime, 'channels' | 'history' | 'notifications' | 'settings'>;

export interface ShellDeps {
	runtime: ShellRuntime;
	list: ChannelList;
	navigate: (route: Route) => void;
	now: () => number;
	random?: () => number;
	log?: (message: string, error: unknown) => void;
	/** "Later" on the update prompt, for a close request while it shows. */
	dismissUpdatePrompt?: () => void;
	/** The main window's own ways: hiding it, and telling once that Zorvi keeps running. */
	mainWindow?: Pick<ClientRuntime['platform'], 'claimKeepsRunningNotice' | 'hideMainWindow'>;
}

/** What the channel settings sheet tells its host. */
export interface SheetReport {
	dirty: boolean;
	busy: boolean;
	innerOverlay: boolean;
}

/** What the host may ask of an open channel settings sheet. */
export interface SheetHandle {
	save(): Promise<boolean>;
}

export interface ChannelRef {
	viewId: string;
	title: string | null;
}

export class Shell {
	route = $state<Route>({ kind: 'channels' });
	readonly overlays = new OverlayRegistry();
	readonly add: AddChannelForm;

	actions = $state<ChannelRef | null>(null);
	actionsBusy = $state(false);
	actionsError = $state<MessageKey | null>(null);
	muteChoicesOpen = $state(false);
	muteBusy = $state(false);
	muteError = $state<MessageKey | null>(null);
	unsubscribeTarget = $state<ChannelRef | null>(null);
	unsubscribeBusy = $state(false);
	unsubscribeError = $state<MessageKey | null>(null);

	/** Whether a channel settings sheet can be shown at all in this build of the window. */
	sheetAvailable = $state(false);
	sheet = $state<({ viewId: string } & SheetReport) | null>(null);
	discardOpen = $state(false);
	/** Telling that Zorvi keeps running, with no tray on screen to show it. */
	keepsRunningOpen = $state(false);
	discardBusy = $state(false);

	permissionOpen = $state(false);
	/** The update snapshot asks for the prompt and a prompt can be shown. */
	updatePromptWanted = $state(false);

	/** Where the settings page returns to. */
	settingsReturn = $state<Route>({ kind: 'channels' });

	#deps: ShellDeps;
	#pending: (() => void) | null = null;
	#sheetHandle: SheetHandle | null = null;
	#reported: string | null = null;
	#reports: Promise<void> = Promise.resolve();
	#claim: string | null = null;

	constructor(deps: ShellDeps) {
		this.#deps = deps;
		this.add = new AddChannelForm({
			channels: deps.runtime.channels,
			random: deps.random ?? Math.random,
			subscribed: (viewId) => this.#subscribed(viewId)
		});
	}

	get list(): ChannelList {
		return this.#deps.list;
	}

	/** A dialog or sheet of the shell is open: the rest of the shell is inert. */
	get modalOpen(): boolean {
		return (
			this.actions !== null ||
			this.muteChoicesOpen ||
			this.unsubscribeTarget !== null ||
			this.discardOpen ||
			this.keepsRunningOpen ||
			this.permissionOpen ||
			this.add.open
		);
	}

	get updatePromptVisible(): boolean {
		return this.updatePromptWanted && !this.modalOpen && this.overlays.count === 0;
	}

	/** The channel the user is reading, or null. */
	get activeViewId(): string | null {
		const route = this.route;
		if (route.kind !== 'channel' || !this.list.find(route.viewId)) return null;
		if (this.sheet || this.modalOpen || this.updatePromptVisible || this.overlays.blocking > 0) return null;
		return route.viewId;
	}

	/** Tells the runtime which channel is on screen; calls reach it in the order they were made. */
	reportActiveView(viewId: string | null = this.activeViewId): Promise<void> {
		if (viewId === this.#reported) return this.#reports;
		this.#reported = viewId;
		this.#reports = this.#reports
			.then(() => this.#deps.runtime.notifications.setActiveView(viewId))
			.catch((error: unknown) => this.#log('Could not report the active channel', error));
		return this.#reports;
	}

	// Channel actions --------------------------------------------------------

	/** The element that asked for the actions: focus goes back to it when they close. */
	actionsOpener: HTMLElement | null = null;

	openActions(channel: ChannelRef, opener: HTMLElement | null = null): void {
		this.actionsOpener = opener;
		this.actions = channel;
		this.actionsBusy = false;
		this.actionsError = null;
	}

	closeActions(): void {
		if (this.actionsBusy) return;
		this.actions = null;
		this.muteChoicesOpen = false;
	}

	async markRead(): Promise<void> {
		const channel = this.actions;
		if (!channel || this.actionsBusy) return;
		this.actionsBusy = true;
		this.actionsError = null;
		try {
			await this.#deps.runtime.history.markChannelRead(channel.viewId);
			await this.#deps.runtime.notifications.clearPresented(channel.viewId).catch(() => undefined);
			this.actionsBusy = false;
			this.closeActions();
			void this.list.load();
		} catch (error) {
			this.actionsError = reportFailure(error, 'channel.markReadFailed', 'Could not mark channel read');
		} finally {
			this.actionsBusy = false;
		}
	}

	openMuteChoices(): void {
		if (!this.actions || this.actionsBusy) return;
		this.muteChoicesOpen = true;
		this.muteError = null;
	}

	closeMuteChoices(): void {
		if (!this.muteBusy) this.muteChoicesOpen = false;
	}

	async chooseMute(minutes: number): Promise<void> {
		const channel = this.actions;
		if (!channel || this.muteBusy) return;
		this.muteBusy = true;
		this.actionsBusy = true;
		this.muteError = null;
		try {
			const { runtime } = this.#deps;
			const settings = await runtime.settings.getChannel(channel.viewId);
			await runtime.settings.setChannel(channel.viewId, {
				...settings,
				muteUntilMs: this.#deps.now() + minutes * 60_000
			});
			this.muteBusy = false;
			this.actionsBusy = false;
			this.closeActions();
		} catch (error) {
			this.muteError = reportFailure(error, 'channel.muteFailed', 'Could not mute channel');
		} finally {
			this.muteBusy = false;
			this.actionsBusy = false;
		}
	}

	/** The actions' settings button: the channel's page with its settings sheet. */
	openChannelSettings(): void {
		const channel = this.actions;
		if (!channel || this.actionsBusy) return;
		if (this.sheet?.viewId === channel.viewId) {
			this.closeActions();
			return;
		}
		this.closeActions();
		this.#deps.navigate({ kind: 'channel', viewId: channel.viewId });
		this.openSheet(channel.viewId);
	}

	askUnsubscribe(): void {
		if (!this.actions || this.actionsBusy) return;
		this.unsubscribeTarget = this.actions;
		this.unsubscribeError = null;
	}

	cancelUnsubscribe(): void {
		if (!this.unsubscribeBusy) this.unsubscribeTarget = null;
	}

	async confirmUnsubscribe(): Promise<void> {
		const channel = this.unsubscribeTarget;
		if (!channel || this.unsubscribeBusy) return;
		this.unsubscribeBusy = true;
		this.actionsBusy = true;
		this.unsubscribeError = null;
		try {
			const { runtime } = this.#deps;
			await runtime.notifications.clearPresented(channel.viewId).catch(() => undefined);
			await runtime.channels.unsubscribe(channel.viewId);
			this.unsubscribeBusy = false;
			this.actionsBusy = false;
			this.unsubscribeTarget = null;
			this.closeActions();
			if (this.route.kind === 'channel' && this.route.viewId === channel.viewId) this.goHome();
			await this.list.load();
		} catch (error) {
			this.unsubscribeError = reportFailure(error, 'channel.unsubscribeFailed', 'Could not unsubscribe');
		} finally {
			this.unsubscribeBusy = false;
			this.actionsBusy = false;
		}
	}

	// The channel settings sheet --------------------------------------------

	openSheet(viewId: string): void {
		if (!this.sheetAvailable) return;
		this.sheet = { viewId, dirty: false, busy: false, innerOverlay: false };
	}

	/** The sheet mounts: it reports its state and offers its save. Gives the detach. */
	attachSheet(handle: SheetHandle): () => void {
		this.#sheetHandle = handle;
		return () => {
			if (this.#sheetHandle === handle) this.#sheetHandle = null;
		};
	}

	reportSheet(report: SheetReport): void {
		if (this.sheet) this.sheet = { ...this.sheet, ...report };
	}

	/** The sheet asks to close (its close button, Escape): unsaved changes go through the discard dialog. */
	requestSheetClose(): void {
		const sheet = this.sheet;
		if (!sheet || sheet.busy) return;
		if (sheet.dirty) {
			this.#pending = null;
			this.discardOpen = true;
			return;
		}
		this.sheet = null;
	}

	/** The sheet saved: the list may show a new title or style. */
	sheetSaved(): void {
		void this.list.load();
	}

	/** The sheet unsubscribed its channel. */
	sheetUnsubscribed(): void {
		this.sheet = null;
		this.goHome();
		void this.list.load();
	}

	/**
	 * Asked before every navigation. Refuses while the sheet saves; with unsaved
	 * changes it holds the navigation behind the discard dialog.
	 */
	guard(target: Route, proceed: () => void): boolean {
		const sheet = this.sheet;
		if (!sheet) return true;
		if (sheet.busy || this.discardBusy) return false;
		if (sheet.dirty) {
			this.#pending = proceed;
			this.discardOpen = true;
			return false;
		}
		if (target.kind !== 'channel' || target.viewId !== sheet.viewId) this.sheet = null;
		return true;
	}

	closeWithoutSaving(): void {
		if (this.discardBusy) return;
		this.discardOpen = false;
		this.sheet = null;
		this.#runPending();
	}

	async saveAndClose(): Promise<void> {
		if (this.discardBusy) return;
		this.discardBusy = true;
		let saved = false;
		try {
			saved = (await this.#sheetHandle?.save()) ?? false;
		} catch (error) {
			this.#log('Could not save channel settings', error);
		} finally {
			this.discardBusy = false;
		}
		this.discardOpen = false;
		if (!saved) {
			this.#pending = null;
			return;
		}
		this.sheet = null;
		void this.list.load();
		this.#runPending();
	}

	cancelDiscard(): void {
		if (this.discardBusy) return;
		this.discardOpen = false;
		this.#pending = null;
	}

	// Adding a channel -------------------------------------------------------

	openAddChannel(): void {
		this.add.openEmpty();
	}

	async #subscribed(viewId: string): Promise<void> {
		await this.list.load();
		this.#deps.navigate({ kind: 'channel', viewId });
		await this.runPermissionFlow();
	}

	// Notification permission ------------------------------------------------

	/** Claims the one-time permission prompt; on the desktop the permission is granted, so no dialog shows. */
	async runPermissionFlow(): Promise<void> {
		const { runtime } = this.#deps;
		let claim: string | null = null;
		try {
			claim = await runtime.settings.claimNotificationPermissionPrompt();
			if (!claim) return;
			this.#claim = claim;
			const permission: string = await runtime.notifications.permission();
			if (permission !== 'default') {
				await runtime.settings.completeNotificationPermissionPrompt(claim);
				this.#claim = null;
				return;
			}
			this.permissionOpen = true;
		} catch (error) {
			this.#log('Could not run the notification permission prompt', error);
			if (claim) await runtime.settings.releaseNotificationPermissionPrompt(claim).catch(() => undefined);
			this.#claim = null;
		}
	}

	closePermission(): void {
		this.permissionOpen = false;
		const claim = this.#claim;
		this.#claim = null;
		if (claim) void this.#deps.runtime.settings.completeNotificationPermissionPrompt(claim).catch(() => undefined);
	}

	/** The layout goes away: a held claim is given back. */
	dispose(): void {
		const claim = this.#claim;
		this.#claim = null;
		if (claim) void this.#deps.runtime.settings.releaseNotificationPermissionPrompt(claim).catch(() => undefined);
	}

	// Close request ----------------------------------------------------------

	/**
	 * Closes the top-most open thing: the window's close request and Escape in
	 * the shell's dialogs. Answers whether anything took the request.
	 */
	closeRequest(): boolean {
		if (this.keepsRunningOpen) {
			this.acknowledgeKeepsRunning();
			return true;
		}
		if (this.discardOpen) {
			this.cancelDiscard();
			return true;
		}
		if (this.overlays.closeTop()) return true;
		if (this.updatePromptVisible && this.#deps.dismissUpdatePrompt) {
			this.#deps.dismissUpdatePrompt();
			return true;
		}
		if (this.unsubscribeTarget) {
			this.cancelUnsubscribe();
			return true;
		}
		if (this.muteChoicesOpen) {
			this.closeMuteChoices();
			return true;
		}
		if (this.actions) {
			this.closeActions();
			return true;
		}
		if (this.sheet) {
			this.requestSheetClose();
			return true;
		}
		if (this.permissionOpen) {
			this.closePermission();
			return true;
		}
		if (this.add.open) {
			this.add.close();
			return true;
		}
		if (this.route.kind === 'settings') {
			this.leaveSettings();
			return true;
		}
		return false;
	}

	// Settings page ----------------------------------------------------------

	openSettingsPage(): void {
		if (this.route.kind !== 'settings') this.settingsReturn = this.route;
		this.#deps.navigate({ kind: 'settings' });
	}

	/** Back from the settings page: to the channel it was opened from while that is still listed. */
	leaveSettings(): void {
		const back = this.settingsReturn;
		this.#deps.navigate(back.kind === 'channel' && this.list.find(back.viewId) ? back : { kind: 'channels' });
	}

	goHome(): void {
		this.#deps.navigate({ kind: 'channels' });
	}

	openInbox(): void {
		this.#deps.navigate({ kind: 'inbox' });
	}

	openChannel(viewId: string): void {
		this.#deps.navigate({ kind: 'channel', viewId });
	}

	#runPending(): void {
		const pending = this.#pending;
		this.#pending = null;
		pending?.();
	}

	// The window's close ------------------------------------------------------

	/**
	 * The host kept the window open on a close because no tray shows that
	 * Zorvi runs on: the first time ever, say so; otherwise hide it at once.
	 */
	closedWithoutTray(): void {
		const window = this.#deps.mainWindow;
		if (!window) return;
		if (window.claimKeepsRunningNotice()) this.keepsRunningOpen = true;
		else this.#hideWindow();
	}

	acknowledgeKeepsRunning(): void {
		this.keepsRunningOpen = false;
		this.#hideWindow();
	}

	#hideWindow(): void {
		void this.#deps.mainWindow
			?.hideMainWindow()
			.catch((error: unknown) => this.#log('Could not hide the main window', error));
	}

	#log(message: string, error: unknown): void {
		(this.#deps.log ?? ((text, cause) => console.error(text, cause)))(message, error);
	}
}
