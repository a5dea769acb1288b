import { createRawSnippet, flushSync, mount, unmount, type Component } from 'svelte';
import { afterEach, describe, expect, it } from 'vitest';
import { computeViewId } from '$core/identity';
import { createRuntimeHarness, type RuntimeHarness } from '$core/runtime.fixture';
import { code, FakeSocket, settle } from '$core/test-support';
import ChannelPage from './ChannelPage.svelte';
import ChannelsPage from './ChannelsPage.svelte';
import MainLayout from './MainLayout.svelte';

let mounted: ReturnType<typeof mount> | null = null;

afterEach(() => {
	if (mounted) unmount(mounted);
	mounted = null;
	document.body.innerHTML = '';
});

const $ = <T extends HTMLElement = HTMLElement>(selector: string) => document.querySelector<T>(selector);
const texts = (selector: string) => [...document.querySelectorAll(selector)].map((node) => node.textContent!.trim());

async function render<Props extends Record<string, unknown>>(component: Component<Props>, props: Props): Promise<void> {
	mounted = mount(component, { target: document.body, props });
	await settle();
	flushSync();
}

async function refresh(): Promise<void> {
	await settle();
	flushSync();
}

/** The socket opens and the service confirms every code the client asked for. */
async function connect(h: RuntimeHarness): Promise<void> {
	const socket = FakeSocket.latest();
	socket.serverOpen();
	socket.serverSend({ type: 'subscribed', subscribedCount: h.store.channels.length });
	h.host.emit('zorvime:windows-popup-ready');
	await refresh();
}

describe('main layout', () => {
	const children = createRawSnippet(() => ({ render: () => '<p>page</p>' }));

	it('starts the runtime, then catches up every subscribed channel', async () => {
		const h = createRuntimeHarness();
		h.store.channels = [code('a'), code('b')];
		await render(MainLayout, { runtime: h.runtime, children });

		expect($('p')!.textContent).toBe('page');
		expect(FakeSocket.latest().url).toBe('wss://rt.example.test/ws');
		expect(h.host.callsOf('windows_probe_notification_popup').length).toBeGreaterThan(0);
		expect(h.service.batches.map((batch) => batch.map((request) => request.channelCode))).toEqual([
			[code('a'), code('b')]
		]);
	});

	it('asks for no catch-up when the channel list cannot be had', async () => {
		const h = createRuntimeHarness();
		h.host.on('channels_list', () => {
			throw new Error('host is gone');
		});
		await render(MainLayout, { runtime: h.runtime, children });

		expect(h.service.batches).toEqual([]);
		expect(h.service.requests).toEqual([]);
	});
});

describe('channel list page', () => {
	const submit = async (value: string) => {
		const input = $<HTMLInputElement>('#channel-input')!;
		input.value = value;
		input.dispatchEvent(new Event('input', { bubbles: true }));
		flushSync();
		$<HTMLFormElement>('form.add')!.requestSubmit();
		await refresh();
	};

	it('subscribes what the user enters and lists the channel', async () => {
		const cases = [
			{ input: `  ${code('c').slice(0, 16).toUpperCase()}-${code('c').slice(16)} `, title: 'Untitled Channel' },
			{ input: '123-456-789', title: 'Builds' }
		];
		for (const { input, title } of cases) {
			const h = createRuntimeHarness();
			h.service.shortCodes.set('123-456-789', {
				channel_code: code('c'),
				channel_title: 'Builds',
				channel_icon: '',
				channel_accent: ''
			});
			await render(ChannelsPage, { runtime: h.runtime });
			expect(texts('.channels p')).toEqual(['No channels yet', 'Channels you subscribe to will appear here.']);

			await submit(input);

			expect(
				h.host.callsOf('channels_subscribe').map((args) => args.channelCode),
				input
			).toEqual([code('c')]);
			expect(texts('.row .name'), input).toEqual([title]);
			expect($<HTMLAnchorElement>('.row')!.getAttribute('href')).toBe(`/v/${await computeViewId(code('c'))}`);
			expect($<HTMLInputElement>('#channel-input')!.value).toBe('');
			unmount(mounted!);
			mounted = null;
		}
	});

	it('keeps the input and shows the catalog text when subscribing fails', async () => {
		const h = createRuntimeHarness();
		await render(ChannelsPage, { runtime: h.runtime });

		await submit('not a channel');
		expect(texts('[role="alert"]')).toEqual(['Could not add this channel.']);
		expect($<HTMLInputElement>('#channel-input')!.value).toBe('not a channel');
		expect(h.host.callsOf('channels_subscribe')).toEqual([]);
	});

	it('follows notifications and the connection', async () => {
		const h = createRuntimeHarness();
		h.store.channels = [code('a'), code('b')];
		h.store.titles.set(code('a'), 'Alpha');
		h.store.titles.set(code('b'), 'Beta');
		await render(ChannelsPage, { runtime: h.runtime });
		expect($('.connection')!.dataset.status).toBe('connecting');

		await connect(h);
		expect($('.connection')!.textContent!.replace(/\s+/g, ' ').trim()).toBe(
			'WebSocket · connected · local=2 · server=2'
		);

		await h.notify(code('b'), { notification_id: 'n-1', created_at_ms: h.clock.now(), data: { title: 'Deploy done' } });
		await refresh();
		expect(texts('.row .name')).toEqual(['Beta', 'Alpha']);
		expect(texts('.row .latest')[0]).toBe('Deploy done');
		expect(texts('.row .unread')).toEqual(['1']);
	});
});

describe('channel page', () => {
	it('shows the channel newest first and raises no popup for it while on screen', async () => {
		const h = createRuntimeHarness();
		h.store.channels = [code('a')];
		h.store.titles.set(code('a'), 'Alpha');
		const viewId = await computeViewId(code('a'));
		await render(ChannelPage, { runtime: h.runtime, viewId });
		await connect(h);
		expect($('h1')!.textContent).toBe('Alpha');
		expect(texts('.empty')).toEqual(['No notifications yet']);

		for (const [id, title] of [
			['n-1', 'First'],
			['n-2', 'Second']
		]) {
			h.clock.advance(1000);
			await h.notify(code('a'), {
				notification_id: id,
				created_at_ms: h.clock.now(),
				data: { title, body: `${title} body` }
			});
		}
		await refresh();
		expect(texts('.item .title')).toEqual(['Second', 'First']);
		expect(texts('.item .body')).toEqual(['Second body', 'First body']);
		expect(h.host.callsOf('windows_show_notification_popup')).toEqual([]);

		unmount(mounted!);
		mounted = null;
		await settle();
		await h.notify(code('a'), { notification_id: 'n-3', created_at_ms: h.clock.now(), data: { title: 'Third' } });
		expect(
			h.host.callsOf('windows_show_notification_popup').map((args) => (args.payload as { title: string }).title)
		).toEqual(['Third']);
	});

	it('says so when the channel is not subscribed', async () => {
		const h = createRuntimeHarness();
		await render(ChannelPage, { runtime: h.runtime, viewId: 'f'.repeat(64) });
		expect($('h1')!.textContent).toBe('Not subscribed');
		expect($<HTMLAnchorElement>('a.button')!.textContent).toBe('Return to channels');
	});
});
