// The update policy of the main window: when to ask the updater, what to
// remember across runs, when to raise the prompt, and the
// download-install-restart sequence with its progress.

import { invoke as hostInvoke, listen as hostListen } from '$core/host';
import type { HostInvoke, HostListen } from '$core/host';
import { browserStorage, readItem, StorageKeys, tryRemoveItem, tryWriteItem, type KeyValueStorage } from '$storage';
import type { Unsubscribe } from '$core/observable';

export type UpdateStatus = 'idle' | 'checking' | 'available' | 'downloading' | 'installing' | 'restarting' | 'error';

export interface UpdateSnapshot {
	status: UpdateStatus;
	available: boolean;
	promptVisible: boolean;
	currentVersion: string | null;
	latestVersion: string | null;
	lastCheckedAtMs: number | null;
	progress: number | null;
	error: 'check' | 'install' | null;
	/** False once the updater has said this copy cannot update itself (a package, `make install`, the build tree). */
	selfUpdating: boolean;
}

/** A report of the combined download and install. */
export type UpdateProgressEvent =
	| { event: 'Started'; contentLength: number | null }
	| { event: 'Progress'; chunkLength: number }
	| { event: 'Finished' };

/** What a successful check returns when a newer release exists. */
export interface UpdateHandle {
	readonly version: string;
	downloadAndInstall(onEvent: (event: UpdateProgressEvent) => void): Promise<void>;
}

/** How the host's updater begins its answer for a copy that it cannot update. */
export const NOT_SELF_UPDATING = 'This copy of Zorvi cannot update itself';

/** The check's answer for a copy that is updated the way it was installed, not by itself. */
export class NotSelfUpdatingError extends Error {
	override name = 'NotSelfUpdatingError';
}

export interface UpdateServices {
	now(): number;
	storage: KeyValueStorage | null;
	currentVersion(): Promise<string>;
	/** The updater's check: a handle, or null when the program is up to date. */
	check(): Promise<UpdateHandle | null>;
	restart(): Promise<void>;
	logError(message: string, error: unknown): void;
}

export interface UpdateController {
	snapshot(): UpdateSnapshot;
	subscribe(listener: (snapshot: UpdateSnapshot) => void): Unsubscribe;
	check(force?: boolean): Promise<void>;
	install(): Promise<void>;
	dismissPrompt(): void;
	skipVersion(): void;
}

export const CHECK_INTERVAL_MS = 86_400_000;
export const CHECK_FAILED_LOG = 'Failed to check for Windows updates.';
export const INSTALL_FAILED_LOG = 'Failed to install the Windows update.';

const VERSION_PATTERN = /^v?(\d+)\.(\d+)\.(\d+)$/;

/** Sign of a − b over major.minor.patch; "unknown" when either is not that form. */
export function compareVersions(a: string, b: string): 1 | 0 | -1 | 'unknown' {
	const left = VERSION_PATTERN.exec(a.trim());
	const right = VERSION_PATTERN.exec(b.trim());
	if (!left || !right) return 'unknown';
	for (let part = 1; part <= 3; part += 1) {
		const difference = Number(left[part]) - Number(right[part]);
		if (difference !== 0) return difference > 0 ? 1 : -1;
	}
	return 0;
}

function readLastChecked(storage: KeyValueStorage | null): number | null {
	const value = Number(readItem(storage, StorageKeys.updaterLastCheckedAtMs));
	return Number.isFinite(value) && value > 0 ? value : null;
}

function readAvailableVersion(storage: KeyValueStorage | null): string | null {
	const text = readItem(storage, StorageKeys.updaterAvailable);
	if (text === null) return null;
	try {
		const value = JSON.parse(text) as unknown;
		if (typeof value !== 'object' || value === null) return null;
		const version = (value as { version?: unknown }).version;
		return typeof version === 'string' ? version : null;
	} catch {
		return null;
	}
}

const BUSY_INSTALLING: ReadonlySet<UpdateStatus> = new Set(['downloading', 'installing', 'restarting']);

export function createUpdateController(overrides: Partial<UpdateServices> = {}): UpdateController {
	const services: UpdateServices = { ...defaultUpdateServices(), ...overrides };
	const { storage } = services;

	const storedVersion = readAvailableVersion(storage);
	const storedSkipped = readItem(storage, StorageKeys.updaterSkippedVersion);
	let state: UpdateSnapshot = {
		status: storedVersion !== null ? 'available' : 'idle',
		available: storedVersion !== null,
		promptVisible: storedVersion !== null && storedVersion !== storedSkipped,
		currentVersion: null,
		latestVersion: storedVersion,
		lastCheckedAtMs: readLastChecked(storage),
		progress: null,
		error: null,
		selfUpdating: true
	};

	const listeners = new Set<(snapshot: UpdateSnapshot) => void>();
	let pending: UpdateHandle | null = null;
	let dismissedVersion: string | null = null;
	let runningCheck: Promise<void> | null = null;
	let runningInstall: Promise<void> | null = null;

	function update(patch: Partial<UpdateSnapshot>): void {
		state = { ...state, ...patch };
		for (const listener of [...listeners]) listener({ ...state });
	}

	function settleUpToDate(version: string): void {
		pending = null;
		tryRemoveItem(storage, StorageKeys.updaterAvailable);
		// Only a skip of a version newer than the running one still means something.
		const skipped = readItem(storage, StorageKeys.updaterSkippedVersion);
		if (skipped !== null && compareVersions(skipped, version) !== 1) {
			tryRemoveItem(storage, StorageKeys.updaterSkippedVersion);
		}
		if (dismissedVersion !== null && compareVersions(dismissedVersion, version) !== 1) {
			dismissedVersion = null;
		}
		update({
			status: 'idle',
			available: false,
			promptVisible: false,
			currentVersion: version,
			latestVersion: version,
			progress: null,
			error: null
		});
	}

	async function currentVersion(): Promise<string> {
		if (state.currentVersion !== null) return state.currentVersion;
		const version = await services.currentVersion();
		update({ currentVersion: version, latestVersion: state.latestVersion ?? version });
		if (state.available && state.latestVersion !== null) {
			const order = compareVersions(state.latestVersion, version);
			if (order === 0 || order === -1) settleUpToDate(version);
		}
		return version;
	}

	async function runCheck(force: boolean): Promise<void> {
		try {
			const version = await currentVersion();
			const now = services.now();
			const last = state.lastCheckedAtMs;
			if (!force && last !== null && last <= now && now - last < CHECK_INTERVAL_MS) return;
			update({ status: 'checking', error: null, progress: null });
			const found = await services.check();
			const checkedAt = services.now();
			tryWriteItem(storage, StorageKeys.updaterLastCheckedAtMs, String(checkedAt));
			if (!found) {
				update({ lastCheckedAtMs: checkedAt });
				settleUpToDate(version);
				return;
			}
			pending = found;
			const latest = found.version;
			tryWriteItem(storage, StorageKeys.updaterAvailable, JSON.stringify({ version: latest }));
			const skipped = readItem(storage, StorageKeys.updaterSkippedVersion);
			update({
				status: 'available',
				available: true,
				latestVersion: latest,
				lastCheckedAtMs: checkedAt,
				progress: null,
				error: null,
				promptVisible: latest !== skipped && latest !== dismissedVersion
			});
		} catch (error) {
			if (error instanceof NotSelfUpdatingError) {
				// Nothing failed: this copy is updated the way it was installed.
				pending = null;
				update({
					status: 'idle',
					selfUpdating: false,
					available: false,
					promptVisible: false,
					latestVersion: null,
					progress: null,
					error: null
				});
				return;
			}
			services.logError(CHECK_FAILED_LOG, error);
			update({ status: 'error', error: 'check', progress: null });
		}
	}

	/** Shares a running check; the install's own re-check comes through here too. */
	function sharedCheck(force: boolean): Promise<void> {
		if (runningCheck) return runningCheck;
		const run = runCheck(force).finally(() => {
			runningCheck = null;
		});
		runningCheck = run;
		return run;
	}

	function check(force = false): Promise<void> {
		return runningInstall ?? sharedCheck(force);
	}

	async function runInstall(): Promise<void> {
		if (runningCheck) await runningCheck;
		if (!pending) await sharedCheck(true);
		const handle = pending;
		if (!handle) return;
		update({ status: 'downloading', promptVisible: true, progress: 0, error: null });
		try {
			let received = 0;
			let total: number | null = null;
			await handle.downloadAndInstall((report) => {
				if (report.event === 'Started') {
					received = 0;
					total = report.contentLength !== null && report.contentLength > 0 ? report.contentLength : null;
					update({ status: 'downloading', progress: total !== null ? 0 : null });
				} else if (report.event === 'Progress') {
					received += report.chunkLength;
					update({ progress: total !== null ? Math.min(received / total, 1) : null });
				} else {
					update({ status: 'installing', progress: 1 });
				}
			});
			update({ status: 'restarting', progress: 1 });
			await services.restart();
		} catch (error) {
			services.logError(INSTALL_FAILED_LOG, error);
			update({ status: 'error', available: true, promptVisible: true, error: 'install' });
		}
	}

	function install(): Promise<void> {
		if (runningInstall) return runningInstall;
		const run = runInstall().finally(() => {
			runningInstall = null;
		});
		runningInstall = run;
		return run;
	}

	function hidePrompt(persist: boolean): void {
		const version = state.latestVersion;
		if (!state.available || version === null || BUSY_INSTALLING.has(state.status)) return;
		dismissedVersion = version;
		if (persist) tryWriteItem(storage, StorageKeys.updaterSkippedVersion, version);
		update({ promptVisible: false });
	}

	return {
		snapshot: () => ({ ...state }),
		subscribe(listener) {
			listeners.add(listener);
			listener({ ...state });
			return () => {
				listeners.delete(listener);
			};
		},
		check,
		install,
		dismissPrompt: () => hidePrompt(false),
		skipVersion: () => hidePrompt(true)
	};
}

/** The wire form of one progress report on the host's progress event. */
function readProgressEvent(payload: unknown): UpdateProgressEvent | null {
	if (typeof payload !== 'object' || payload === null) return null;
	const { event, data } = payload as { event?: unknown; data?: unknown };
	const fields = typeof data === 'object' && data !== null ? (data as Record<string, unknown>) : {};
	const length = (value: unknown) => (typeof value === 'number' && Number.isFinite(value) ? value : null);
	if (event === 'Started') return { event, contentLength: length(fields.contentLength) };
	if (event === 'Progress') return { event, chunkLength: length(fields.chunkLength) ?? 0 };
	if (event === 'Finished') return { event };
	return null;
}

/**
 * The real services through the host bridge. The updater's check answers a
 * resource id and the new version (or null); the combined download and
 * install reports its progress as events on a name the page chooses.
 */
export function hostUpdateServices(
	invoke: HostInvoke,
	listen: HostListen,
	randomUUID: () => string
): Omit<UpdateServices, 'now' | 'storage' | 'logError'> {
	return {
		async currentVersion() {
			const version = await invoke('plugin:app|version');
			if (typeof version !== 'string') throw new Error('Version query returned no text');
			return version;
		},
		async check() {
			let answer: unknown;
			try {
				answer = await invoke('plugin:updater|check', {});
			} catch (error) {
				if (error instanceof Error && error.message.startsWith(NOT_SELF_UPDATING)) {
					throw new NotSelfUpdatingError(error.message, { cause: error });
				}
				throw error;
			}
			if (answer === null || answer === undefined) return null;
			const { rid, version } = answer as { rid?: unknown; version?: unknown };
			if (typeof version !== 'string' || typeof rid !== 'number') {
				throw new Error('Updater answered an unreadable release');
			}
			return {
				version,
				async downloadAndInstall(onEvent) {
					const onEventName = `zorvime:updater-progress:${randomUUID()}` as const;
					const unlisten = await listen(onEventName, (payload) => {
						const report = readProgressEvent(payload);
						if (report) onEvent(report);
					});
					try {
						await invoke('plugin:updater|download_and_install', { onEvent: onEventName, rid, options: {} });
					} finally {
						unlisten();
					}
				}
			};
		},
		async restart() {
			await invoke('plugin:process|restart');
		}
	};
}

function defaultUpdateServices(): UpdateServices {
	return {
		now: () => Date.now(),
		storage: browserStorage(),
		...hostUpdateServices(hostInvoke, hostListen, () => crypto.randomUUID()),
		logError: (message, error) => console.error(message, error)
	};
}
