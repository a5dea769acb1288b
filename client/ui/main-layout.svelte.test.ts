// The shell over a whole runtime of fakes: what a person sees in the main
// window as channels are loaded, notified, opened and added.
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { computeViewId } from '$core/identity';
import { createRuntimeHarness, type RuntimeHarness } from '$core/runtime.fixture';
import { code, FakeSocket, settle } from '$core/test-support';
import MainLayout from './MainLayout.svelte';
import { ROW_REFRESH_DELAY_MS } from './channel-list.svelte';
import { preloadLazyViews } from './lazy.svelte';
import type { Route } from './routes';

let mounted: ReturnType<typeof mount> | null = null;

// The window's deferred parts are in, as they are soon after start.
beforeAll(() => preloadLazyViews());

afterEach(() => {
	if (mounted) unmount(mounted);
	mounted = null;
	document.body.innerHTML = '';
});

const all = (selector: string) => [...document.querySelectorAll<HTMLElement>(selector)];
const texts = (selector: string) => all(selector).map((node) => node.textContent!.replace(/\s+/g, ' ').trim());
const byLabel = (label: string) => document.querySelector<HTMLElement>(`[aria-label="${label}"]`);
const button = (text: string) => all('button').find((node) => node.textContent!.trim() === text);

async function refresh(): Promise<void> {
	await settle();
	flushSync();
}

/** Mounts the shell on a route; navigation moves the route like the router would. */
async function render(h: RuntimeHarness, start: Route = { kind: 'channels' }) {
	const props = $state({
		runtime: h.runtime,
		route: start,
		locale: 'en',
		navigate: (route: Route) => {
			props.route = route;
		},
		registerNavigationGuard: () => () => undefined
	});
	mounted = mount(MainLayout, { target: document.body, props });
	await refresh();
	return props;
}

async function connect(h: RuntimeHarness): Promise<void> {
	const socket = FakeSocket.latest();
	socket.serverOpen();
	socket.serverSend({ type: 'subscribed', subscribedCount: h.store.channels.length });
	h.host.emit('zorvime:windows-popup-ready');
	await refresh();
}

function type(input: HTMLInputElement, value: string): void {
	input.value = value;
	input.dispatchEvent(new Event('input', { bubbles: true }));
	input.dispatchEvent(new Event('change', { bubbles: true }));
	flushSync();
}

describe('main window', () => {
	it('starts the runtime, then catches up every subscribed channel', async () => {
		const h = createRuntimeHarness();
		h.store.channels = [code('a'), code('b')];
		await render(h);
		expect(FakeSocket.latest().url).toBe('wss://rt.example.test/ws');
		expect(h.host.callsOf('windows_probe_notification_popup').length).toBeGreaterThan(0);
		expect(h.service.batches.map((batch) => batch.map((request) => request.channelCode))).toEqual([
			[code('a'), code('b')]
		]);
	});

	it('says so, and asks for no catch-up, when the channel list cannot be had', async () => {
		const h = createRuntimeHarness();
		const errors = vi.spyOn(console, 'error').mockImplementation(() => undefined);
		const unreadable = () => {
			throw new Error('channels file is not a regular file');
		};
		h.host.on('channels_meta_list', unreadable).on('channels_list', unreadable);
		await render(h);
		expect(h.service.batches).toEqual([]);
		expect(texts('[role="alert"] p')).toEqual(['Could not load channels.']);
		expect(errors).toHaveBeenCalled();
		errors.mockRestore();
	});

	it('shows what arrives on the row: preview, time and unread count', async () => {
		const h = createRuntimeHarness();
		h.store.channels = [code('a'), code('b')];
		h.store.titles.set(code('a'), 'Alpha');
		h.store.titles.set(code('b'), 'Beta');
		await render(h);
		await connect(h);
		expect(texts('.row .name')).toEqual(['Alpha', 'Beta']);

		await h.notify(code('b'), {
			notification_id: 'n-1',
			created_at_ms: h.clock.now(),
			data: { title: 'Deploy done', body: 'web-3   is\nlive' }
		});
		// The row is redrawn a moment after the notification.
		await new Promise((resolve) => setTimeout(resolve, ROW_REFRESH_DELAY_MS));
		await refresh();
		expect(texts('.row .name')).toEqual(['Beta', 'Alpha']);
		expect(texts('.row .preview')[0]).toBe('Deploy done - web-3 is live');
		expect(texts('.row .count-badge')).toEqual(['1']);
		expect(byLabel('Unread 1')).not.toBeNull();
	});

	it('shows a channel newest first, reads it, and raises no popup for it while on screen', async () => {
		const h = createRuntimeHarness();
		h.store.channels = [code('a')];
		h.store.titles.set(code('a'), 'Alpha');
		const viewId = await computeViewId(code('a'));
		const props = await render(h, { kind: 'channel', viewId });
		await connect(h);
		expect(texts('main h1')).toEqual(['Alpha']);
		expect(texts('.feed .feed-state h2')).toEqual(['No notifications yet']);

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
		// The second came right after the first: the feed takes it in a moment later.
		await vi.waitFor(() => expect(texts('article.card h3')).toEqual(['Second', 'First']), { timeout: 2000 });
		expect(texts('.row .count-badge')).toEqual([]);
		expect(h.host.callsOf('windows_show_notification_popup')).toEqual([]);

		props.route = { kind: 'channels' };
		await refresh();
		await h.notify(code('a'), { notification_id: 'n-3', created_at_ms: h.clock.now(), data: { title: 'Third' } });
		expect(
			h.host.callsOf('windows_show_notification_popup').map((args) => (args.payload as { title: string }).title)
		).toEqual(['Third']);
	});

	it('adds a channel through the dialog by short code and opens it', async () => {
		const h = createRuntimeHarness();
		h.service.shortCodes.set('123-456-789', {
			channel_code: code('c'),
			channel_title: 'Builds',
			channel_icon: 'cloud',
			channel_accent: 'teal'
		});
		const props = await render(h);
		expect(texts('.empty p')).toEqual(['Nothing here yet', 'Channels you subscribe to will appear here.']);

		byLabel('Add channel')!.click();
		await refresh();
		const dialog = document.querySelector<HTMLElement>('[role="dialog"]')!;
		expect(dialog.getAttribute('aria-labelledby')).toBe('add-channel-title');
		expect(document.activeElement?.id).toBe('add-channel-code');
		type(document.querySelector<HTMLInputElement>('#add-channel-code')!, ' 123-456-789 ');
		await refresh();
		expect(document.querySelector<HTMLInputElement>('#add-channel-title-field')!.value).toBe('Builds');
		button('Subscribe')!.click();
		await refresh();

		const viewId = await computeViewId(code('c'));
		expect(h.host.callsOf('channels_subscribe').map((args) => args.channelCode)).toEqual([code('c')]);
		expect(document.querySelector('[role="dialog"]')).toBeNull();
		expect(props.route).toEqual({ kind: 'channel', viewId });
		expect(texts('.row .name')).toEqual(['Builds']);
		expect(h.store.titles.get(code('c'))).toBe('Builds');
	});

	it('keeps the dialog with the catalog text when subscribing fails', async () => {
		const h = createRuntimeHarness();
		const errors = vi.spyOn(console, 'error').mockImplementation(() => undefined);
		await render(h);
		byLabel('Add channel')!.click();
		await refresh();
		type(document.querySelector<HTMLInputElement>('#add-channel-code')!, 'not a channel');
		button('Subscribe')!.click();
		await refresh();
		expect(texts('#add-channel-error')).toEqual(['Subscribe failed']);
		expect(document.querySelector<HTMLInputElement>('#add-channel-code')!.value).toBe('not a channel');
		expect(h.host.callsOf('channels_subscribe')).toEqual([]);
		expect(errors).toHaveBeenCalled();
	});
});
