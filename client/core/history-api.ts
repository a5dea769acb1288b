// The runtime's `history` members: pages of a channel's notifications,
// search, read marks, deletion and catch-up. Each resolves the view id to a
// subscribed channel first.

import type { ChannelSettings } from '$rules/channel-settings';
import { renderBody, renderTitle } from '$rules/templates';
import type { CatchUp } from './catchup';
import { toNotificationItem, type NotificationItem, type NotificationRecord } from './history';
import type { NotificationList } from './history-store';
import type { RuntimeEvent } from './runtime-events';
import type { ClientRuntime } from './runtime-types';
import type { ViewIds } from './view-ids';

export const DEFAULT_HISTORY_PAGE = 40;
export const DELETE_FAILED = 'Could not delete notification';

export interface HistoryApiDeps {
	now: () => number;
	list: NotificationList;
	catchUp: CatchUp;
	views: ViewIds;
	channelSettings(code: string): ChannelSettings;
	emit(event: RuntimeEvent): void;
}

export function createHistoryApi(deps: HistoryApiDeps): ClientRuntime['history'] {
	const { list, catchUp, views, emit } = deps;

	async function toItems(code: string, found: NotificationRecord[]): Promise<NotificationItem[]> {
		const viewId = await views.viewIdForCode(code);
		const now = deps.now();
		return found.map((record) => toNotificationItem(record, viewId, now));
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
			const { titleTemplate, bodyTemplate } = deps.channelSettings(code);
			const matches = await list.searchChannel(code, needle, {
				basis: JSON.stringify([titleTemplate, bodyTemplate]),
				of: (record) =>
					[renderTitle(record, titleTemplate), renderBody(record, bodyTemplate), JSON.stringify(record.data ?? {})]
						.join('\n')
						.toLocaleLowerCase()
			});
			return toItems(code, matches);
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
