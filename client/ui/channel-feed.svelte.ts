// One channel's notifications as the detail area lists them: the newest page,
// rendered with the channel's templates, reloaded (newest load wins) whenever
// the runtime announces a change that concerns the channel.

import type { ClientRuntime, RuntimeEvent } from '$core/runtime';
import { reportFailure } from '$i18n';
import { renderBody, renderTitle } from '$rules/templates';

export interface FeedRow {
	id: string;
	title: string;
	body: string;
	sentAtMs: number;
	unread: boolean;
}

export type FeedRuntime = {
	history: Pick<ClientRuntime['history'], 'page' | 'markChannelRead'>;
	settings: Pick<ClientRuntime['settings'], 'getChannel'>;
};

/** Whether a runtime event can change what one channel's feed shows. */
export function concernsChannel(event: RuntimeEvent, viewId: string): boolean {
	switch (event.type) {
		case 'notification':
			return event.notification.channelViewId === viewId;
		case 'history-changed':
		case 'history-deleted':
			return event.viewId === viewId;
		case 'settings-changed':
			return event.viewId === viewId || event.viewId === null;
		default:
			return false;
	}
}

export class ChannelFeed {
	rows = $state.raw<FeedRow[]>([]);
	loaded = $state(false);
	/** A catalog key. */
	failure = $state<string | null>(null);

	readonly viewId: string;
	#loads = 0;
	#runtime: FeedRuntime;

	constructor(runtime: FeedRuntime, viewId: string) {
		this.#runtime = runtime;
		this.viewId = viewId;
	}

	async load(): Promise<void> {
		const mine = ++this.#loads;
		try {
			const [page, settings] = await Promise.all([
				this.#runtime.history.page(this.viewId),
				this.#runtime.settings.getChannel(this.viewId)
			]);
			if (mine !== this.#loads) return;
			this.rows = page.items
				.filter((item) => item.deletedAtMs === null)
				.map((item) => ({
					id: item.id,
					title: renderTitle(item, settings.titleTemplate),
					body: renderBody(item, settings.bodyTemplate),
					sentAtMs: item.sentAtMs || item.receivedAtMs,
					unread: item.readAtMs === null
				}));
			this.failure = null;
		} catch (error) {
			if (mine === this.#loads)
				this.failure = reportFailure(error, 'channel.loadHistoryFailed', 'Could not load history');
		} finally {
			if (mine === this.#loads) this.loaded = true;
		}
	}

	/** Reading the channel: its notifications count as read. */
	async markRead(): Promise<void> {
		try {
			await this.#runtime.history.markChannelRead(this.viewId);
		} catch (error) {
			reportFailure(error, 'channel.markReadFailed', 'Could not mark channel read');
		}
	}

	event(event: RuntimeEvent): void {
		if (concernsChannel(event, this.viewId)) void this.load();
	}
}
