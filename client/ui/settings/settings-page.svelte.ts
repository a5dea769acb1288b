// The settings page's state. There is no draft: every change shows at once
// and is written through one chain of writes, each of which merges every edit
// made so far onto what is stored, so quick edits are neither lost nor
// reordered and what another window stored meanwhile survives.

import { originAndHost, type ClientRuntime, type RuntimeEvent } from '$core/runtime';
import type { ConnectionStatus } from '$core/realtime';
import { threeWayMerge } from '$core/settings';
import { reportFailure, type MessageKey } from '$i18n';
import { normalizeChannelSettings, type ChannelSettings, type SoundKey } from '$rules/channel-settings';
import { exportFileName, readTransferDocument, type TransferDocument } from '$rules/transfer';

export type SettingsRuntime = Pick<
	ClientRuntime,
	'settings' | 'notifications' | 'capabilities' | 'platform' | 'realtime' | 'updates'
> &
	Partial<Pick<ClientRuntime, 'services'>>;
export type GlobalSettings = Awaited<ReturnType<ClientRuntime['settings']['getGlobal']>>;
export type PermissionState = 'granted' | 'default' | 'denied' | 'unsupported';

export interface SettingsPageDeps {
	runtime: SettingsRuntime;
	now?: () => number;
}

interface PendingEdit {
	revision: number;
	base: GlobalSettings;
	next: GlobalSettings;
}

export const TRANSFER_ACCEPT = 'application/json,.json';

/** The catalog key that explains a permission state. */
export function permissionText(state: PermissionState, recovery: string, notificationsSupported = true): MessageKey {
	if (!notificationsSupported) return 'settings.permissionUnsupported';
	if (recovery === 'install-app' && (state === 'unsupported' || state === 'denied')) {
		return 'settings.notificationInstallRequired';
	}
	switch (state) {
		case 'granted':
			return 'settings.permissionGranted';
		case 'default':
			return 'settings.permissionDefault';
		case 'unsupported':
			return 'settings.permissionUnsupported';
		case 'denied':
			return recovery === 'system-settings' ? 'settings.permissionDeniedNative' : 'settings.permissionDeniedBrowser';
	}
}

const copy = <T>(value: T): T => structuredClone($state.snapshot(value) as T);

export class SettingsPageState {
	state = $state<GlobalSettings | null>(null);
	permission = $state<PermissionState>('granted');
	launch = $state({ value: false, known: false, changing: false });
	/** The desktop's notification center: whether a server is there, and the person's choice. */
	center = $state({ known: false, available: false, chosen: false });
	transferRunning = $state(false);
	/** A read transfer file that follows channels on services not in use, waiting for the person to agree. */
	pendingImport = $state.raw<{ document: TransferDocument; hosts: string[] } | null>(null);
	languageOpen = $state(false);
	soundOpen = $state(false);
	muteOpen = $state(false);
	/** Catalog keys of the notices, with their placeholder values. */
	error = $state<MessageKey | null>(null);
	/** `savedToDownloads` when the exported file is known to be in the download folder. */
	success = $state<{ key: MessageKey; count: number; savedToDownloads?: boolean } | null>(null);
	debug = $state<ConnectionStatus | null>(null);

	#deps: Required<SettingsPageDeps>;
	#base: GlobalSettings | null = null;
	#revision = 0;
	#pending: PendingEdit[] = [];
	#chain: Promise<void> = Promise.resolve();
	/** Writes asked for and not yet finished. */
	#writing = 0;

	constructor(deps: SettingsPageDeps) {
		this.#deps = { now: () => Date.now(), ...deps };
	}

	get runtime(): SettingsRuntime {
		return this.#deps.runtime;
	}

	get launchAvailable(): boolean {
		return this.runtime.capabilities.launchAtStartup;
	}

	get record(): ChannelSettings | null {
		return this.state?.channelDefaults ?? null;
	}

	/** The notification section's main switch. */
	get notificationsOn(): boolean {
		return this.permission === 'granted' && this.record?.disabled === false;
	}

	get permissionDescription(): MessageKey {
		const { capabilities } = this.runtime;
		return permissionText(this.permission, capabilities.notificationPermissionRecovery, capabilities.notifications);
	}

	async load(): Promise<void> {
		const { runtime } = this;
		try {
			const [global, permission] = await Promise.all([
				runtime.settings.getGlobal(),
				runtime.notifications.permission()
			]);
			this.state = global;
			this.#base = copy(global);
			this.permission = permission as PermissionState;
		} catch (error) {
			this.error = reportFailure(error, 'settings.loadFailed', 'Could not load settings');
		}
		await Promise.all([this.launchAvailable ? this.#readLaunch() : undefined, this.readCenter()]);
	}

	/** Asks again whether the desktop has a notification server (it may come and go). */
	async readCenter(): Promise<void> {
		const { platform } = this.runtime;
		const status = await platform.notificationCenterStatus();
		this.center = { known: true, available: status.available, chosen: platform.isNotificationCenterChosen() };
	}

	/** The switch shows the center in use: chosen, and a server there to use. */
	get centerOn(): boolean {
		return this.center.available && this.center.chosen;
	}

	setNotificationCenter(on: boolean): void {
		this.error = null;
		try {
			this.runtime.platform.setNotificationCenterChosen(on);
			this.center.chosen = on;
		} catch (error) {
			this.error = reportFailure(
				error,
				'settings.notificationCenterFailed',
				'Could not change the notification center'
			);
		}
	}

	async #readLaunch(): Promise<void> {
		try {
			this.launch.value = await this.runtime.platform.isLaunchAtStartupEnabled();
			this.launch.known = true;
		} catch (error) {
			this.error = reportFailure(error, 'settings.launchAtStartupFailed', 'Could not read launch at startup');
		}
	}

	/** Shows the change at once and queues its write; resolves when that write is done. */
	write(next: GlobalSettings): Promise<void> {
		const revision = ++this.#revision;
		const base = copy(this.#base ?? this.state ?? next);
		this.#pending.push({ revision, base, next: copy(next) });
		this.#base = copy(next);
		this.state = next;
		this.error = null;
		this.#writing++;
		const { settings } = this.runtime;
		const run = async () => {
			const stored = await settings.getGlobal();
			let merged: unknown = stored;
			for (const edit of this.#pending.filter((candidate) => candidate.revision <= revision)) {
				merged = threeWayMerge(merged, edit.base, edit.next);
			}
			this.#pending = this.#pending.filter((candidate) => candidate.revision > revision);
			const answer = await settings.setGlobal(merged as GlobalSettings, stored);
			if (revision === this.#revision) {
				this.state = answer;
				this.#base = copy(answer);
			}
		};
		const done = this.#chain.then(run).catch(async (error: unknown) => {
			reportFailure(error, 'settings.saveFailed', 'Could not save settings');
			if (revision !== this.#revision) return;
			this.#pending = this.#pending.filter((candidate) => candidate.revision > revision);
			try {
				const stored = await settings.getGlobal();
				this.state = stored;
				this.#base = copy(stored);
			} catch {
				// What is shown stays; the failure notice says it was not stored.
			}
			this.error = 'settings.saveFailed';
		});
		this.#chain = done.finally(() => this.#writing--);
		return this.#chain;
	}

	/**
	 * A change stored elsewhere (another window, a shell action) shows here too. While a write of
	 * this page is on its way, its answer brings the merged value instead, and a read of that time
	 * would only show the page's own edits undone for a moment.
	 */
	async handleEvent(event: RuntimeEvent): Promise<void> {
		if (event.type !== 'settings-changed' || event.viewId !== null || this.#writing > 0 || !this.state) return;
		const revision = this.#revision;
		let stored: GlobalSettings;
		try {
			stored = await this.runtime.settings.getGlobal();
		} catch (error) {
			reportFailure(error, '', 'Could not read the changed settings');
			return;
		}
		if (revision !== this.#revision || this.#writing > 0) return;
		this.state = stored;
		this.#base = copy(stored);
	}

	/** Resolves once every write asked for so far has finished. */
	settled(): Promise<void> {
		return this.#chain;
	}

	#change(change: (next: GlobalSettings) => void): Promise<void> {
		if (!this.state) return Promise.resolve();
		const next = copy(this.state);
		change(next);
		return this.write(next);
	}

	setTheme(theme: GlobalSettings['theme']): Promise<void> {
		return this.#change((next) => (next.theme = theme));
	}

	setLanguage(language: string): Promise<void> {
		this.languageOpen = false;
		return this.#change((next) => (next.language = language));
	}

	/** Any control of the notification and filter sections. */
	changeRecord(patch: Partial<ChannelSettings>): Promise<void> {
		return this.#change((next) => {
			next.channelDefaults = normalizeChannelSettings({ ...next.channelDefaults, ...patch });
		});
	}

	chooseSound(key: SoundKey): Promise<void> {
		void this.runtime.platform
			.previewNotificationSound(key)
			.catch((error: unknown) => reportFailure(error, '', 'Could not preview the sound'));
		return this.changeRecord({ notificationSound: key });
	}

	chooseMute(minutes: number | null): Promise<void> {
		this.muteOpen = false;
		return this.changeRecord({ muteUntilMs: minutes === null ? null : this.#deps.now() + minutes * 60_000 });
	}

	/** The main notification switch: turning it on asks for permission first where that is still open. */
	async setNotifications(on: boolean): Promise<void> {
		if (on) {
			const { capabilities, notifications } = this.runtime;
			const ask =
				this.permission === 'default' ||
				(this.permission === 'denied' && capabilities.notificationPermissionRecovery === 'system-settings');
			if (ask) {
				try {
					this.permission = (await notifications.requestPermission()) as PermissionState;
				} catch (error) {
					this.error = reportFailure(error, 'settings.permissionRequestFailed', 'Could not ask for permission');
					return;
				}
			}
			if (this.permission !== 'granted') {
				this.error = this.permission === 'default' ? 'settings.permissionNotGranted' : this.permissionDescription;
				return;
			}
		}
		await this.changeRecord({ disabled: !on });
	}

	async setLaunch(enabled: boolean): Promise<void> {
		if (!this.launch.known || this.launch.changing) return;
		this.launch.changing = true;
		this.error = null;
		try {
			await this.runtime.platform.setLaunchAtStartupEnabled(enabled);
			this.launch.value = enabled;
		} catch (error) {
			this.error = reportFailure(error, 'settings.launchAtStartupFailed', 'Could not change launch at startup');
		} finally {
			this.launch.changing = false;
		}
	}

	// Backup and restore ---------------------------------------------------------

	async exportFile(): Promise<void> {
		if (this.transferRunning) return;
		this.transferRunning = true;
		this.error = null;
		this.success = null;
		try {
			await this.settled();
			const bundle = await this.runtime.settings.exportBundle();
			const name = exportFileName('web', this.#deps.now());
			const savedToDownloads = await this.runtime.platform.saveTextFile(
				JSON.stringify(bundle, null, 2),
				name,
				'application/json'
			);
			const count = bundle.channels.length;
			this.success = {
				key: count === 1 ? 'settings.exportedChannel' : 'settings.exportedChannels',
				count,
				savedToDownloads
			};
		} catch (error) {
			this.error = reportFailure(error, 'settings.exportFailed', 'Could not export settings');
		} finally {
			this.transferRunning = false;
		}
	}

	/**
	 * Picks and reads a transfer file, and applies it at once unless it
	 * follows channels on services not in use: those are named first, and the
	 * file waits for `confirmImport`.
	 */
	async importFile(): Promise<void> {
		if (this.transferRunning) return;
		this.transferRunning = true;
		this.error = null;
		this.success = null;
		this.pendingImport = null;
		let document: TransferDocument;
		try {
			await this.settled();
			const text = await this.runtime.platform.pickTextFile(TRANSFER_ACCEPT);
			if (text === null) return;
			document = readTransferDocument(JSON.parse(text), this.#deps.now());
			const hosts = await this.#newServiceHosts(document);
			if (hosts.length > 0) {
				this.pendingImport = { document, hosts };
				return;
			}
		} catch (error) {
			this.error = reportFailure(error, 'settings.importFailed', 'Could not import settings');
			return;
		} finally {
			this.transferRunning = false;
		}
		await this.#applyImport(document);
	}

	async confirmImport(): Promise<void> {
		const pending = this.pendingImport;
		if (!pending || this.transferRunning) return;
		this.pendingImport = null;
		await this.#applyImport(pending.document);
	}

	cancelImport(): void {
		this.pendingImport = null;
	}

	/** The host names of the services the file names that this device does not use yet. */
	async #newServiceHosts(document: TransferDocument): Promise<string[]> {
		// An entry naming no address puts its channel on the default service.
		const named = document.channels.flatMap((channel) => originAndHost(channel.service?.sync_origin) ?? []);
		if (named.length === 0 || !this.runtime.services) return [];
		const inUse = (await this.runtime.services.list()).map((service) => service.syncOrigin);
		const hosts = named.filter((entry) => !inUse.includes(entry.origin)).map((entry) => entry.host);
		return hosts.filter((host, index) => hosts.indexOf(host) === index);
	}

	async #applyImport(document: TransferDocument): Promise<void> {
		this.transferRunning = true;
		this.error = null;
		this.success = null;
		try {
			await this.runtime.settings.importBundle(document);
			const count = document.channels.length;
			this.success = { key: count === 1 ? 'settings.importedChannel' : 'settings.importedChannels', count };
		} catch (error) {
			this.error = reportFailure(error, 'settings.importFailed', 'Could not import settings');
		} finally {
			this.transferRunning = false;
		}
		// What an import applied stays applied even when a later step failed.
		await this.load();
	}

	// Choosers --------------------------------------------------------------------

	/** A close request: the language chooser, else the sound chooser, else the temporary-mute chooser. */
	closeTopChooser(): boolean {
		if (this.languageOpen) this.languageOpen = false;
		else if (this.soundOpen) this.soundOpen = false;
		else if (this.muteOpen) this.muteOpen = false;
		else return false;
		return true;
	}
}
