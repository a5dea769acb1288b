// What the update prompt and the update panel show of the controller's
// snapshot: the texts for each status, whether the views are busy, the
// panel's one status line, and the snapshot itself, followed live.

import type { MessageKey } from '$i18n';
import type { UpdateController, UpdateSnapshot } from '$core/update-controller';

export type StatusLine =
	| { kind: 'error'; detail: MessageKey }
	| { kind: 'progress'; text: MessageKey; percent: number | null }
	| { kind: 'available' }
	| { kind: 'up-to-date' }
	| null;

/** Checking, or any step of an install. */
export function isBusy(snapshot: UpdateSnapshot): boolean {
	return snapshot.status === 'checking' || isInstalling(snapshot);
}

/** Downloading, installing or restarting. */
export function isInstalling(snapshot: UpdateSnapshot): boolean {
	return snapshot.status === 'downloading' || snapshot.status === 'installing' || snapshot.status === 'restarting';
}

/** The catalog key of what an install is doing, or of the install action itself. */
export function installStatusText(snapshot: UpdateSnapshot): MessageKey {
	switch (snapshot.status) {
		case 'downloading':
			return 'settings.downloadingUpdate';
		case 'installing':
			return 'settings.installingUpdate';
		case 'restarting':
			return 'settings.restartingAfterUpdate';
		default:
			return 'settings.downloadAndRestart';
	}
}

/** The prompt's status text, which also labels its primary action. */
export function promptStatusText(snapshot: UpdateSnapshot): MessageKey {
	if (snapshot.status === 'error') return 'settings.retryUpdate';
	if (snapshot.status === 'checking') return 'settings.checkingForUpdates';
	return installStatusText(snapshot);
}

export function failureText(snapshot: UpdateSnapshot): MessageKey {
	return snapshot.error === 'install' ? 'settings.updateInstallFailed' : 'settings.updateCheckFailed';
}

/** The download in whole percent, while downloading with a known size. */
export function downloadPercent(snapshot: UpdateSnapshot): number | null {
	if (snapshot.status !== 'downloading' || snapshot.progress === null) return null;
	return Math.round(Math.min(1, Math.max(0, snapshot.progress)) * 100);
}

export function panelStatusLine(snapshot: UpdateSnapshot): StatusLine {
	if (snapshot.status === 'error') return { kind: 'error', detail: failureText(snapshot) };
	if (isInstalling(snapshot)) {
		return { kind: 'progress', text: installStatusText(snapshot), percent: downloadPercent(snapshot) };
	}
	if (snapshot.available) return { kind: 'available' };
	if (snapshot.lastCheckedAtMs !== null) return { kind: 'up-to-date' };
	return null;
}

/** The controller's snapshot as page state; `follow()` keeps it current until the returned stop. */
export class UpdateView {
	snapshot = $state.raw<UpdateSnapshot>() as UpdateSnapshot;
	readonly controller: UpdateController;

	constructor(controller: UpdateController) {
		this.controller = controller;
		this.snapshot = controller.snapshot();
	}

	follow(): () => void {
		return this.controller.subscribe((snapshot) => {
			this.snapshot = snapshot;
		});
	}

	get busy(): boolean {
		return isBusy(this.snapshot);
	}

	get installing(): boolean {
		return isInstalling(this.snapshot);
	}

	/** The prompt's primary action turns to a retry glyph after a failure and while checking. */
	get retryGlyph(): boolean {
		return this.snapshot.status === 'error' || this.snapshot.status === 'checking';
	}

	/** The panel's retry: installs again when an update is known, otherwise checks again. */
	retry(): Promise<void> {
		return this.snapshot.available ? this.controller.install() : this.controller.check(true);
	}
}
