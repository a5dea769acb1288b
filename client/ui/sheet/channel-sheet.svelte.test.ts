import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ChannelMetaUpdate, ChannelSummary } from '$core/runtime';
import { deferred } from '$core/test-support';
import { normalizeChannelSettings, type ChannelSettings } from '$rules/channel-settings';
import { channelSummary } from '../test-fixtures';
import { ChannelSheetState, maskedLink, newHighlightId, type SheetRuntime } from './channel-sheet.svelte';

const VIEW = 'a'.repeat(64);
const CODE = '0123456789abcdef0123456789abcdef';

/** A channel store in memory: what the sheet writes, and which step fails. */
function fakeStore() {
	const state = {
		channel: channelSummary({
			viewId: VIEW,
			channelCode: CODE,
			registrationUrl: `http://127.0.0.1:8470/c/${CODE}`,
			title: 'Builds',
			style: { icon: 'bolt', accent: 'amber' },
			favorite: false
		}) as ChannelSummary | null,
		settings: normalizeChannelSettings({ mute: true }),
		fail: null as null | 'updateMeta' | 'setFavorite' | 'setChannel',
		calls: [] as string[]
	};
	const failing = (step: string) => {
		state.calls.push(step);
		if (state.fail === step) {
			state.fail = null; // the rollback's own write goes through
			throw new Error(`${step} failed`);
		}
	};
	const runtime = {
		settings: {
			getChannel: async () => structuredClone(state.settings),
			setChannel: async (_viewId: string, settings: ChannelSettings) => {
				failing('setChannel');
				state.settings = structuredClone(settings);
			}
		},
		channels: {
			resolve: async () => (state.channel ? { ...state.channel } : null),
			updateMeta: async (_viewId: string, meta: ChannelMetaUpdate) => {
				failing('updateMeta');
				if (!state.channel) return;
				state.channel = {
					...state.channel,
					title: meta.title ?? null,
					style: { icon: meta.icon ?? null, accent: meta.accent ?? null }
				};
			},
			setFavorite: async (_viewId: string, favorite: boolean) => {
				failing('setFavorite');
				if (state.channel) state.channel = { ...state.channel, favorite };
			},
			unsubscribe: async () => undefined
		},
		history: { clearChannelHistory: async () => undefined },
		platform: { copyText: async () => undefined }
	} as unknown as SheetRuntime;
	return { state, runtime };
}

let store: ReturnType<typeof fakeStore>;
let sheet: ChannelSheetState;
let errors: ReturnType<typeof vi.spyOn>;

beforeEach(async () => {
	store = fakeStore();
	sheet = new ChannelSheetState({
		runtime: store.runtime,
		channel: store.state.channel!,
		now: () => 1_700_000_000_000,
		random: () => 0.5,
		setTimeout: () => 0,
		clearTimeout: () => undefined
	});
	await sheet.load(true);
	errors = vi.spyOn(console, 'error').mockImplementation(() => undefined);
});
afterEach(() => errors.mockRestore());

describe('draft and snapshots', () => {
	it('is clean after loading and again after an edit is undone', () => {
		expect(sheet.draft?.mute).toBe(true);
		expect(sheet.dirty).toBe(false);
		sheet.draft!.mute = false;
		expect(sheet.dirty).toBe(true);
		sheet.draft!.mute = true;
		expect(sheet.dirty).toBe(false);
		// Padding a text the save trims changes nothing that would be stored.
		sheet.title = '  Builds ';
		expect(sheet.dirty).toBe(false);
	});

	it('counts an open highlight editor as unsaved work', () => {
		sheet.addRule();
		expect(sheet.dirty).toBe(true);
		sheet.closeInner('highlight');
		expect(sheet.dirty).toBe(false);
	});

	it('marks the first load failed when the channel is gone', async () => {
		store.state.channel = null;
		const gone = new ChannelSheetState({ runtime: store.runtime, channel: sheet.channel });
		store.runtime.settings.getChannel = async () => {
			throw new Error('Channel is no longer subscribed');
		};
		await gone.load(true);
		expect(gone.loadFailed).toBe(true);
		expect(gone.error).toBe('channelSettings.loadFailed');
	});

	it('drops the answer of an older load', async () => {
		const slow = deferred<ChannelSettings>();
		const fast = normalizeChannelSettings({ minRingLevel: 7 });
		let first = true;
		store.runtime.settings.getChannel = () => {
			if (first) {
				first = false;
				return slow.promise;
			}
			return Promise.resolve(fast);
		};
		const older = sheet.load();
		await sheet.load();
		slow.resolve(normalizeChannelSettings({ minRingLevel: 1 }));
		await older;
		expect(sheet.draft?.minRingLevel).toBe(7);
	});
});

describe('save', () => {
	it('writes title, style, favourite and settings and renews the snapshots', async () => {
		sheet.title = ' Deploys ';
		sheet.icon = '';
		sheet.favorite = true;
		sheet.draft!.keywordsExclude = ['noise'];
		expect(await sheet.save()).toBe(true);
		expect(store.state.calls).toEqual(['updateMeta', 'setFavorite', 'setChannel']);
		expect(store.state.channel).toMatchObject({
			title: 'Deploys',
			style: { icon: null, accent: 'amber' },
			favorite: true
		});
		expect(store.state.settings.keywordsExclude).toEqual(['noise']);
		expect(sheet.dirty).toBe(false);
		expect(sheet.notice).toBe('channelSettings.saved');
	});

	it.each(['updateMeta', 'setFavorite', 'setChannel'] as const)('puts everything back when %s fails', async (step) => {
		const before = { channel: { ...store.state.channel }, settings: structuredClone(store.state.settings) };
		sheet.title = 'Renamed';
		sheet.accent = 'rose';
		sheet.favorite = true;
		sheet.draft!.mute = false;
		store.state.fail = step;
		expect(await sheet.save()).toBe(false);
		expect(sheet.error).toBe('channelSettings.saveFailed');
		expect(store.state.channel).toMatchObject({
			title: before.channel.title,
			style: before.channel.style,
			favorite: before.channel.favorite
		});
		expect(store.state.settings).toEqual(before.settings);
		// The draft stays as the user left it, to be saved again.
		expect(sheet.title).toBe('Renamed');
		expect(sheet.dirty).toBe(true);
	});

	it('refuses a channel that is gone', async () => {
		sheet.draft!.mute = false;
		store.state.channel = null;
		expect(await sheet.save()).toBe(false);
		expect(sheet.error).toBe('channelSettings.noLongerSubscribed');
		expect(store.state.calls).toEqual([]);
	});
});

describe('changes made elsewhere', () => {
	it('reloads a clean sheet, flags a dirty one and then refuses to save until reloaded', async () => {
		store.state.settings = normalizeChannelSettings({ mute: false, minRingLevel: 3 });
		await sheet.handleEvent({ type: 'settings-changed', viewId: VIEW });
		expect(sheet.draft?.minRingLevel).toBe(3);
		expect(sheet.conflict).toBe(false);

		sheet.draft!.alwaysUrgent = true;
		store.state.settings = normalizeChannelSettings({ minRingLevel: 4 });
		await sheet.handleEvent({ type: 'settings-changed', viewId: VIEW });
		expect(sheet.conflict).toBe(true);
		expect(sheet.canSave).toBe(false);
		expect(await sheet.save()).toBe(false);
		expect(sheet.error).toBe('channelSettings.conflictBeforeSave');
		expect(store.state.calls).toEqual([]);

		await sheet.reload();
		expect(sheet.conflict).toBe(false);
		expect(sheet.draft?.minRingLevel).toBe(4);
		expect(sheet.dirty).toBe(false);
	});

	it('flags a title changed in another window while the draft is dirty', async () => {
		sheet.draft!.mute = false;
		await sheet.handleEvent({ type: 'channels-changed' });
		expect(sheet.conflict).toBe(false); // nothing of this channel changed
		store.state.channel = { ...store.state.channel!, title: 'Renamed elsewhere' };
		await sheet.handleEvent({ type: 'channels-changed' });
		expect(sheet.conflict).toBe(true);
	});

	it('ignores another channel and anything while saving', async () => {
		sheet.draft!.mute = false;
		await sheet.handleEvent({ type: 'settings-changed', viewId: 'b'.repeat(64) });
		expect(sheet.conflict).toBe(false);
		sheet.saving = true;
		await sheet.handleEvent({ type: 'settings-changed', viewId: VIEW });
		expect(sheet.conflict).toBe(false);
	});
});

describe('highlight rules', () => {
	it('gives a new rule its id shape and defaults', () => {
		expect(newHighlightId(1_700_000_000_000, () => 0.999)).toMatch(/^highlight-1700000000000-[0-9a-z]{6}$/);
		sheet.addRule();
		expect(sheet.editing?.rule).toMatchObject({ phrase: '', isRegex: false, color: 'yellow', enabled: true });
		expect(sheet.editing?.rule.id).toMatch(/^highlight-1700000000000-[0-9a-z]{6}$/);
	});

	it('refuses a blank phrase and stores a trimmed one', () => {
		sheet.addRule();
		sheet.editing!.rule.phrase = '   ';
		expect(sheet.saveRule()).toBe(false);
		sheet.editing!.rule.phrase = '  error\\s+\\d+ ';
		sheet.editing!.rule.isRegex = true;
		expect(sheet.saveRule()).toBe(true);
		expect(sheet.rules).toEqual([expect.objectContaining({ phrase: 'error\\s+\\d+', isRegex: true })]);
		expect(sheet.open.highlight).toBe(false);
	});

	it('edits a copy, and a rule removed meanwhile gives ruleChanged', () => {
		sheet.addRule();
		sheet.editing!.rule.phrase = 'deploy';
		sheet.saveRule();
		const id = sheet.rules[0]!.id;
		sheet.editRule(id);
		sheet.editing!.rule.color = 'rose';
		expect(sheet.rules[0]!.color).toBe('yellow');
		sheet.deleteRule(id);
		expect(sheet.saveRule()).toBe(false);
		expect(sheet.error).toBe('channelSettings.ruleChanged');
		expect(sheet.conflict).toBe(true);
	});

	it('stops adding at 20 rules', () => {
		sheet.draft!.highlightRules = Array.from({ length: 19 }, (_, index) => ({
			id: `r${index}`,
			phrase: `p${index}`,
			isRegex: false,
			color: 'yellow',
			enabled: true
		}));
		expect(sheet.canAddRule).toBe(true);
		sheet.addRule();
		sheet.editing!.rule.phrase = 'twentieth';
		sheet.saveRule();
		expect(sheet.canAddRule).toBe(false);
	});
});

describe('management and link', () => {
	it('needs two presses, and arming one disarms the other', async () => {
		const clear = vi.spyOn(store.runtime.history, 'clearChannelHistory');
		await sheet.pressClear();
		expect(sheet.clearArmed).toBe(true);
		expect(await sheet.pressUnsubscribe()).toBe(false);
		expect(sheet.clearArmed).toBe(false);
		expect(sheet.unsubscribeArmed).toBe(true);
		await sheet.pressClear();
		await sheet.pressClear();
		expect(clear).toHaveBeenCalledTimes(1);
		expect(sheet.notice).toBe('channelSettings.clearHistorySuccess');
	});

	it('masks the code in the link to its first 6 and last 4 characters', () => {
		expect(maskedLink(`https://x.test/c/${CODE}`, CODE)).toBe('https://x.test/c/012345…cdef');
		expect(sheet.shownLink).toBe('http://127.0.0.1:8470/c/012345…cdef');
		sheet.codeRevealed = true;
		expect(sheet.shownLink).toContain(CODE);
	});

	it('closes inner sheets in their order', () => {
		sheet.openInner('appearance');
		sheet.openInner('qr');
		sheet.addRule();
		const closed: string[] = [];
		while (sheet.closeTopInner()) closed.push(JSON.stringify(sheet.open));
		expect(closed).toHaveLength(3);
		expect(sheet.open.appearance).toBe(false);
		expect(sheet.editing).toBeNull();
		expect(sheet.closeTopInner()).toBe(false);
	});
});
