import { describe, expect, it } from 'vitest';
import type { NotificationItem } from '$core/history';
import type { InboxFilter, RuntimeEvent } from '$core/runtime';
import { deferred, FakeClock, settle, type Deferred } from '$core/test-support';
import { defaultChannelSettings, type ChannelSettings } from '$rules/channel-settings';
import { SEARCH_DELAY_MS } from './feed.svelte';
import { cardKey, Inbox, QUIET_RELOAD_MS, type InboxRuntime } from './inbox.svelte';

const A = 'a'.repeat(64);
const B = 'b'.repeat(64);

function item(n: number, channelViewId: string, fields: Partial<NotificationItem> = {}): NotificationItem {
	return {
		id: `n${String(n).padStart(3, '0')}`,
		channelViewId,
		sentAtMs: 1_000_000 + n * 1000,
		receivedAtMs: 1_000_000 + n * 1000,
		data: { title: `Title ${n}` },
		attachments: [],
		readAtMs: null,
		deletedAtMs: null,
		...fields
	};
}

/** Every channel's stored history, newest first, paged by a cursor naming the last card given. */
class FakeRuntime implements InboxRuntime {
	stored: NotificationItem[] = [];
	pages: { cursor: string | null; filter: InboxFilter }[] = [];
	searches: { query: string; answer: Deferred<NotificationItem[]> }[] = [];
	deleted: string[] = [];
	templates = new Map<string, string>();
	listeners = new Set<(event: RuntimeEvent) => void>();

	history = {
		inbox: async (cursor?: string | null, limit = 40, filter: InboxFilter = {}) => {
			this.pages.push({ cursor: cursor ?? null, filter });
			const kept = this.stored.filter(
				(n) =>
					(!filter.unread || n.readAtMs === null) &&
					(!filter.severities?.length || filter.severities.includes(n.controls?.severity ?? 'info'))
			);
			const from = cursor ? kept.findIndex((n) => cardKey(n) === cursor) + 1 : 0;
			const items = kept.slice(from, from + limit);
			const more = from + limit < kept.length;
			return { items, nextCursor: more ? cardKey(items[items.length - 1]!) : null };
		},
		searchAll: (query: string) => {
			const answer = deferred<NotificationItem[]>();
			this.searches.push({ query, answer });
			return answer.promise;
		},
		deleteNotification: async (viewId: string, id: string) => {
			this.deleted.push(`${viewId}:${id}`);
		}
	};
	settings = {
		getGlobal: async () => ({ theme: 'system' as const, language: 'en', channelDefaults: defaultChannelSettings() }),
		getChannel: async (viewId: string): Promise<ChannelSettings> => ({
			...defaultChannelSettings(),
			titleTemplate: this.templates.get(viewId) ?? ''
		})
	};
	realtime = {
		subscribe: (listener: (event: RuntimeEvent) => void) => {
			this.listeners.add(listener);
			return () => this.listeners.delete(listener);
		}
	};

	emit(event: RuntimeEvent): void {
		for (const listener of this.listeners) listener(event);
	}
}

/** 50 notifications, alternating between the channels; the same ids in both (ids are per channel). */
async function started({ shown = true } = {}) {
	const runtime = new FakeRuntime();
	runtime.stored = Array.from({ length: 50 }, (_, i) => item(50 - i, i % 2 === 0 ? A : B));
	runtime.stored.push(item(1, A, { sentAtMs: 1, receivedAtMs: 1 }));
	runtime.templates.set(B, '[B] {{title}}');
	const clock = new FakeClock();
	const inbox = new Inbox(runtime, clock);
	// The window starts it off screen; the list's showing does the rest.
	if (shown) inbox.show();
	else inbox.start();
	await settle();
	return { runtime, clock, inbox };
}

const keys = (items: NotificationItem[]) => items.map(cardKey);

describe('inbox', () => {
	it("pages every channel's notifications, each card with its own channel's settings, and follows the history", async () => {
		const { inbox, runtime } = await started();
		expect(keys(inbox.items)).toEqual(keys(runtime.stored.slice(0, 40)));
		expect(inbox.settings.get(B)?.titleTemplate).toBe('[B] {{title}}');
		expect(inbox.settings.get(A)?.titleTemplate).toBe('');
		inbox.scrolled(4100, 5000, 600);
		await settle();
		// The same id in two channels is two cards.
		expect(keys(inbox.items)).toEqual(keys(runtime.stored));
		expect(inbox.items.filter((n) => n.id === 'n001')).toHaveLength(2);
		expect(inbox.cursor).toBeNull();

		runtime.emit({ type: 'notification', notification: item(99, B) });
		runtime.emit({ type: 'notification', notification: item(98, A, { deletedAtMs: 5 }) });
		await settle();
		expect(cardKey(inbox.items[0]!)).toBe(`${B}:n099`);
		expect(inbox.items).toHaveLength(52);

		runtime.emit({ type: 'history-deleted', viewId: A, notificationId: 'n001' });
		expect(inbox.items.filter((n) => n.id === 'n001').map((n) => n.channelViewId)).toEqual([B]);
		runtime.emit({ type: 'history-deleted', viewId: B, notificationId: null });
		expect(inbox.items.every((n) => n.channelViewId === A)).toBe(true);

		runtime.templates.set(A, '{{title}}!');
		runtime.emit({ type: 'settings-changed', viewId: A });
		await settle();
		expect(inbox.settings.get(A)?.titleTemplate).toBe('{{title}}!');
	});

	it('reloads with the filters and takes in only the arrivals that pass them', async () => {
		const { inbox, runtime } = await started();
		runtime.stored = runtime.stored.map((n, i) =>
			i % 3 === 0 ? { ...n, controls: { severity: 'critical' as const } } : { ...n, readAtMs: i % 2 ? 1 : null }
		);
		inbox.toggleSeverity('critical');
		await settle();
		expect(runtime.pages.at(-1)).toEqual({ cursor: null, filter: { unread: false, severities: ['critical'] } });
		expect(inbox.items.every((n) => n.controls?.severity === 'critical')).toBe(true);
		expect(inbox.items).toHaveLength(17);
		inbox.toggleSeverity('critical');
		inbox.setUnreadOnly(true);
		await settle();
		expect(runtime.pages.at(-1)?.filter).toEqual({ unread: true, severities: [] });
		expect(inbox.items.every((n) => n.readAtMs === null)).toBe(true);

		runtime.emit({ type: 'notification', notification: item(99, A, { readAtMs: 7 }) });
		runtime.emit({ type: 'notification', notification: item(98, B) });
		await settle();
		expect(inbox.items[0]!.id).toBe('n098');
		expect(inbox.items.some((n) => n.id === 'n099')).toBe(false);
	});

	it('searches every channel after typing pauses, shows the latest answer only, and filters it', async () => {
		const { inbox, runtime, clock } = await started();
		inbox.type('tit');
		inbox.type('title');
		clock.advance(SEARCH_DELAY_MS - 1);
		expect(runtime.searches).toEqual([]);
		clock.advance(1);
		inbox.submit();
		expect(runtime.searches.map((s) => s.query)).toEqual(['title', 'title']);
		runtime.searches[1]!.answer.resolve([item(3, B), item(4, A, { readAtMs: 9 })]);
		await settle();
		runtime.searches[0]!.answer.resolve([item(1, A)]);
		await settle();
		expect(keys(inbox.visible)).toEqual([`${A}:n004`, `${B}:n003`]);
		expect(inbox.settings.get(B)).toBeDefined();
		inbox.unreadOnly = true;
		expect(keys(inbox.visible)).toEqual([`${B}:n003`]);

		inbox.type('');
		expect(inbox.searchMode).toBe(false);
		expect(inbox.visible).toBe(inbox.items);
	});

	it('keeps its search, filters and place when shown again, and walks the cards by keyboard', async () => {
		const { inbox, runtime } = await started();
		inbox.type('title');
		inbox.scrolled(1200, 5000, 600);
		inbox.hide();
		inbox.show();
		await settle();
		expect(runtime.pages).toHaveLength(1);
		expect([inbox.searchText, inbox.scrollTop]).toEqual(['title', 1200]);

		inbox.type('');
		expect(cardKey(inbox.move(-1)!)).toBe(cardKey(inbox.items[0]!));
		inbox.move(1);
		expect(inbox.move(1)).toBe(inbox.items[2]);
		expect(inbox.move(-1)).toBe(inbox.items[1]);
		const deleted = inbox.items[1]!;
		const next = inbox.items[2]!;
		await inbox.remove(deleted);
		expect(runtime.deleted).toEqual([cardKey(deleted)]);
		expect(inbox.current).toBe(cardKey(next));
		// At the end of what is loaded the next page comes.
		for (let i = 0; i < 40; i += 1) inbox.move(1);
		await settle();
		expect(inbox.items.length).toBeGreaterThan(40);
	});
	it('started off screen, reloads once the history stops changing, or at once when shown', async () => {
		const { inbox, runtime, clock } = await started({ shown: false });
		expect(runtime.pages).toHaveLength(1);
		// A start-up catch-up: many changes, one reload after them.
		for (let i = 0; i < 5; i += 1) {
			runtime.emit({ type: 'history-changed', viewId: A });
			clock.advance(QUIET_RELOAD_MS - 1);
		}
		await settle();
		expect(runtime.pages).toHaveLength(1);
		clock.advance(1);
		await settle();
		expect(runtime.pages).toHaveLength(2);

		// Shown while a change waits: the page now, nothing left for later.
		runtime.stored.unshift(item(77, B));
		runtime.emit({ type: 'channels-changed' });
		inbox.show();
		await settle();
		expect(runtime.pages).toHaveLength(3);
		expect(cardKey(inbox.items[0]!)).toBe(`${B}:n077`);
		clock.advance(QUIET_RELOAD_MS);
		await settle();
		expect(runtime.pages).toHaveLength(3);
		// On screen every change reloads at once; shown again with nothing changed, nothing is read.
		runtime.emit({ type: 'history-changed', viewId: B });
		await settle();
		expect(runtime.pages).toHaveLength(4);
		inbox.hide();
		inbox.show();
		await settle();
		expect(runtime.pages).toHaveLength(4);

		// A search off screen waits for the next showing.
		inbox.type('title');
		clock.advance(SEARCH_DELAY_MS);
		expect(runtime.searches).toHaveLength(1);
		runtime.searches[0]!.answer.resolve([]);
		await settle();
		inbox.hide();
		runtime.emit({ type: 'notification', notification: item(100, A) });
		await settle();
		expect(runtime.searches).toHaveLength(1);
		inbox.show();
		await settle();
		expect(runtime.searches).toHaveLength(2);
	});
});
