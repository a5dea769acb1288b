import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ChannelSummary } from '$core/runtime';
import { deferred, settle } from '$core/test-support';
import { normalizeChannelSettings } from '$rules/channel-settings';
import { ChannelList } from './channel-list.svelte';
import type { Route } from './routes';
import { Shell, type ShellRuntime } from './shell.svelte';
import { channelSummary } from './test-fixtures';

const A = 'a'.repeat(64);
const B = 'b'.repeat(64);

function summary(viewId: string): ChannelSummary {
	return channelSummary({
		viewId,
		channelCode: viewId.slice(0, 32),
		title: `Channel ${viewId[0]}`,
		unreadCount: 1,
		notificationCount: 1,
		latestAtMs: 1
	});
}

function fakeRuntime() {
	const calls: string[] = [];
	const record =
		(name: string, answer: unknown = undefined) =>
		async (...args: unknown[]) => {
			calls.push(`${name}(${args.map((arg) => JSON.stringify(arg)).join(',')})`);
			return answer;
		};
	const runtime = {
		channels: {
			list: async () => [summary(A), summary(B)],
			unsubscribe: record('unsubscribe'),
			preview: record('preview'),
			subscribe: record('subscribe'),
			updateMeta: record('updateMeta')
		},
		history: { markChannelRead: record('markChannelRead'), backfillAll: async () => 0 },
		notifications: {
			setActiveView: record('setActiveView'),
			clearPresented: record('clearPresented'),
			permission: async () => 'granted' as const
		},
		settings: {
			getChannel: async () => normalizeChannelSettings({}),
			setChannel: record('setChannel'),
			claimNotificationPermissionPrompt: record('claim', 'claim-1'),
			completeNotificationPermissionPrompt: record('complete', true),
			releaseNotificationPermissionPrompt: record('release')
		}
	} as unknown as ShellRuntime;
	return { runtime, calls };
}

let calls: string[];
let runtime: ShellRuntime;
let shell: Shell;
let navigated: Route[];
let errors: ReturnType<typeof vi.spyOn>;

beforeEach(async () => {
	({ runtime, calls } = fakeRuntime());
	navigated = [];
	const list = new ChannelList(runtime);
	await list.load();
	shell = new Shell({
		runtime,
		list,
		now: () => 1_000_000,
		navigate: (route) => {
			navigated.push(route);
			shell.route = route;
		}
	});
	shell.sheetAvailable = true;
	errors = vi.spyOn(console, 'error').mockImplementation(() => undefined);
});
afterEach(() => errors.mockRestore());

describe('closing the window with no tray on screen', () => {
	it('says once that Zorvi keeps running, then hides; later closes hide at once', async () => {
		let told = false;
		const hidden: string[] = [];
		const windowed = new Shell({
			runtime,
			list: new ChannelList(runtime),
			now: () => 0,
			navigate: () => undefined,
			mainWindow: {
				claimKeepsRunningNotice: () => !told && (told = true),
				hideMainWindow: async () => void hidden.push('hide')
			}
		});
		windowed.closedWithoutTray();
		expect([windowed.keepsRunningOpen, windowed.modalOpen, hidden]).toEqual([true, true, []]);
		// Escape answers the notice as its button does.
		expect(windowed.closeRequest()).toBe(true);
		expect([windowed.keepsRunningOpen, hidden]).toEqual([false, ['hide']]);
		windowed.closedWithoutTray();
		expect([windowed.keepsRunningOpen, hidden]).toEqual([false, ['hide', 'hide']]);
	});
});

describe('close request order', () => {
	type Setup = (shell: Shell) => void;
	const openActions: Setup = (s) => s.openActions({ viewId: A, title: 'A' });
	const cases: [string, Setup[], (s: Shell) => unknown, unknown][] = [
		[
			'Escape with the actions and the temporary-mute choices closes only the choices',
			[openActions, (s) => s.openMuteChoices()],
			(s) => [s.muteChoicesOpen, s.actions?.viewId],
			[false, A]
		],
		[
			'the unsubscribe confirmation goes before the actions',
			[openActions, (s) => s.askUnsubscribe()],
			(s) => [s.unsubscribeTarget, s.actions?.viewId],
			[null, A]
		],
		['the actions close', [openActions], (s) => s.actions, null],
		[
			'a registered overlay goes before the shell’s own sheets',
			[openActions, (s) => void s.overlays.register(() => undefined)],
			(s) => [s.overlays.count, s.actions?.viewId],
			[1, A]
		],
		[
			'an overlay that refuses passes the request on',
			[openActions, (s) => void s.overlays.register(() => false)],
			(s) => [s.overlays.count, s.actions],
			[1, null]
		],
		['the add-channel form closes', [(s) => s.openAddChannel()], (s) => s.add.open, false],
		[
			'the settings page goes back',
			[
				(s) => {
					s.route = { kind: 'settings' };
				}
			],
			() => navigated.at(-1),
			{ kind: 'channels' }
		]
	];
	for (const [name, setup, read, expected] of cases) {
		it(name, () => {
			for (const step of setup) step(shell);
			expect(shell.closeRequest()).toBe(true);
			expect(read(shell)).toEqual(expected);
		});
	}

	it('dismisses the update prompt before the shell’s own dialogs, and not while one of them is open', () => {
		const dismissed: string[] = [];
		const withPrompt = new Shell({
			runtime,
			list: shell.list,
			now: () => 0,
			navigate: () => undefined,
			dismissUpdatePrompt: () => dismissed.push('later')
		});
		withPrompt.updatePromptWanted = true;
		expect(withPrompt.updatePromptVisible).toBe(true);
		expect(withPrompt.closeRequest()).toBe(true);
		expect(dismissed).toEqual(['later']);
		withPrompt.openActions({ viewId: A, title: 'A' });
		expect(withPrompt.updatePromptVisible).toBe(false);
		withPrompt.closeRequest();
		expect([dismissed.length, withPrompt.actions]).toEqual([1, null]);
	});

	it('leaves an unhandled request to the window', () => {
		expect(shell.closeRequest()).toBe(false);
	});

	it('closes the discard dialog first, and a dirty sheet asks before it closes', () => {
		shell.openSheet(A);
		shell.reportSheet({ dirty: true, busy: false, innerOverlay: false });
		expect(shell.closeRequest()).toBe(true);
		expect([shell.discardOpen, shell.sheet?.viewId]).toEqual([true, A]);
		expect(shell.closeRequest()).toBe(true);
		expect([shell.discardOpen, shell.sheet?.viewId]).toEqual([false, A]);
	});
});

describe('navigation guard around the settings sheet', () => {
	it('holds a navigation behind the discard dialog; closing without saving completes it', () => {
		shell.openSheet(A);
		shell.reportSheet({ dirty: true, busy: false, innerOverlay: false });
		const proceed = vi.fn();
		expect(shell.guard({ kind: 'channel', viewId: B }, proceed)).toBe(false);
		expect(shell.discardOpen).toBe(true);
		shell.closeWithoutSaving();
		expect(proceed).toHaveBeenCalledOnce();
		expect(shell.sheet).toBeNull();
	});

	it('refuses every navigation while the sheet saves', () => {
		shell.openSheet(A);
		shell.reportSheet({ dirty: true, busy: true, innerOverlay: false });
		expect(shell.guard({ kind: 'channels' }, vi.fn())).toBe(false);
		expect(shell.discardOpen).toBe(false);
	});

	it('closes a clean sheet and lets the navigation go', () => {
		shell.openSheet(A);
		expect(shell.guard({ kind: 'channel', viewId: B }, vi.fn())).toBe(true);
		expect(shell.sheet).toBeNull();
	});

	it('save and close: a save that works completes the navigation, one that fails keeps the sheet', async () => {
		shell.openSheet(A);
		shell.reportSheet({ dirty: true, busy: false, innerOverlay: false });
		const save = deferred<boolean>();
		shell.attachSheet({ save: () => save.promise });
		const proceed = vi.fn();
		shell.guard({ kind: 'settings' }, proceed);
		const saving = shell.saveAndClose();
		expect(shell.guard({ kind: 'channels' }, vi.fn())).toBe(false);
		save.resolve(false);
		await saving;
		expect([shell.discardOpen, shell.sheet?.viewId]).toEqual([false, A]);
		expect(proceed).not.toHaveBeenCalled();

		shell.guard({ kind: 'settings' }, proceed);
		shell.attachSheet({ save: async () => true });
		await shell.saveAndClose();
		expect(proceed).toHaveBeenCalledOnce();
		expect(shell.sheet).toBeNull();
	});
});

describe('channel actions', () => {
	it('marks read, clears presented notifications, closes and reloads', async () => {
		shell.openActions({ viewId: A, title: 'A' });
		await shell.markRead();
		expect(calls).toEqual([`markChannelRead("${A}")`, `clearPresented("${A}")`]);
		expect(shell.actions).toBeNull();
	});

	it('shows a failed mark-read in the sheet and keeps it open', async () => {
		runtime.history.markChannelRead = async () => {
			throw new Error('gone');
		};
		shell.openActions({ viewId: A, title: 'A' });
		await shell.markRead();
		expect([shell.actions?.viewId, shell.actionsError, shell.actionsBusy]).toEqual([
			A,
			'channel.markReadFailed',
			false
		]);
	});

	it('mutes for the chosen time from now', async () => {
		shell.openActions({ viewId: A, title: 'A' });
		shell.openMuteChoices();
		await shell.chooseMute(60);
		const written = calls.find((call) => call.startsWith('setChannel'))!;
		expect(written).toContain(`"muteUntilMs":${1_000_000 + 3_600_000}`);
		expect([shell.actions, shell.muteChoicesOpen]).toEqual([null, false]);
	});

	it('unsubscribes after confirmation and leaves the channel that was open', async () => {
		shell.route = { kind: 'channel', viewId: A };
		shell.openActions({ viewId: A, title: 'A' });
		shell.askUnsubscribe();
		await shell.confirmUnsubscribe();
		expect(calls).toEqual([`clearPresented("${A}")`, `unsubscribe("${A}")`]);
		expect(navigated).toEqual([{ kind: 'channels' }]);
		expect([shell.unsubscribeTarget, shell.actions]).toEqual([null, null]);
	});

	it('keeps the confirmation with its error when unsubscribing fails', async () => {
		runtime.channels.unsubscribe = async () => {
			throw new Error('host refused');
		};
		shell.openActions({ viewId: B, title: 'B' });
		shell.askUnsubscribe();
		await shell.confirmUnsubscribe();
		expect([shell.unsubscribeTarget?.viewId, shell.unsubscribeError]).toEqual([B, 'channel.unsubscribeFailed']);
	});

	it('opens the settings sheet on the channel, or only closes the actions when it is open there', () => {
		shell.openActions({ viewId: B, title: 'B' });
		shell.openChannelSettings();
		expect([navigated, shell.sheet?.viewId, shell.actions]).toEqual([[{ kind: 'channel', viewId: B }], B, null]);
		shell.openActions({ viewId: B, title: 'B' });
		shell.openChannelSettings();
		expect([navigated.length, shell.sheet?.viewId, shell.actions]).toEqual([1, B, null]);
	});
});

describe('active view', () => {
	it('reports the open channel only while nothing covers it, in order', async () => {
		shell.route = { kind: 'channel', viewId: A };
		await shell.reportActiveView();
		shell.openActions({ viewId: A, title: 'A' });
		await shell.reportActiveView();
		shell.closeActions();
		const unregister = shell.overlays.register(() => undefined, { blocksActiveView: false });
		await shell.reportActiveView();
		unregister();
		expect(shell.overlays.count).toBe(0);
		shell.overlays.register(() => undefined);
		await shell.reportActiveView();
		shell.route = { kind: 'channel', viewId: 'c'.repeat(64) };
		await shell.reportActiveView();
		expect(calls).toEqual([
			`setActiveView("${A}")`,
			'setActiveView(null)',
			`setActiveView("${A}")`,
			'setActiveView(null)'
		]);
	});
});

describe('permission prompt', () => {
	it('completes the claim at once on the desktop, where the permission is granted', async () => {
		await shell.runPermissionFlow();
		expect(calls).toEqual(['claim()', 'complete("claim-1")']);
		expect(shell.permissionOpen).toBe(false);
	});

	it('gives the claim back when the flow fails', async () => {
		runtime.notifications.permission = async () => {
			throw new Error('no');
		};
		await shell.runPermissionFlow();
		await settle();
		expect(calls).toEqual(['claim()', 'release("claim-1")']);
	});
});
