// The runtime's `history` members: pages of a channel's notifications,
// search, read marks, deletion and catch-up. Each resolves the view id to a
// subscribed channel first.

import type { ChannelSettings, Severity } from '$rules/channel-settings';
import { renderBody, renderTitle } from '$rules/templates';
import type { CatchUp } from './catchup';
import {
	channelKey,
	compareRecords,
	toNotificationItem,
	type NotificationItem,
	type NotificationRecord
} from './history';
import type { InboxPosition, NotificationList } from './history-store';
import { lenientControls } from './realtime';
import type { RuntimeEvent } from './runtime-events';
import type { ClientRuntime, InboxFilter } from './runtime-types';
import type { ViewIds } from './view-ids';

export const DEFAULT_HISTORY_PAGE = 40;
export const DELETE_FAILED = 'Could not delete notification';
/** The most matches a search of every channel gives, the newest: more than anyone reads through, few enough to show at once. */
export const SEARCH_ALL_LIMIT = 1_000;

export interface HistoryApiDeps {
	now: () => number;
	list: NotificationList;
	catchUp: CatchUp;
	views: ViewIds;
	channelSettings(code: string): ChannelSettings;
	/** The codes of the subscribed channels, trimmed and lower-cased. */
	subscribedCodes(): Promise<string[]>;
	emit(event: RuntimeEvent): void;
}

/** A page of every channel continues after the last notification it gave: its time and id, as JSON text. */
export function inboxCursorAfter(item: Pick<NotificationItem, 'sentAtMs' | 'id'>): string {
	return JSON.stringify([item.sentAtMs, item.id]);
}

/** The position a cursor names; null (the top) for anything else. */
function readInboxCursor(cursor: string | null | undefined): InboxPosition | null {
	try {
		const value: unknown = JSON.parse(cursor ?? 'null');
		if (!Array.isArray(value) || value.length !== 2) return null;
		const [receivedAtMs, id] = value as unknown[];
		return typeof receivedAtMs === 'number' && Number.isFinite(receivedAtMs) && typeof id === 'string'
			? { receivedAtMs, id }
			: null;
	} catch {
		return null;
	}
}

export function createHistoryApi(deps: HistoryApiDeps): ClientRuntime['history'] {
	const { list, catchUp, views, emit } = deps;

	async function toItems(code: string, found: NotificationRecord[]): Promise<NotificationItem[]> {
		const viewId = await views.viewIdForCode(code);
		const now = deps.now();
		return found.map((record) => toNotificationItem(record, viewId, now));
	}

	/** Records of several channels as items, each with its own channel's view id. */
	async function toMixedItems(found: NotificationRecord[]): Promise<NotificationItem[]> {
		const now = deps.now();
		const viewIds = await Promise.all(found.map((record) => views.viewIdForCode(channelKey(record.channel ?? ''))));
		return found.map((record, index) => toNotificationItem(record, viewIds[index]!, now));
	}

	/** The channel's records not deleted whose search text contains `needle` (lower-cased), in list order. */
	function searchCode(code: string, needle: string, limit?: number): Promise<NotificationRecord[]> {
		const { titleTemplate, bodyTemplate } = deps.channelSettings(code);
		return list.searchChannel(
			code,
			needle,
			{
				basis: JSON.stringify([titleTemplate, bodyTemplate]),
				of: (record) =>
					[renderTitle(record, titleTemplate), renderBody(record, bodyTemplate), JSON.stringify(record.data ?? {})]
						.join('\n')
						.toLocaleLowerCase()
			},
			limit
		);
	}

	return {
		async page(viewId, cursor, limit = DEFAULT_HISTORY_PAGE) {
			const code = await views.codeForViewId(viewId);
			const parsed = Number(cursor);
			const offset = cursor == null || !Number.isFinite(parsed) ? 0 : Math.max(0, parsed);
			const page = await list.channelPage(code, limit, offset);
			const items = await toItems(code, page.items);
			return { items, nextCursor: page.hasMore ? String(Math.floor(offset) + items.length) : null };
		},
		async pageFrom(viewId, notificationId, limit = DEFAULT_HISTORY_PAGE) {
			const code = await views.codeForViewId(viewId);
			const all = await list.allOfChannel(code);
			const position = all.findIndex((record) => record.id === notificationId);
			if (position < 0) return { items: [], nextCursor: null };
			const end = position + limit;
			const items = await toItems(code, all.slice(position, end));
			return { items, nextCursor: end < all.length ? String(end) : null };
		},
		async search(viewId, query) {
			const code = await views.codeForViewId(viewId);
			const needle = query.trim().toLocaleLowerCase();
			if (!needle) return [];
			return toItems(code, await searchCode(code, needle));
		},
		async inbox(cursor, limit = DEFAULT_HISTORY_PAGE, filter: InboxFilter = {}) {
			const codes = new Set(await deps.subscribedCodes());
			const severities = filter.severities?.length ? new Set<Severity>(filter.severities) : null;
			const page = await list.inboxPage(limit, readInboxCursor(cursor), {
				unread: filter.unread === true,
				keep: (record) => {
					if (!codes.has(channelKey(record.channel ?? ''))) return false;
					if (!severities) return true;
					const { severity } = lenientControls(record.controls);
					return severity !== undefined && severities.has(severity);
				}
			});
			const items = await toMixedItems(page.items);
			const last = items[items.length - 1];
			return { items, nextCursor: page.hasMore && last ? inboxCursorAfter(last) : null };
		},
		async searchAll(query) {
			const needle = query.trim().toLocaleLowerCase();
			if (!needle) return [];
			const codes = await deps.subscribedCodes();
			// The newest matches of each channel, then the newest of them all.
			const found = await Promise.all(codes.map((code) => searchCode(code, needle, SEARCH_ALL_LIMIT)));
			return toMixedItems(found.flat().sort(compareRecords).slice(0, SEARCH_ALL_LIMIT));
		},
		async markChannelRead(viewId) {
			const code = await views.codeForViewId(viewId);
			await list.markChannelRead(code, deps.now());
			emit({ type: 'history-changed', viewId });
		},
		async deleteNotification(viewId, notificationId) {
			const code = await views.codeForViewId(viewId);
			if (!(await list.deleteOne(code, notificationId))) throw new Error(DELETE_FAILED);
			emit({ type: 'history-deleted', viewId, notificationId });
			emit({ type: 'channels-changed' });
		},
		async clearChannelHistory(viewId) {
			catchUp.endCatchUp(viewId);
			const code = await views.codeForViewId(viewId);
			await list.deleteChannelHistory(code);
			emit({ type: 'history-deleted', viewId, notificationId: null });
			emit({ type: 'channels-changed' });
		},
		backfill: (viewId, reason, prefetched) => catchUp.backfill(viewId, reason, prefetched),
		backfillAll: (reason) => catchUp.backfillAll(reason)
	};
}
