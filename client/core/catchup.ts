// Catch-up: fills each channel's history from the service's channel sync,
// the whole history the first time and afterwards what is newer than the
// cursor. A run re-checks after every wait that its channel is still
// subscribed and not cleared, so an unsubscribe mid-run leaves no trace.

import type { ChannelDirectory } from './history';
import type { NotificationList } from './history-store';
import { isRecord } from '$rules/text';
import type { ChannelSyncRequest, ChannelSyncResult } from './service-client';
import { ChannelKeys, readItem, tryRemoveItem, tryWriteItem, type KeyValueStorage } from '$storage';

export type CatchUpReason = 'initial' | 'reconnect' | 'resume' | 'manual';

export interface CatchUpDeps {
	storage: KeyValueStorage | null;
	now: () => number;
	list: NotificationList;
	directory: Pick<ChannelDirectory, 'load' | 'isSubscribed' | 'subscribedCodes'>;
	/** Fails with "Channel is no longer subscribed" for a view id of no subscribed channel. */
	codeForViewId(viewId: string): Promise<string>;
	viewIdForCode(code: string): Promise<string>;
	/** The channel is on screen in an active window. */
	isViewing(code: string): boolean;
	syncChannel(request: ChannelSyncRequest): Promise<ChannelSyncResult>;
	/** One batch request; results keyed by the `channel_code` the service returned. */
	syncChannels(requests: ChannelSyncRequest[]): Promise<ReadonlyMap<string, ChannelSyncResult>>;
	historyChanged(viewId: string): void;
}

export interface CatchUp {
	backfill(viewId: string, reason: CatchUpReason, prefetched?: ChannelSyncResult): Promise<number>;
	backfillAll(reason: CatchUpReason): Promise<number>;
	/** Makes a run of the view id give up at its next check and lets a new one start. */
	endCatchUp(viewId: string): void;
	/** The stored subscription time, or now (stored) when there is none. */
	subscriptionTime(code: string): number;
	recordSubscriptionTime(code: string, atMs: number): void;
	/** Removes the subscription time, cursor and complete mark of an unsubscribed channel. */
	forgetChannel(code: string): void;
}

export const SYNC_PAGE_LIMIT = 200;
export const SYNC_BATCH_SIZE = 100;

interface Run {
	generation: number;
	result: Promise<number>;
}

function firstItemId(results: ChannelSyncResult[]): string | null {
	const first = results[0]?.items[0];
	const id = isRecord(first) ? first.notification_id : undefined;
	return typeof id === 'string' && id.trim() ? id.trim() : null;
}

export function createCatchUp(deps: CatchUpDeps): CatchUp {
	const { storage } = deps;
	const generations = new Map<string, number>();
	const inFlight = new Map<string, Run>();

	function subscriptionTime(code: string): number {
		const key = ChannelKeys.subscribedAt(code);
		const stored = Number(readItem(storage, key));
		if (Number.isFinite(stored) && stored > 0) return stored;
		const now = deps.now();
		tryWriteItem(storage, key, String(now));
		return now;
	}

	function toRecord(item: Record<string, unknown>, code: string, readAtMs: number | null): Record<string, unknown> {
		const createdAt = item.created_at_ms;
		return {
			id: item.notification_id,
			received_at_ms: typeof createdAt === 'number' && createdAt !== 0 ? createdAt : deps.now(),
			channel: code,
			data: item.data ?? {},
			controls: item.controls,
			attachments: item.attachments,
			read_at_ms: readAtMs,
			deleted_at_ms: null
		};
	}

	async function run(viewId: string, generation: number, prefetched: ChannelSyncResult | undefined): Promise<number> {
		const code = await deps.codeForViewId(viewId);
		const valid = () => generations.get(viewId) === generation && deps.directory.isSubscribed(code);
		if (!valid()) return 0;

		const cursorKey = ChannelKeys.backfillCursor(code);
		const cursor = readItem(storage, cursorKey);
		const request = (offset: number, lastKnownNotificationId: string | null) =>
			deps.syncChannel({ channelCode: code, lastKnownNotificationId, limit: SYNC_PAGE_LIMIT, offset });

		// Pages after `first` at growing offsets while the service says more follow.
		async function follow(results: ChannelSyncResult[], lastKnown: string | null): Promise<boolean> {
			let offset = results.reduce((sum, result) => sum + result.returnedCount, 0);
			while (results[results.length - 1]!.hasMore && offset > 0) {
				const next = await request(offset, lastKnown);
				if (!valid()) return false;
				// A cursor the service stopped recognising mid-way: keep the pages already matched.
				if (lastKnown !== null && !next.matched_known_id) break;
				results.push(next);
				offset += next.returnedCount;
			}
			return true;
		}

		const results: ChannelSyncResult[] = [];
		let complete = false;
		if (cursor !== null) {
			const first = prefetched ?? (await request(0, cursor));
			if (!valid()) return 0;
			if (first.matched_known_id) {
				// More than one page can be newer than the cursor after a long time offline.
				results.push(first);
				if (!(await follow(results, cursor))) return 0;
			}
		} else if (prefetched) {
			results.push(prefetched);
			if (!(await follow(results, null))) return 0;
			complete = !results[results.length - 1]!.hasMore;
		}
		if (results.length === 0) {
			let offset = 0;
			for (;;) {
				const page = await request(offset, null);
				if (!valid()) return 0;
				results.push(page);
				offset += page.returnedCount;
				if (!page.hasMore || offset === 0) break;
			}
			complete = true;
		}

		const subscribedAt = subscriptionTime(code);
		const runAt = deps.now();
		let added = 0;
		for (const result of results) {
			const older: Record<string, unknown>[] = [];
			const newer: Record<string, unknown>[] = [];
			for (const item of result.items) {
				if (!isRecord(item)) continue;
				const createdAt = item.created_at_ms;
				if (typeof createdAt !== 'number' || !Number.isFinite(createdAt)) continue;
				(createdAt < subscribedAt ? older : newer).push(item);
			}
			if (!valid()) return 0;
			added += await deps.list.merge(older.map((item) => toRecord(item, code, runAt)));
			if (!valid()) return 0;
			const readAt = deps.isViewing(code) ? deps.now() : null;
			added += await deps.list.merge(newer.map((item) => toRecord(item, code, readAt)));
		}

		if (!valid()) return 0;
		const nextCursor = firstItemId(results) ?? (complete ? null : cursor);
		if (nextCursor !== null) tryWriteItem(storage, cursorKey, nextCursor);
		else tryRemoveItem(storage, cursorKey);
		if (complete) tryWriteItem(storage, ChannelKeys.backfillComplete(code), '1');

		await deps.directory.load();
		if (!valid()) return 0;
		deps.historyChanged(viewId);
		return added;
	}

	function backfill(viewId: string, _reason: CatchUpReason, prefetched?: ChannelSyncResult): Promise<number> {
		const running = inFlight.get(viewId);
		if (running) return running.result;
		const generation = generations.get(viewId) ?? 0;
		generations.set(viewId, generation);
		const entry: Run = { generation, result: Promise.resolve(0) };
		entry.result = run(viewId, generation, prefetched).finally(() => {
			if (inFlight.get(viewId) === entry) inFlight.delete(viewId);
		});
		inFlight.set(viewId, entry);
		return entry.result;
	}

	async function backfillAll(reason: CatchUpReason): Promise<number> {
		await deps.directory.load();
		const codes = deps.directory.subscribedCodes();
		const prefetched = new Map<string, ChannelSyncResult>();
		for (let start = 0; start < codes.length; start += SYNC_BATCH_SIZE) {
			const slice = codes.slice(start, start + SYNC_BATCH_SIZE);
			const entries = slice.map((channelCode) => ({
				channelCode,
				lastKnownNotificationId: readItem(storage, ChannelKeys.backfillCursor(channelCode))
			}));
			try {
				const results = await deps.syncChannels(entries);
				for (const code of slice) {
					const result = results.get(code);
					if (result) prefetched.set(code, result);
				}
			} catch {
				// A failed batch only means those channels fetch for themselves.
			}
		}
		let total = 0;
		let succeeded = false;
		let firstError: unknown = null;
		let failed = false;
		for (const code of codes) {
			try {
				total += await backfill(await deps.viewIdForCode(code), reason, prefetched.get(code));
				succeeded = true;
			} catch (error) {
				if (!failed) firstError = error;
				failed = true;
			}
		}
		if (!succeeded && failed) throw firstError;
		return total;
	}

	return {
		backfill,
		backfillAll,
		endCatchUp(viewId) {
			generations.set(viewId, (generations.get(viewId) ?? 0) + 1);
			inFlight.delete(viewId);
		},
		subscriptionTime,
		recordSubscriptionTime(code, atMs) {
			tryWriteItem(storage, ChannelKeys.subscribedAt(code), String(atMs));
		},
		forgetChannel(code) {
			tryRemoveItem(storage, ChannelKeys.subscribedAt(code));
			tryRemoveItem(storage, ChannelKeys.backfillCursor(code));
			tryRemoveItem(storage, ChannelKeys.backfillComplete(code));
		}
	};
}
