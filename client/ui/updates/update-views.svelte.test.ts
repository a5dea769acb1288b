// The prompt and the panel as a person meets them, over a controller whose
// snapshot the test sets.
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { UpdateController, UpdateSnapshot } from '$core/update-controller';
import UpdatePanel from './UpdatePanel.svelte';
import UpdatePrompt from './UpdatePrompt.svelte';
import { UpdateView } from './update-view.svelte';

let mounted: ReturnType<typeof mount> | null = null;
afterEach(() => {
	if (mounted) unmount(mounted);
	mounted = null;
	document.body.innerHTML = '';
});

function controllerAt(fields: Partial<UpdateSnapshot>) {
	let current: UpdateSnapshot = {
		status: 'available',
		available: true,
		promptVisible: true,
		currentVersion: '0.2.1',
		latestVersion: '0.2.2',
		lastCheckedAtMs: null,
		progress: null,
		error: null,
		selfUpdating: true,
		...fields
	};
	const listeners = new Set<(snapshot: UpdateSnapshot) => void>();
	const controller: UpdateController = {
		snapshot: () => current,
		subscribe: (listener) => {
			listeners.add(listener);
			listener(current);
			return () => listeners.delete(listener);
		},
		check: vi.fn(async () => undefined),
		install: vi.fn(async () => undefined),
		dismissPrompt: vi.fn(),
		skipVersion: vi.fn()
	};
	const set = (next: Partial<UpdateSnapshot>) => {
		current = { ...current, ...next };
		for (const listener of listeners) listener(current);
		flushSync();
	};
	return { controller, set };
}

const buttons = () =>
	[...document.querySelectorAll('button:not([aria-label])')].map((button) => ({
		text: button.textContent!.replace(/\s+/g, ' ').trim(),
		disabled: (button as HTMLButtonElement).disabled
	}));

describe('update prompt', () => {
	it('offers the found version, and locks its actions while it installs', () => {
		const { controller, set } = controllerAt({});
		const view = new UpdateView(controller);
		const stop = view.follow();
		mounted = mount(UpdatePrompt, { target: document.body, props: { view, onescape: () => undefined } });
		flushSync();
		expect(document.querySelector('[role="dialog"]')!.getAttribute('aria-labelledby')).toBe('update-title');
		expect(document.querySelector('#update-title')!.textContent).toBe('Zorvi update available');
		expect(document.querySelector('#update-description')!.textContent!.trim()).toBe(
			'Version 0.2.2 is ready to download and install.'
		);
		expect(buttons()).toEqual([
			{ text: 'Skip this version', disabled: false },
			{ text: 'Later', disabled: false },
			{ text: 'Update and restart', disabled: false }
		]);
		(document.querySelectorAll('button:not([aria-label])')[2] as HTMLButtonElement).click();
		expect(controller.install).toHaveBeenCalledOnce();

		set({ status: 'downloading', progress: null });
		expect(buttons().every((button) => button.disabled)).toBe(true);
		const bar = document.querySelector('[role="progressbar"]')!;
		expect([bar.getAttribute('aria-label'), bar.hasAttribute('aria-valuenow')]).toEqual(['Downloading update…', false]);

		set({ status: 'error', error: 'install' });
		expect(document.querySelector('[role="alert"]')!.textContent!.replace(/\s+/g, ' ').trim()).toBe(
			'Update failed Could not install the update.'
		);
		expect(buttons()[2]).toEqual({ text: 'Try again', disabled: false });
		stop();
	});
});

describe('update panel', () => {
	it('shows versions, the download in percent and the retry after a failed check', () => {
		const { controller, set } = controllerAt({ status: 'downloading', progress: 0.42, lastCheckedAtMs: 1 });
		mounted = mount(UpdatePanel, { target: document.body, props: { view: new UpdateView(controller) } });
		flushSync();
		const rows = [...document.querySelectorAll('dl div')].map((row) => row.textContent!.replace(/\s+/g, ' ').trim());
		expect(rows.slice(0, 2)).toEqual(['Current version 0.2.1', 'Latest version 0.2.2']);
		expect(document.querySelector('[role="status"]')!.textContent!.replace(/\s+/g, ' ').trim()).toBe(
			'Downloading update… 42%'
		);
		expect(buttons().map((button) => button.disabled)).toEqual([true, true]);

		set({ status: 'error', error: 'check', available: false, progress: null });
		expect(buttons()).toEqual([{ text: 'Try again', disabled: false }]);
		(document.querySelector('button') as HTMLButtonElement).click();
		expect(controller.check).toHaveBeenCalledWith(true);
	});
});
