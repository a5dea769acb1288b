import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ChannelMetaUpdate, ChannelPreview, ChannelSummary } from '$core/runtime';
import { deferred, settle, type Deferred } from '$core/test-support';
import { CHANNEL_ACCENT_KEYS, CHANNEL_ICONS } from '$rules/channel-appearance';
import { AddChannelForm } from './add-channel.svelte';
import { channelSummary } from './test-fixtures';

const CODE = 'a'.repeat(32);
const MIDDLE_ICON = CHANNEL_ICONS[8];
const MIDDLE_ACCENT = CHANNEL_ACCENT_KEYS[6];

class FakeChannels {
	previews: { input: string; answer: Deferred<ChannelPreview> }[] = [];
	subscribes: { input: string; answer: Deferred<ChannelSummary> }[] = [];
	metas: [string, ChannelMetaUpdate][] = [];
	subscribed: string[] = [];
	preview = (input: string) => {
		const answer = deferred<ChannelPreview>();
		this.previews.push({ input, answer });
		return answer.promise;
	};
	subscribe = (input: string) => {
		const answer = deferred<ChannelSummary>();
		this.subscribes.push({ input, answer });
		return answer.promise;
	};
	updateMeta = async (viewId: string, meta: ChannelMetaUpdate) => {
		this.metas.push([viewId, meta]);
	};
}

function preview(fields: Partial<ChannelPreview> = {}): ChannelPreview {
	return { channelCode: CODE, title: null, icon: null, accent: null, ...fields };
}

function channel(fields: Partial<ChannelSummary> = {}): ChannelSummary {
	return channelSummary({ viewId: 'v'.repeat(64), channelCode: CODE, ...fields });
}

let channels: FakeChannels;
let form: AddChannelForm;
let errors: ReturnType<typeof vi.spyOn>;

beforeEach(() => {
	channels = new FakeChannels();
	// 0.5 picks the middle of each list.
	form = new AddChannelForm({ channels, random: () => 0.5, subscribed: (id) => void channels.subscribed.push(id) });
	errors = vi.spyOn(console, 'error').mockImplementation(() => undefined);
});
afterEach(() => errors.mockRestore());

describe('add-channel form: opening and prefill', () => {
	it('opens empty with a random icon and accent, nothing picked', () => {
		form.openEmpty();
		expect([form.open, form.channelCode, form.title, form.icon, form.accent]).toEqual([
			true,
			'',
			'',
			MIDDLE_ICON,
			MIDDLE_ACCENT
		]);
		expect([form.iconPicked, form.accentPicked, form.customizeOpen]).toEqual([false, false, false]);
	});

	it('keeps the submit disabled for a blank code', () => {
		form.openEmpty();
		for (const text of ['', '   ', '\t']) {
			form.codeInput(text);
			expect(form.canSubmit).toBe(false);
		}
		form.codeInput(' 123-456-789 ');
		expect(form.canSubmit).toBe(true);
	});

	it('drops a late preview for text that changed', async () => {
		form.openEmpty();
		form.codeInput('old-code');
		const run = form.prefill();
		form.codeInput('new-code');
		channels.previews[0]!.answer.resolve(preview({ title: 'Old channel' }));
		await run;
		expect(form.title).toBe('');
	});

	it('fills only what the user has not chosen: typed title and picked icon stay, the random accent is replaced', async () => {
		form.openEmpty();
		form.codeInput(CODE);
		form.title = 'Mine';
		form.pickIcon('bolt');
		const run = form.prefill();
		channels.previews[0]!.answer.resolve(preview({ title: 'Theirs', icon: 'cloud', accent: 'rose' }));
		await run;
		expect([form.title, form.icon, form.accent]).toEqual(['Mine', 'bolt', 'rose']);
	});

	it('ignores a failing preview', async () => {
		form.openEmpty();
		form.codeInput(CODE);
		const run = form.prefill();
		channels.previews[0]!.answer.reject(new Error('Short code not found'));
		await run;
		expect([form.title, form.error]).toEqual(['', null]);
	});
});

describe('add-channel form: submitting', () => {
	it('subscribes, writes the metadata with the right fallbacks, closes and hands over the channel', async () => {
		form.openEmpty();
		form.codeInput(` ${CODE} `);
		const run = form.submit();
		channels.previews[0]!.answer.resolve(preview({ icon: 'cloud' }));
		await settle();
		expect(channels.subscribes[0]!.input).toBe(CODE);
		channels.subscribes[0]!.answer.resolve(channel({ title: 'Builds', style: { icon: 'sync', accent: 'teal' } }));
		await run;
		expect(channels.metas).toEqual([['v'.repeat(64), { title: 'Builds', icon: 'cloud', accent: 'teal' }]]);
		expect(form.open).toBe(false);
		expect(channels.subscribed).toEqual(['v'.repeat(64)]);
	});

	it('uses the random appearance when neither preview nor channel has one, the picked one over all', async () => {
		form.openEmpty();
		form.codeInput(CODE);
		form.pickAccent('lime');
		form.title = '  Ops  ';
		const run = form.submit();
		channels.previews[0]!.answer.resolve(preview({ accent: 'rose' }));
		await settle();
		channels.subscribes[0]!.answer.resolve(channel({ title: 'Service title', style: { icon: null, accent: 'teal' } }));
		await run;
		expect(channels.metas[0]?.[1]).toEqual({ title: 'Ops', icon: MIDDLE_ICON, accent: 'lime' });
	});

	it('does nothing for a second submit while one runs, and refuses to close', async () => {
		form.openEmpty();
		form.codeInput(CODE);
		const run = form.submit();
		await form.submit();
		expect(form.close()).toBe(false);
		expect(channels.previews).toHaveLength(1);
		channels.previews[0]!.answer.resolve(preview());
		await settle();
		channels.subscribes[0]!.answer.resolve(channel());
		await run;
		expect(channels.subscribes).toHaveLength(1);
	});

	it('stops without an error when the code is edited while it waits for the prefill', async () => {
		form.openEmpty();
		form.codeInput(CODE);
		const run = form.submit();
		form.codeInput(CODE + 'x');
		channels.previews[0]!.answer.resolve(preview());
		await run;
		expect(channels.subscribes).toHaveLength(0);
		expect([form.open, form.error, form.busy]).toEqual([true, null, false]);
	});

	it('shows the failure and keeps the form filled', async () => {
		form.openEmpty();
		form.codeInput(CODE);
		form.title = 'Keep me';
		const run = form.submit();
		channels.previews[0]!.answer.resolve(preview());
		await settle();
		channels.subscribes[0]!.answer.reject(new Error('Invalid channel code'));
		await run;
		expect([form.open, form.error, form.channelCode, form.title]).toEqual([
			true,
			'channel.subscribeFailed',
			CODE,
			'Keep me'
		]);
		expect(errors).toHaveBeenCalled();
		form.codeInput(CODE + ' ');
		expect(form.error).toBeNull();
	});
});

describe('add-channel form: queued requests', () => {
	it('queues a request while the form is open and opens it when the form closes', () => {
		form.openEmpty();
		form.openPrefilled({ channelCode: 'queued', title: 'Queued', icon: 'bug_report' });
		expect(form.channelCode).toBe('');
		expect(form.queue).toHaveLength(1);
		form.close();
		expect([form.open, form.channelCode, form.title, form.icon, form.accent]).toEqual([
			true,
			'queued',
			'Queued',
			'bug_report',
			MIDDLE_ACCENT
		]);
		expect(form.queue).toHaveLength(0);
	});

	it('opens the next request after a submit ends', async () => {
		form.openEmpty();
		form.codeInput(CODE);
		const run = form.submit();
		form.openPrefilled({ channelCode: 'next' });
		channels.previews[0]!.answer.resolve(preview());
		await settle();
		channels.subscribes[0]!.answer.resolve(channel());
		await run;
		expect([form.open, form.channelCode]).toEqual([true, 'next']);
	});
});
