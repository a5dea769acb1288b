// The channel operations of the pages: list, resolve, preview, subscribe,
// unsubscribe, rename and favourite. Changes run under the runtime's one
// lock; the host's channel store is the authority, so the directory is
// reloaded before and after every change.

import type { PopupQueue } from '$core/popup-queue';
import { normalizeChannelCode } from '$rules/channel-code';
import type { ChannelSettings } from '$rules/channel-settings';
import { renderBody, renderTitle } from '$rules/templates';
import type { CatchUp } from './catchup';
import type { ChannelDirectory, ChannelRecords } from './history';
import type { ChannelStats, NotificationList } from './history-store';
import type { HostInvoke } from './host';
import { parseChannelInput, type ChannelInputContext } from './identity';
import type { MutationLock } from './lock';
import type { RuntimeEvent } from './runtime-events';
import type { ChannelSummary, ClientRuntime } from './runtime-types';
import type { ViewIds } from './view-ids';

export interface ChannelOpsDeps {
	now: () => number;
	invoke: HostInvoke;
	start(): void;
	locked: MutationLock;
	list: NotificationList;
	records: ChannelRecords;
	directory: ChannelDirectory;
	catchUp: CatchUp;
	views: ViewIds;
	/** Codes whose unsubscribe is under way; the pipeline stores nothing for them. */
	removing: Set<string>;
	popups: Pick<PopupQueue, 'dropChannel'> | null;
	syncOrigin: string;
	inputContext(): ChannelInputContext;
	channelSettings(code: string): ChannelSettings;
	markPromptPending(): void;
	refreshRealtimeSubscription(): void;
	emit(event: RuntimeEvent): void;
}

export interface ChannelOps {
	members: ClientRuntime['channels'];
	/**
	 * Subscribes with the host and records the subscription time, unless the
	 * channel is already subscribed; gives whether it was new. Call under the
	 * lock, after loading the directory.
	 */
	addChannel(code: string, title: string | null, subscribedAtMs: number): Promise<boolean>;
}

export function createChannelOps(deps: ChannelOpsDeps): ChannelOps {
	const { directory, records, list, catchUp, views, locked } = deps;
	const emit = deps.emit;

	async function summarize(code: string, stats: ChannelStats): Promise<ChannelSummary> {
		const viewId = await views.viewIdForCode(code);
		const { latest } = stats;
		const settings = latest ? deps.channelSettings(code) : null;
		return {
			viewId,
			channelCode: code,
			registrationUrl: new URL(`/${code}`, deps.syncOrigin).href,
			title: directory.shownTitle(code),
			style: directory.shownStyle(code),
			favorite: directory.favorites.get().has(code),
			unreadCount: stats.unreadCount,
			notificationCount: stats.notificationCount,
			latestAtMs: latest ? latest.received_at_ms || deps.now() : null,
			latestTitle: latest ? renderTitle(latest, settings?.titleTemplate) : '',
			latestBody: latest ? renderBody(latest, settings?.bodyTemplate) : '',
			subscribedAtMs: catchUp.subscriptionTime(code)
		};
	}

	const summaryOf = async (code: string) => summarize(code, await list.channelStats(code));

	/** Resolves, reloads and runs `change` only while the channel is still subscribed. */
	async function whileSubscribed(viewId: string, change: (code: string) => Promise<void> | void): Promise<void> {
		const code = await views.codeForViewId(viewId);
		await directory.load();
		if (directory.isSubscribed(code)) await change(code);
	}

	async function addChannel(code: string, title: string | null, subscribedAtMs: number): Promise<boolean> {
		if (directory.isSubscribed(code)) return false;
		await deps.invoke('channels_subscribe', { channelCode: code, title });
		catchUp.recordSubscriptionTime(code, subscribedAtMs);
		return true;
	}

	async function subscribe(input: string): Promise<ChannelSummary> {
		deps.start();
		let added = false;
		const summary = await locked(async () => {
			const reference = await parseChannelInput(input, deps.inputContext());
			const code = normalizeChannelCode(reference.channelCode);
			await directory.load();
			added = await addChannel(code, reference.title ?? null, deps.now());
			if (added) {
				deps.markPromptPending();
				const style = { icon: reference.icon ?? null, accent: reference.color ?? null };
				directory.applyChannelMeta(code, reference.title ?? null, style);
				if (reference.icon !== undefined || reference.color !== undefined) {
					records.writeStyle(code, {
						...(reference.icon !== undefined ? { icon: reference.icon } : {}),
						...(reference.color !== undefined ? { accent: reference.color } : {})
					});
				}
			}
			await directory.load();
			deps.refreshRealtimeSubscription();
			return summaryOf(code);
		});
		catchUp.backfill(summary.viewId, 'initial').catch(() => undefined);
		if (added) emit({ type: 'subscription-added' });
		emit({ type: 'channels-changed' });
		return summary;
	}

	async function unsubscribe(viewId: string): Promise<void> {
		await locked(async () => {
			catchUp.endCatchUp(viewId);
			const code = await views.codeForViewId(viewId);
			deps.removing.add(code);
			try {
				deps.popups?.dropChannel(viewId);
				await directory.load();
				if (directory.isSubscribed(code)) await deps.invoke('channels_unsubscribe', { channelCode: code });
				directory.forgetChannel(code);
				await list.removeChannel(code);
				deps.refreshRealtimeSubscription();
				catchUp.forgetChannel(code);
				deps.popups?.dropChannel(viewId);
				views.forget(code, viewId);
			} finally {
				deps.removing.delete(code);
			}
		});
		emit({ type: 'channels-changed' });
	}

	const members: ClientRuntime['channels'] = {
		async list() {
			deps.start();
			await directory.load();
			return Promise.all(directory.subscribedCodes().map(summaryOf));
		},
		async resolve(viewId) {
			try {
				const code = await views.codeForViewId(viewId);
				return directory.isSubscribed(code) ? await summaryOf(code) : null;
			} catch {
				return null;
			}
		},
		async preview(input) {
			const reference = await parseChannelInput(input, deps.inputContext());
			return {
				channelCode: normalizeChannelCode(reference.channelCode),
				title: reference.title ?? null,
				icon: reference.icon ?? null,
				accent: reference.color ?? null
			};
		},
		subscribe,
		unsubscribe,
		async updateMeta(viewId, meta) {
			await locked(() =>
				whileSubscribed(viewId, (code) => {
					records.writeTitle(code, meta.title ?? null);
					const style = { icon: meta.icon ?? null, accent: meta.accent ?? null };
					records.writeStyle(code, style);
					directory.applyChannelMeta(code, meta.title, style);
				})
			);
			emit({ type: 'channels-changed' });
		},
		async setFavorite(viewId, favorite) {
			await locked(() => whileSubscribed(viewId, (code) => directory.setFavorite(code, favorite)));
			emit({ type: 'channels-changed' });
		}
	};

	return { members, addChannel };
}
