// The add-channel form: what the user typed, the appearance they chose, the
// service's preview of the channel, and the queue of prefilled requests that
// wait while the form is busy or open.

import {
	CHANNEL_ACCENT_KEYS,
	CHANNEL_ICONS,
	FALLBACK_CHANNEL_ACCENT,
	FALLBACK_CHANNEL_ICON,
	type ChannelAccent,
	type ChannelIcon
} from '$rules/channel-appearance';
import { CHANNEL_NOT_FOUND, type ChannelPreview, type ClientRuntime } from '$core/runtime';
import { reportFailure, type MessageKey } from '$i18n';

export const TITLE_LIMIT = 80;

export interface PrefillRequest {
	channelCode: string;
	title?: string | null;
	icon?: string | null;
	accent?: string | null;
}

export interface AddChannelDeps {
	channels: Pick<ClientRuntime['channels'], 'preview' | 'subscribe' | 'updateMeta'>;
	random: () => number;
	/** After a subscription: close what else is open, reload the list, open the channel, ask for permission. */
	subscribed: (viewId: string) => Promise<void> | void;
}

function pick<T>(keys: readonly T[], random: () => number, fallback: T): T {
	return keys[Math.floor(random() * keys.length)] ?? fallback;
}

export class AddChannelForm {
	open = $state(false);
	channelCode = $state('');
	title = $state('');
	icon = $state<string>(FALLBACK_CHANNEL_ICON);
	accent = $state<string>(FALLBACK_CHANNEL_ACCENT);
	customizeOpen = $state(false);
	iconPicked = $state(false);
	accentPicked = $state(false);
	/** A catalog key. */
	error = $state<MessageKey | null>(null);
	busy = $state(false);
	queue = $state<PrefillRequest[]>([]);
	/** The host name of the service the pasted link names; null for the default service. */
	serviceHost = $state<string | null>(null);
	/** That service is reached over plain http on the open network. */
	unencrypted = $state(false);

	#previews = 0;
	#preview: ChannelPreview | null = null;
	#deps: AddChannelDeps;

	constructor(deps: AddChannelDeps) {
		this.#deps = deps;
	}

	get canSubmit(): boolean {
		return !this.busy && this.channelCode.trim() !== '';
	}

	/** Opens the form empty, with a random icon and accent. */
	openEmpty(): void {
		this.channelCode = '';
		this.title = '';
		this.icon = pick<ChannelIcon>(CHANNEL_ICONS, this.#deps.random, FALLBACK_CHANNEL_ICON);
		this.accent = pick<ChannelAccent>(CHANNEL_ACCENT_KEYS, this.#deps.random, FALLBACK_CHANNEL_ACCENT);
		this.customizeOpen = false;
		this.iconPicked = false;
		this.accentPicked = false;
		this.error = null;
		this.#setPreview(null);
		this.#previews += 1;
		this.open = true;
	}

	/** Opens the form filled in from a request, or queues the request while the form is in use. */
	openPrefilled(request: PrefillRequest): void {
		if (this.busy || this.open) {
			this.queue = [...this.queue, request];
			return;
		}
		this.openEmpty();
		this.channelCode = request.channelCode;
		this.title = request.title ?? '';
		if (request.icon) this.icon = request.icon;
		if (request.accent) this.accent = request.accent;
	}

	/** Every keystroke in the code field. */
	codeInput(text: string): void {
		this.channelCode = text;
		this.error = null;
		this.#setPreview(null);
		this.#previews += 1;
	}

	pickIcon(icon: string): void {
		this.icon = icon;
		this.iconPicked = true;
	}

	pickAccent(accent: string): void {
		this.accent = accent;
		this.accentPicked = true;
	}

	/** Asks the service about the typed channel and fills in what the user has not chosen. */
	async prefill(): Promise<void> {
		const code = this.channelCode;
		const trimmed = code.trim();
		if (!trimmed) return;
		const mine = ++this.#previews;
		let preview: ChannelPreview;
		try {
			preview = await this.#deps.channels.preview(trimmed);
		} catch {
			return;
		}
		if (mine !== this.#previews || this.channelCode !== code) return;
		this.#setPreview(preview);
		if (preview.title && this.title === '') this.title = preview.title;
		if (preview.icon && !this.iconPicked) this.icon = preview.icon;
		if (preview.accent && !this.accentPicked) this.accent = preview.accent;
	}

	async submit(): Promise<void> {
		if (this.busy) return;
		this.busy = true;
		this.error = null;
		try {
			const code = this.channelCode;
			await this.prefill();
			if (this.channelCode !== code) return;
			const channel = await this.#deps.channels.subscribe(code.trim());
			const preview = this.#preview;
			await this.#deps.channels.updateMeta(channel.viewId, {
				title: this.title.trim() || channel.title,
				icon: this.iconPicked ? this.icon : (preview?.icon ?? channel.style?.icon ?? this.icon),
				accent: this.accentPicked ? this.accent : (preview?.accent ?? channel.style?.accent ?? this.accent)
			});
			this.open = false;
			this.#previews += 1;
			await this.#deps.subscribed(channel.viewId);
		} catch (error) {
			const missing = error instanceof Error && error.message === CHANNEL_NOT_FOUND;
			this.error = reportFailure(
				error,
				missing ? 'channels.channelNotFound' : 'channel.subscribeFailed',
				'Could not add channel'
			);
		} finally {
			this.busy = false;
			this.#openNext();
		}
	}

	/** Cancel, the close button, the backdrop or Escape; refused while subscribing. */
	close(): boolean {
		if (this.busy) return false;
		this.#previews += 1;
		this.open = false;
		this.#openNext();
		return true;
	}

	#setPreview(preview: ChannelPreview | null): void {
		this.#preview = preview;
		this.serviceHost = preview?.serviceHost ?? null;
		this.unencrypted = preview?.unencrypted ?? false;
	}

	#openNext(): void {
		const [next, ...rest] = this.queue;
		if (this.busy || this.open || !next) return;
		this.queue = rest;
		this.openPrefilled(next);
	}
}
