// The channel operations of the pages: list, resolve, preview, subscribe,
// unsubscribe, rename and favourite. Changes run under the runtime's one
// lock; the host's channel store is the authority, so the directory is
// reloaded before and after every change.

import type { PopupQueue } from '$core/popup-queue';
import { normalizeChannelCode, type ChannelReference } from '$rules/channel-code';
import type { ChannelSettings } from '$rules/channel-settings';
import { bodyWords } from '$rules/markdown';
import { renderBody, renderTitle } from '$rules/templates';
import type { CatchUp } from './catchup';
import type { ChannelDirectory, ChannelRecords } from './history';
import type { ChannelStats, NotificationList } from './history-store';
import type { HostInvoke } from './host';
import { parseChannelInput, readServiceLink, UNSUPPORTED_INPUT, type ChannelInputContext } from './identity';
import { CHANNEL_NOT_FOUND, fetchChannelInfo } from './service-client';
import type { MutationLock } from './lock';
import type { RuntimeEvent } from './runtime-events';
import { isUnencrypted, serviceHost, type ServiceInfo, type ServiceRegistry } from './services';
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
	services: ServiceRegistry;
	/** The discovery answer of an origin; fails with a ServiceCheckError. */
	discover(origin: string): Promise<ServiceInfo>;
	/** How the default service is asked (the page's request origin). */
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

/** How long the service may take to say whether a channel exists before subscribing goes on without it. */
export const CHANNEL_INFO_TIMEOUT_MS = 5000;

/** A channel reference and the service it lives on; null for the default service. */
interface ServiceReference {
	reference: ChannelReference;
	service: ServiceInfo | null;
}

function isUnderDomain(host: string, domain: string): boolean {
	return domain !== '' && (host === domain || host.endsWith(`.${domain}`));
}

/** Fills what the pasted reference leaves open with what the service knows of the channel. */
function withServiceMeta(reference: ChannelReference, known: ChannelReference | undefined): ChannelReference {
	if (!known) return reference;
	return {
		...reference,
		...(reference.title === undefined && known.title !== undefined ? { title: known.title } : {}),
		...(reference.icon === undefined && known.icon !== undefined ? { icon: known.icon } : {}),
		...(reference.color === undefined && known.color !== undefined ? { color: known.color } : {})
	};
}

export function createChannelOps(deps: ChannelOpsDeps): ChannelOps {
	const { directory, records, list, catchUp, views, locked } = deps;
	const emit = deps.emit;
	/** Untitled channels whose title was already asked of the service in this run. */
	const titlesAsked = new Set<string>();

	/**
	 * The service's word on a channel: what it knows, null when it has no such
	 * channel, undefined when it cannot say (unreachable, slow, or an older
	 * service): then nothing is decided on it.
	 */
	function contextOf(service: ServiceInfo | null): ChannelInputContext {
		const defaults = deps.inputContext();
		if (service === null || deps.services.isDefault(service)) return defaults;
		return { ...defaults, origin: service.syncOrigin, publishDomain: service.publishDomain };
	}

	async function serviceKnowledge(
		code: string,
		service: ServiceInfo | null
	): Promise<ChannelReference | null | undefined> {
		try {
			return await fetchChannelInfo(code, contextOf(service), AbortSignal.timeout(CHANNEL_INFO_TIMEOUT_MS));
		} catch {
			return undefined;
		}
	}

	/**
	 * The origin of a pasted web address that is not the default service's:
	 * it may name another service. Anything else is the default service's to read.
	 */
	function otherOrigin(input: string): URL | null {
		const text = input.trim();
		if (!/^https?:\/\//i.test(text)) return null;
		let url: URL;
		try {
			url = new URL(text);
		} catch {
			return null;
		}
		const home = deps.services.defaultService();
		if (url.origin === home.syncOrigin || isUnderDomain(url.hostname.toLowerCase(), home.publishDomain)) return null;
		return url;
	}

	/**
	 * The service a pasted link of another origin names: asked at that origin
	 * only now that the person pasted it. A host that does not answer as a
	 * service leaves the link to the default service.
	 */
	async function linkService(url: URL): Promise<ServiceInfo | null> {
		try {
			const service = await deps.discover(url.origin);
			return deps.services.isDefault(service) ? null : service;
		} catch {
			return null;
		}
	}

	/** Reads the input and asks the service about the channel it names; fails when the service has no such channel. */
	async function readReference(input: string): Promise<ServiceReference> {
		const url = otherOrigin(input);
		const service = url ? await linkService(url) : null;
		let reference: ChannelReference;
		if (url && service) {
			const read = await readServiceLink(url, contextOf(service));
			if (!read) throw new Error(UNSUPPORTED_INPUT);
			reference = read;
		} else {
			reference = await parseChannelInput(input, deps.inputContext());
		}
		const known = await serviceKnowledge(normalizeChannelCode(reference.channelCode), service);
		if (known === null) throw new Error(CHANNEL_NOT_FOUND);
		return { reference: withServiceMeta(reference, known), service };
	}

	/**
	 * A channel with no title on this device nor in the host's store (added by
	 * link or code) takes the service's title as its store title; asked once per
	 * channel in a run. Failures leave it untitled.
	 */
	function askUntitled(codes: readonly string[]): void {
		for (const code of codes) {
			if (directory.shownTitle(code) !== null || titlesAsked.has(code)) continue;
			titlesAsked.add(code);
			void serviceKnowledge(code, deps.services.storedService(code))
				.then(async (known) => {
					const title = known?.title;
					if (!title) return;
					let applied = false;
					await locked(async () => {
						await directory.load();
						if (!directory.isSubscribed(code) || directory.shownTitle(code) !== null) return;
						// Subscribing a subscribed channel again with a title only sets its store title.
						await deps.invoke('channels_subscribe', { channelCode: code, title });
						directory.applyChannelMeta(code, title, null);
						applied = true;
					});
					if (applied) emit({ type: 'channels-changed' });
				})
				.catch(() => undefined);
		}
	}

	async function summarize(code: string, stats: ChannelStats): Promise<ChannelSummary> {
		const viewId = await views.viewIdForCode(code);
		const { latest } = stats;
		const settings = latest ? deps.channelSettings(code) : null;
		const service = deps.services.storedService(code);
		return {
			viewId,
			channelCode: code,
			registrationUrl: new URL(`/${code}`, (service ?? deps.services.defaultService()).syncOrigin).href,
			serviceHost: service ? serviceHost(service) : null,
			title: directory.shownTitle(code),
			style: directory.shownStyle(code),
			favorite: directory.favorites.get().has(code),
			unreadCount: stats.unreadCount,
			notificationCount: stats.notificationCount,
			latestAtMs: latest ? latest.received_at_ms || deps.now() : null,
			latestTitle: latest ? renderTitle(latest, settings?.titleTemplate) : '',
			latestBody: latest ? bodyWords(renderBody(latest, settings?.bodyTemplate), latest.data) : '',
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
		const { reference, service } = await readReference(input);
		const summary = await locked(async () => {
			const code = normalizeChannelCode(reference.channelCode);
			await directory.load();
			if (!directory.isSubscribed(code)) deps.services.assign(code, service ?? deps.services.defaultService());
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
				deps.services.forget(code);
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
			const codes = directory.subscribedCodes();
			askUntitled(codes);
			return Promise.all(codes.map(summaryOf));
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
			const { reference, service } = await readReference(input);
			return {
				channelCode: normalizeChannelCode(reference.channelCode),
				title: reference.title ?? null,
				icon: reference.icon ?? null,
				accent: reference.color ?? null,
				serviceHost: service ? serviceHost(service) : null,
				unencrypted: service ? isUnencrypted(service) : false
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
