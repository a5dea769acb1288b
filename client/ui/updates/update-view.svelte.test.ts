import { describe, expect, it, vi } from 'vitest';
import type { UpdateController, UpdateSnapshot } from '$core/update-controller';
import { panelStatusLine, promptStatusText, UpdateView, type StatusLine } from './update-view.svelte';

function snapshot(fields: Partial<UpdateSnapshot> = {}): UpdateSnapshot {
	return {
		status: 'idle',
		available: false,
		promptVisible: false,
		currentVersion: '0.2.1',
		latestVersion: '0.2.1',
		lastCheckedAtMs: null,
		progress: null,
		error: null,
		selfUpdating: true,
		...fields
	};
}

describe('update texts', () => {
	it('names each status in the prompt', () => {
		const cases: [Partial<UpdateSnapshot>, string][] = [
			[{ status: 'error', error: 'check' }, 'settings.retryUpdate'],
			[{ status: 'checking' }, 'settings.checkingForUpdates'],
			[{ status: 'downloading', progress: 0.2 }, 'settings.downloadingUpdate'],
			[{ status: 'installing' }, 'settings.installingUpdate'],
			[{ status: 'restarting' }, 'settings.restartingAfterUpdate'],
			[{ status: 'available', available: true }, 'settings.downloadAndRestart'],
			[{ status: 'idle' }, 'settings.downloadAndRestart']
		];
		for (const [fields, key] of cases) expect(promptStatusText(snapshot(fields)), fields.status).toBe(key);
	});

	it('gives the panel one status line', () => {
		const cases: [Partial<UpdateSnapshot>, StatusLine][] = [
			[
				{ status: 'error', error: 'install', available: true },
				{ kind: 'error', detail: 'settings.updateInstallFailed' }
			],
			[
				{ status: 'error', error: 'check' },
				{ kind: 'error', detail: 'settings.updateCheckFailed' }
			],
			[
				{ status: 'downloading', progress: 0.456 },
				{ kind: 'progress', text: 'settings.downloadingUpdate', percent: 46 }
			],
			[
				{ status: 'downloading', progress: 1.7 },
				{ kind: 'progress', text: 'settings.downloadingUpdate', percent: 100 }
			],
			[
				{ status: 'downloading', progress: null },
				{ kind: 'progress', text: 'settings.downloadingUpdate', percent: null }
			],
			[
				{ status: 'installing', progress: 1 },
				{ kind: 'progress', text: 'settings.installingUpdate', percent: null }
			],
			[{ status: 'available', available: true, lastCheckedAtMs: 5 }, { kind: 'available' }],
			[{ status: 'idle', lastCheckedAtMs: 5 }, { kind: 'up-to-date' }],
			[{ status: 'idle' }, null]
		];
		for (const [fields, line] of cases) expect(panelStatusLine(snapshot(fields)), JSON.stringify(fields)).toEqual(line);
	});
});

describe('update view', () => {
	it('follows the controller and retries by installing only when an update is known', async () => {
		let listener: ((next: UpdateSnapshot) => void) | null = null;
		const controller: UpdateController = {
			snapshot: () => snapshot(),
			subscribe: (next) => {
				listener = next;
				return () => {
					listener = null;
				};
			},
			check: vi.fn(async () => undefined),
			install: vi.fn(async () => undefined),
			dismissPrompt: vi.fn(),
			skipVersion: vi.fn()
		};
		const view = new UpdateView(controller);
		const stop = view.follow();
		listener!(snapshot({ status: 'checking' }));
		expect([view.busy, view.installing, view.retryGlyph]).toEqual([true, false, true]);
		listener!(snapshot({ status: 'error', error: 'check' }));
		await view.retry();
		expect(controller.check).toHaveBeenCalledWith(true);
		listener!(snapshot({ status: 'error', error: 'install', available: true }));
		await view.retry();
		expect(controller.install).toHaveBeenCalledOnce();
		stop();
		expect(listener).toBeNull();
	});
});
