// What one notification card keeps while a person works with it: its menu
// and timestamp popover, its dialogs, images shown only once asked for, the
// second activation an unsafe file needs, the link waiting to be trusted and
// the link preview fetched only on request.

import { SvelteSet } from 'svelte/reactivity';
import type { Attachment } from '$rules/notification';
import { readLinkPreview, type LinkPreview } from '$core/service-data';
import type { ClientRuntime } from '$core/runtime';
import { reportFailure, type MessageKey } from '$i18n';
import { isRecord } from '$rules/text';
import { browserTimers, type Timers } from '../timers';
import { isUnsafeFile, isWebAddress } from './files';

export const UNSAFE_CONFIRM_MS = 8000;
export const COPIED_MS = 1400;

export type CardPlatform = Pick<
	ClientRuntime['platform'],
	'copyText' | 'openExternal' | 'download' | 'isLinkTrusted' | 'rememberTrustedLink' | 'linkPreview'
>;

export type CardDialog = 'delete' | 'raw' | 'viewer' | 'trust';

export type PreviewState =
	{ status: 'idle' } | { status: 'loading' } | { status: 'ok'; preview: LinkPreview } | { status: 'failed' };

export class CardState {
	menuOpen = $state(false);
	popoverOpen = $state(false);
	imagesLoaded = $state(false);
	readonly failedThumbnails = new SvelteSet<string>();
	readonly failedImages = new SvelteSet<string>();
	/** The attachment whose next activation opens it despite its risky type. */
	unsafePending = $state<string | null>(null);
	trustUrl = $state<string | null>(null);
	viewerOpen = $state(false);
	viewerIndex = $state(0);
	rawOpen = $state(false);
	deleteOpen = $state(false);
	deleting = $state(false);
	deleteError = $state<MessageKey | null>(null);
	copied = $state(false);
	rawCopied = $state(false);
	preview = $state.raw<PreviewState>({ status: 'idle' });

	#platform: CardPlatform;
	#timers: Timers;
	#unsafeTimer: unknown = null;
	#copyTimers: unknown[] = [];
	#previewUrl = '';

	constructor(platform: CardPlatform, timers: Timers = browserTimers) {
		this.#platform = platform;
		this.#timers = timers;
	}

	/** Any dialog of the card is open: the channel underneath does not count as read. */
	get dialogOpen(): boolean {
		return this.viewerOpen || this.rawOpen || this.trustUrl !== null || this.deleteOpen;
	}

	toggleMenu(): void {
		this.menuOpen = !this.menuOpen;
		if (this.menuOpen) this.popoverOpen = false;
	}

	togglePopover(): void {
		this.popoverOpen = !this.popoverOpen;
		if (this.popoverOpen) this.menuOpen = false;
	}

	/** A close request takes the top-most thing of the card; false when nothing was open. */
	closeTop(): boolean {
		if (this.viewerOpen) this.viewerOpen = false;
		else if (this.rawOpen) this.rawOpen = false;
		else if (this.trustUrl !== null) this.trustUrl = null;
		else if (this.deleteOpen) this.closeDelete();
		else if (this.popoverOpen) this.popoverOpen = false;
		else return false;
		return true;
	}

	// ------------------------------------------------------------ links

	/** Opens a trusted address at once; any other waits for the person's word. */
	async openLink(url: string): Promise<void> {
		if (!isWebAddress(url)) return;
		if (this.#platform.isLinkTrusted(url)) await this.#open(url);
		else this.trustUrl = url;
	}

	async confirmTrust(remember: boolean): Promise<void> {
		const url = this.trustUrl;
		this.trustUrl = null;
		if (url === null) return;
		if (remember) this.#platform.rememberTrustedLink(url);
		await this.#open(url);
	}

	async #open(url: string): Promise<void> {
		try {
			await this.#platform.openExternal(url);
		} catch (error) {
			reportFailure(error, 'link.previewUnavailable', 'Opening a link failed');
		}
	}

	/** A new address forgets the preview of the old one. */
	setPreviewUrl(url: string): void {
		if (url === this.#previewUrl) return;
		this.#previewUrl = url;
		this.preview = { status: 'idle' };
	}

	/** Fetched through the service of the card's channel. */
	async loadPreview(channelViewId: string): Promise<void> {
		const url = this.#previewUrl;
		if (!isWebAddress(url) || this.preview.status === 'loading') return;
		this.preview = { status: 'loading' };
		let next: PreviewState;
		try {
			const answer = await this.#platform.linkPreview(url, channelViewId);
			const preview = readLinkPreview(isRecord(answer) ? answer : null);
			next = preview ? { status: 'ok', preview } : { status: 'failed' };
		} catch (error) {
			reportFailure(error, 'link.previewUnavailable', 'Link preview failed');
			next = { status: 'failed' };
		}
		if (url === this.#previewUrl) this.preview = next;
	}

	// ------------------------------------------------------------ attachments

	/**
	 * Opens or downloads a file; a risky type only on its second activation
	 * within a few seconds, so one stray click never runs anything.
	 */
	async activateFile(attachment: Attachment, download: boolean): Promise<void> {
		if (isUnsafeFile(attachment.name) && this.unsafePending !== attachment.id) {
			this.#timers.clearTimeout(this.#unsafeTimer);
			this.unsafePending = attachment.id;
			this.#unsafeTimer = this.#timers.setTimeout(() => {
				this.unsafePending = null;
				this.#unsafeTimer = null;
			}, UNSAFE_CONFIRM_MS);
			return;
		}
		this.#timers.clearTimeout(this.#unsafeTimer);
		this.unsafePending = null;
		try {
			if (download) await this.#platform.download(attachment.url, attachment.name);
			else await this.#platform.openExternal(attachment.url);
		} catch (error) {
			reportFailure(error, 'link.previewUnavailable', 'Opening an attachment failed');
		}
	}

	async downloadImage(attachment: Attachment): Promise<void> {
		try {
			await this.#platform.download(attachment.url, attachment.name);
		} catch (error) {
			reportFailure(error, 'link.previewUnavailable', 'Downloading an image failed');
		}
	}

	thumbnailFailed(id: string): void {
		this.failedThumbnails.add(id);
	}

	imageFailed(id: string, failed: boolean): void {
		if (failed) this.failedImages.add(id);
		else this.failedImages.delete(id);
	}

	openViewer(index: number): void {
		this.viewerIndex = index;
		this.viewerOpen = true;
	}

	// ------------------------------------------------------------ copy and delete

	async copy(text: string, which: 'card' | 'raw'): Promise<void> {
		try {
			await this.#platform.copyText(text);
		} catch (error) {
			reportFailure(error, 'app.copyFailed', 'Copying failed');
			return;
		}
		if (which === 'card') this.copied = true;
		else this.rawCopied = true;
		this.#copyTimers.push(
			this.#timers.setTimeout(() => {
				if (which === 'card') this.copied = false;
				else this.rawCopied = false;
			}, COPIED_MS)
		);
	}

	openDelete(): void {
		this.menuOpen = false;
		this.deleteError = null;
		this.deleteOpen = true;
	}

	closeDelete(): void {
		if (this.deleting) return;
		this.deleteOpen = false;
		this.deleteError = null;
	}

	/** Runs the feed's delete; on failure the dialog stays with its error. */
	async confirmDelete(remove: () => Promise<void>): Promise<void> {
		if (this.deleting) return;
		this.deleting = true;
		this.deleteError = null;
		try {
			await remove();
			this.deleteOpen = false;
		} catch {
			this.deleteError = 'notification.deleteError';
		} finally {
			this.deleting = false;
		}
	}

	dispose(): void {
		this.#timers.clearTimeout(this.#unsafeTimer);
		for (const timer of this.#copyTimers) this.#timers.clearTimeout(timer);
		this.#previewUrl = '';
	}
}

/** The card's copy: full timestamp, title and body, one a line, without empty ones. */
export function copyTextOf(fullTime: string, title: string, body: string): string {
	return [fullTime, title, body].filter((line) => line).join('\n');
}
