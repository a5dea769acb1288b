import { describe, expect, it, vi } from 'vitest';
import { deferred, FakeClock, memoryStorage, settle, type MemoryStorage } from '$core/test-support';
import {
	CHECK_FAILED_LOG,
	compareVersions,
	createUpdateController,
	hostUpdateServices,
	INSTALL_FAILED_LOG,
	NOT_SELF_UPDATING,
	NotSelfUpdatingError,
	type UpdateHandle,
	type UpdateProgressEvent,
	type UpdateServices
} from './update-controller';

const DAY = 86_400_000;
const AVAILABLE = 'zorvi.windowsUpdater.available';
const SKIPPED = 'zorvi.windowsUpdater.skippedVersion';
const LAST_CHECKED = 'zorvi.windowsUpdater.lastCheckedAtMs';

function release(version: string, reports: UpdateProgressEvent[] = [], failure?: Error): UpdateHandle {
	return {
		version,
		async downloadAndInstall(onEvent) {
			for (const report of reports) onEvent(report);
			if (failure) throw failure;
		}
	};
}

function setup(options: { storage?: MemoryStorage; running?: string; found?: UpdateHandle | null } = {}) {
	const clock = new FakeClock();
	const storage = options.storage ?? memoryStorage();
	let found = options.found ?? null;
	const services = {
		now: clock.now,
		storage,
		currentVersion: vi.fn(async () => options.running ?? '0.2.1'),
		check: vi.fn(async () => found),
		restart: vi.fn(async () => undefined),
		logError: vi.fn()
	} satisfies UpdateServices;
	const controller = createUpdateController(services);
	return {
		clock,
		storage,
		services,
		controller,
		offer: (next: UpdateHandle | null) => {
			found = next;
		}
	};
}

describe('version comparison', () => {
	it.each([
		['v1.2.3', '1.2.3', 0],
		['1.10.0', '1.9.9', 1],
		['0.2.1', '0.2.2', -1],
		[' 2.0.0 ', '1.99.99', 1],
		['1.2.3-beta', '1.2.3', 'unknown'],
		['1.2', '1.2.0', 'unknown']
	] as const)('%s against %s is %s', (a, b, expected) => {
		expect(compareVersions(a, b)).toBe(expected);
	});
});

describe('update controller', () => {
	it('starts from what the last run stored', () => {
		const storage = memoryStorage({ [AVAILABLE]: '{"version":"0.2.2"}', [LAST_CHECKED]: '1000', [SKIPPED]: '0.2.2' });
		expect(setup({ storage }).controller.snapshot()).toEqual({
			status: 'available',
			available: true,
			promptVisible: false,
			currentVersion: null,
			latestVersion: '0.2.2',
			lastCheckedAtMs: 1000,
			progress: null,
			error: null,
			selfUpdating: true
		});
		const garbage = memoryStorage({ [AVAILABLE]: '{"version":7}', [LAST_CHECKED]: '-5' });
		expect(setup({ storage: garbage }).controller.snapshot()).toMatchObject({
			status: 'idle',
			available: false,
			lastCheckedAtMs: null
		});
	});

	it('asks the updater at most once in 24 hours unless forced, and a future check time holds nothing back', async () => {
		const { clock, services, controller, storage } = setup();
		await controller.check();
		expect(services.check).toHaveBeenCalledTimes(1);
		expect(storage.map.get(LAST_CHECKED)).toBe(String(clock.nowMs));
		expect(controller.snapshot()).toMatchObject({ status: 'idle', currentVersion: '0.2.1', latestVersion: '0.2.1' });

		clock.advance(DAY - 1);
		await controller.check();
		expect(services.check).toHaveBeenCalledTimes(1);
		await controller.check(true);
		expect(services.check).toHaveBeenCalledTimes(2);
		clock.advance(DAY);
		await controller.check();
		expect(services.check).toHaveBeenCalledTimes(3);

		const future = setup({ storage: memoryStorage({ [LAST_CHECKED]: String(clock.nowMs * 2) }) });
		await future.controller.check();
		expect(future.services.check).toHaveBeenCalledTimes(1);
	});

	it('logs a failed check and leaves the last check time so the next call checks again', async () => {
		const { services, controller } = setup();
		services.check.mockRejectedValueOnce(new Error('manifest unreachable'));
		await controller.check();
		expect(services.logError).toHaveBeenCalledWith(CHECK_FAILED_LOG, expect.any(Error));
		expect(controller.snapshot()).toMatchObject({ status: 'error', error: 'check', lastCheckedAtMs: null });
		await controller.check();
		expect(services.check).toHaveBeenCalledTimes(2);
		expect(controller.snapshot()).toMatchObject({ status: 'idle', error: null });
	});

	it('a copy that cannot update itself settles calmly: no failure, no log, no prompt, no check time', async () => {
		const storage = memoryStorage({ [AVAILABLE]: '{"version":"0.2.2"}' });
		const { services, controller } = setup({ storage });
		services.check.mockRejectedValue(new NotSelfUpdatingError(NOT_SELF_UPDATING));
		await controller.check();
		expect(controller.snapshot()).toMatchObject({
			status: 'idle',
			error: null,
			selfUpdating: false,
			available: false,
			promptVisible: false,
			latestVersion: null,
			lastCheckedAtMs: null
		});
		expect(services.logError).not.toHaveBeenCalled();
		await controller.install();
		expect(controller.snapshot()).toMatchObject({ status: 'idle', selfUpdating: false });
	});

	it('reads the updater’s answer for such a copy from the host, and passes every other failure on', async () => {
		const refusing = (message: string) =>
			hostUpdateServices(
				async () => {
					throw new Error(message);
				},
				async () => () => undefined,
				() => 'id'
			);
		await expect(refusing(`${NOT_SELF_UPDATING}: only a user-local install does.`).check()).rejects.toBeInstanceOf(
			NotSelfUpdatingError
		);
		const other = refusing('The release manifest is unreadable').check();
		await expect(other).rejects.toThrow('The release manifest is unreadable');
		await expect(other).rejects.not.toBeInstanceOf(NotSelfUpdatingError);
	});

	it('hides a skipped version for good but shows a newer one', async () => {
		const first = setup({ found: release('0.2.2') });
		await first.controller.check();
		expect(first.controller.snapshot()).toMatchObject({
			status: 'available',
			promptVisible: true,
			latestVersion: '0.2.2'
		});
		first.controller.skipVersion();
		expect(first.controller.snapshot().promptVisible).toBe(false);

		const restarted = setup({ storage: first.storage, found: release('0.2.2') });
		expect(restarted.controller.snapshot().promptVisible).toBe(false);
		await restarted.controller.check(true);
		expect(restarted.controller.snapshot().promptVisible).toBe(false);
		restarted.offer(release('0.2.3'));
		await restarted.controller.check(true);
		expect(restarted.controller.snapshot()).toMatchObject({ promptVisible: true, latestVersion: '0.2.3' });
	});

	it('hides a version put off with "later" only until the program restarts', async () => {
		const first = setup({ found: release('0.2.2') });
		await first.controller.check();
		first.controller.dismissPrompt();
		await first.controller.check(true);
		expect(first.controller.snapshot().promptVisible).toBe(false);
		expect(setup({ storage: first.storage }).controller.snapshot().promptVisible).toBe(true);
	});

	it('settles a stored update that is not newer than the running program, even when the check is held back', async () => {
		const storage = memoryStorage({
			[AVAILABLE]: '{"version":"0.2.1"}',
			[LAST_CHECKED]: String(new FakeClock().nowMs - 1000)
		});
		const { controller, services } = setup({ storage, running: '0.2.1' });
		await controller.check();
		expect(services.check).not.toHaveBeenCalled();
		expect(controller.snapshot()).toMatchObject({ status: 'idle', available: false, promptVisible: false });
		expect(storage.map.has(AVAILABLE)).toBe(false);
	});

	it.each([
		['0.2.0', false],
		['0.3.0', true],
		['0.3.0-rc1', false]
	])('on settling keeps a skipped %s only when it is newer: %s', async (skipped, kept) => {
		const { controller, storage } = setup({ storage: memoryStorage({ [SKIPPED]: skipped }) });
		await controller.check();
		expect(storage.map.has(SKIPPED)).toBe(kept);
	});

	it('never clears a stored update whose version cannot be compared', async () => {
		const storage = memoryStorage({
			[AVAILABLE]: '{"version":"0.2.2-beta"}',
			[LAST_CHECKED]: String(new FakeClock().nowMs - 1000)
		});
		const { controller } = setup({ storage });
		await controller.check();
		expect(controller.snapshot()).toMatchObject({ available: true, latestVersion: '0.2.2-beta' });
	});

	it('reports download progress against the known length, then installs and restarts', async () => {
		const reports: UpdateProgressEvent[] = [
			{ event: 'Started', contentLength: 200 },
			{ event: 'Progress', chunkLength: 50 },
			{ event: 'Progress', chunkLength: 250 },
			{ event: 'Finished' }
		];
		const { controller, services } = setup({ found: release('0.2.2', reports) });
		await controller.check();
		const seen: [string, number | null][] = [];
		controller.subscribe((s) => seen.push([s.status, s.progress]));
		await controller.install();
		expect(seen).toEqual([
			['available', null],
			['downloading', 0],
			['downloading', 0],
			['downloading', 0.25],
			['downloading', 1],
			['installing', 1],
			['restarting', 1]
		]);
		expect(services.restart).toHaveBeenCalledTimes(1);
	});

	it('shows no progress figure when the length is unknown', async () => {
		const reports: UpdateProgressEvent[] = [
			{ event: 'Started', contentLength: null },
			{ event: 'Progress', chunkLength: 50 }
		];
		const { controller } = setup({ found: release('0.2.2', reports, new Error('signature mismatch')) });
		await controller.check();
		const progress: (number | null)[] = [];
		controller.subscribe((s) => progress.push(s.progress));
		await controller.install();
		expect(progress.slice(2, 4)).toEqual([null, null]);
	});

	it('turns a failed install into an install error with the prompt shown', async () => {
		const { controller, services } = setup({ found: release('0.2.2', [], new Error('signature mismatch')) });
		await controller.check();
		controller.dismissPrompt();
		await controller.install();
		expect(services.logError).toHaveBeenCalledWith(INSTALL_FAILED_LOG, expect.any(Error));
		expect(controller.snapshot()).toMatchObject({
			status: 'error',
			error: 'install',
			available: true,
			promptVisible: true
		});
		expect(services.restart).not.toHaveBeenCalled();
	});

	it('re-checks before installing an update known only from storage', async () => {
		const storage = memoryStorage({
			[AVAILABLE]: '{"version":"0.2.2"}',
			[LAST_CHECKED]: String(new FakeClock().nowMs - 1000)
		});
		const none = setup({ storage });
		await none.controller.install();
		expect(none.services.check).toHaveBeenCalledTimes(1);
		expect(none.controller.snapshot()).toMatchObject({ status: 'idle', available: false });
		expect(none.services.restart).not.toHaveBeenCalled();

		const again = setup({ storage: memoryStorage({ [AVAILABLE]: '{"version":"0.2.2"}' }), found: release('0.2.2') });
		await again.controller.install();
		expect(again.services.restart).toHaveBeenCalledTimes(1);
	});

	it('shares running work: checks join a check, a check during an install joins the install, later and skip wait', async () => {
		const download = deferred<void>();
		const handle: UpdateHandle = { version: '0.2.2', downloadAndInstall: () => download.promise };
		const { controller, services, storage } = setup({ found: handle });
		const first = controller.check(true);
		const second = controller.check(true);
		await Promise.all([first, second]);
		expect(services.check).toHaveBeenCalledTimes(1);

		const installing = controller.install();
		await settle();
		expect(controller.install()).toBe(installing);
		expect(controller.check(true)).toBe(installing);
		controller.dismissPrompt();
		controller.skipVersion();
		expect(controller.snapshot()).toMatchObject({ status: 'downloading', promptVisible: true });
		expect(storage.map.has(SKIPPED)).toBe(false);
		download.resolve();
		await installing;
		expect(services.check).toHaveBeenCalledTimes(1);
	});

	it('keeps working when local storage refuses every access', async () => {
		const storage = memoryStorage();
		storage.broken = true;
		const { controller } = setup({ storage, found: release('0.2.2') });
		await controller.check();
		controller.skipVersion();
		expect(controller.snapshot()).toMatchObject({ status: 'available', promptVisible: false });
	});
});
