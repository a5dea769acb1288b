// The channel settings sheet's state: a draft of everything the user can edit
// about one channel, stored only by save(), with the snapshots that tell
// whether it is dirty and whether the channel changed elsewhere meanwhile.

import type { ChannelSummary, ClientRuntime, RuntimeEvent } from '$core/runtime';
import { reportFailure, type MessageKey } from '$i18n';
import {
	DEFAULT_HIGHLIGHT_COLOR,
	LIST_LIMIT,
	normalizeChannelSettings,
	type ChannelSettings,
	type HighlightRule,
	type SoundKey
} from '$rules/channel-settings';

export type SheetRuntime = Pick<ClientRuntime, 'settings' | 'channels' | 'history' | 'platform'>;

export interface ChannelSheetDeps {
	runtime: SheetRuntime;
	channel: ChannelSummary;
	now?: () => number;
	random?: () => number;
	setTimeout?: (callback: () => void, ms: number) => unknown;
	clearTimeout?: (handle: unknown) => void;
}

export const SAVED_NOTICE_MS = 2200;
export const COPIED_MS = 1400;
export const HIGHLIGHT_RULE_LIMIT = LIST_LIMIT;

/** The inner sheets, in the order a close request closes them. */
export const INNER_SHEETS = ['highlight', 'playground', 'mute', 'qr', 'sound', 'appearance'] as const;
export type InnerSheet = (typeof INNER_SHEETS)[number];

interface Meta {
	title: string | null;
	icon: string | null;
	accent: string | null;
	favorite: boolean;
}

function metaOf(channel: ChannelSummary): Meta {
	return {
		title: channel.title,
		icon: channel.style?.icon ?? null,
		accent: channel.style?.accent ?? null,
		favorite: channel.favorite
	};
}

const orNull = (text: string): string | null => text.trim() || null;

/** The registration link with the channel code cut to its first 6 and last 4 characters. */
export function maskedLink(url: string, code: string): string {
	if (!code || !url.includes(code)) return url;
	return url.replace(code, `${code.slice(0, 6)}…${code.slice(-4)}`);
}

/** "highlight-" + epoch ms + "-" + six random base-36 characters. */
export function newHighlightId(nowMs: number, random: () => number): string {
	let suffix = '';
	while (suffix.length < 6) suffix += Math.floor(random() * 36).toString(36);
	return `highlight-${nowMs}-${suffix}`;
}

export class ChannelSheetState {
	channel = $state<ChannelSummary>() as ChannelSummary;
	draft = $state<ChannelSettings | null>(null);
	title = $state('');
	icon = $state('');
	accent = $state('');
	favorite = $state(false);

	savedSnapshot = $state('');
	metaSnapshot = $state('');
	loading = $state(false);
	loadFailed = $state(false);
	saving = $state(false);
	clearing = $state(false);
	unsubscribing = $state(false);
	conflict = $state(false);
	clearArmed = $state(false);
	unsubscribeArmed = $state(false);
	codeRevealed = $state(false);
	linkCopied = $state(false);
	linkCopyFailed = $state(false);

	/** The catalog key of the error notice. */
	error = $state<MessageKey | null>(null);
	/** The catalog key of a passing success notice. */
	notice = $state<MessageKey | null>(null);

	open = $state<Record<InnerSheet, boolean>>({
		highlight: false,
		playground: false,
		mute: false,
		qr: false,
		sound: false,
		appearance: false
	});
	/** A copy of the highlight rule in the editor; `isNew` when it is not yet in the draft. */
	editing = $state<{ rule: HighlightRule; isNew: boolean } | null>(null);

	#deps: Required<ChannelSheetDeps>;
	#load = 0;
	#noticeTimer: unknown = null;
	#copyTimer: unknown = null;

	constructor(deps: ChannelSheetDeps) {
		this.#deps = {
			now: () => Date.now(),
			random: Math.random,
			setTimeout: (callback, ms) => setTimeout(callback, ms),
			clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
			...deps
		};
		this.channel = deps.channel;
	}

	get viewId(): string {
		return this.channel.viewId;
	}

	/** The snapshot of what save() would store. */
	get currentSnapshot(): string {
		if (!this.draft) return '';
		return JSON.stringify({
			title: this.title.trim(),
			icon: this.icon.trim(),
			accent: this.accent.trim(),
			favorite: this.favorite,
			settings: normalizeChannelSettings($state.snapshot(this.draft))
		});
	}

	get dirty(): boolean {
		return (this.draft !== null && this.currentSnapshot !== this.savedSnapshot) || this.open.highlight;
	}

	get busy(): boolean {
		return this.saving || this.clearing || this.unsubscribing;
	}

	get overlay(): boolean {
		return INNER_SHEETS.some((name) => this.open[name]);
	}

	get canSave(): boolean {
		return this.draft !== null && !this.saving && !this.unsubscribing && !this.conflict;
	}

	/** Reads the channel's settings; on the first load the given channel counts as resolved. */
	async load(first = false): Promise<void> {
		const load = ++this.#load;
		const { runtime } = this.#deps;
		this.loading = true;
		try {
			const [settings, channel] = await Promise.all([
				runtime.settings.getChannel(this.viewId),
				first ? this.channel : runtime.channels.resolve(this.viewId)
			]);
			if (load !== this.#load) return;
			if (!channel) {
				this.error = 'channelSettings.noLongerSubscribed';
				if (first) this.loadFailed = true;
				return;
			}
			if (!first && this.dirty) {
				this.conflict = true;
				return;
			}
			this.#take(channel, settings);
			this.loadFailed = false;
			this.conflict = false;
			this.error = null;
		} catch (error) {
			if (load !== this.#load) return;
			this.error = reportFailure(error, 'channelSettings.loadFailed', 'Could not load channel settings');
			if (first) this.loadFailed = true;
		} finally {
			if (load === this.#load) this.loading = false;
		}
	}

	/** A retry after a failed first load, or "Reload" after a conflict. */
	reload(): Promise<void> {
		if (this.loadFailed) return this.load(true);
		this.conflict = false;
		this.editing = null;
		this.open.highlight = false;
		this.#forgetDraft();
		return this.load();
	}

	#forgetDraft(): void {
		// A reload asked for by the user wins over the edits: the snapshot makes the draft clean.
		this.savedSnapshot = this.currentSnapshot;
	}

	#take(channel: ChannelSummary, settings: ChannelSettings): void {
		this.channel = channel;
		this.draft = settings;
		this.title = channel.title ?? '';
		this.icon = channel.style?.icon ?? '';
		this.accent = channel.style?.accent ?? '';
		this.favorite = channel.favorite;
		this.savedSnapshot = this.currentSnapshot;
		this.metaSnapshot = JSON.stringify(metaOf(channel));
	}

	/** Changes made elsewhere while the sheet is open. */
	async handleEvent(event: RuntimeEvent): Promise<void> {
		if (this.busy) return;
		if (event.type === 'settings-changed') {
			if (event.viewId !== this.viewId) return;
			if (this.dirty || this.editing) this.conflict = true;
			else await this.load();
			return;
		}
		if (event.type !== 'channels-changed') return;
		let channel: ChannelSummary | null;
		try {
			channel = await this.#deps.runtime.channels.resolve(this.viewId);
		} catch (error) {
			reportFailure(error, 'channelSettings.loadFailed', 'Could not resolve the channel');
			return;
		}
		if (this.busy) return;
		if (!channel) {
			this.error = 'channelSettings.noLongerSubscribed';
			return;
		}
		if (JSON.stringify(metaOf(channel)) === this.metaSnapshot) return;
		if (this.dirty || this.editing) this.conflict = true;
		else await this.load();
	}

	/** Stores the draft; answers whether it was saved. A failure puts back what it had written. */
	async save(): Promise<boolean> {
		const draft = this.draft;
		if (!draft || this.busy) return false;
		if (this.conflict) {
			this.error = 'channelSettings.conflictBeforeSave';
			return false;
		}
		const { runtime } = this.#deps;
		const viewId = this.viewId;
		this.saving = true;
		this.error = null;
		this.#clearNotice();
		let previous: { channel: ChannelSummary; settings: ChannelSettings } | null = null;
		try {
			const channel = await runtime.channels.resolve(viewId);
			if (!channel) {
				this.error = 'channelSettings.noLongerSubscribed';
				return false;
			}
			previous = { channel, settings: await runtime.settings.getChannel(viewId) };
			const next = normalizeChannelSettings($state.snapshot(draft));
			await runtime.channels.updateMeta(viewId, {
				title: orNull(this.title),
				icon: orNull(this.icon),
				accent: orNull(this.accent)
			});
			await runtime.channels.setFavorite(viewId, this.favorite);
			await runtime.settings.setChannel(viewId, next);
			this.draft = next;
			this.savedSnapshot = this.currentSnapshot;
			this.channel = {
				...channel,
				title: orNull(this.title),
				style: { icon: orNull(this.icon), accent: orNull(this.accent) },
				favorite: this.favorite
			};
			this.metaSnapshot = JSON.stringify(metaOf(this.channel));
			this.#showNotice('channelSettings.saved');
			return true;
		} catch (error) {
			if (previous) await this.#rollback(previous.channel, previous.settings);
			this.error = reportFailure(error, 'channelSettings.saveFailed', 'Could not save channel settings');
			return false;
		} finally {
			this.saving = false;
		}
	}

	async #rollback(channel: ChannelSummary, settings: ChannelSettings): Promise<void> {
		const { runtime } = this.#deps;
		const meta = metaOf(channel);
		await Promise.allSettled([
			runtime.channels.updateMeta(channel.viewId, { title: meta.title, icon: meta.icon, accent: meta.accent }),
			runtime.channels.setFavorite(channel.viewId, meta.favorite),
			runtime.settings.setChannel(channel.viewId, settings)
		]);
	}

	#showNotice(key: MessageKey): void {
		this.#clearNotice();
		this.notice = key;
		this.#noticeTimer = this.#deps.setTimeout(() => {
			this.notice = null;
			this.#noticeTimer = null;
		}, SAVED_NOTICE_MS);
	}

	#clearNotice(): void {
		if (this.#noticeTimer !== null) this.#deps.clearTimeout(this.#noticeTimer);
		this.#noticeTimer = null;
		this.notice = null;
	}

	/** The sheet goes away: no timer outlives it. */
	dispose(): void {
		this.#clearNotice();
		if (this.#copyTimer !== null) this.#deps.clearTimeout(this.#copyTimer);
		this.#load++;
	}

	// Channel management ------------------------------------------------------

	async pressClear(): Promise<void> {
		if (this.busy) return;
		if (!this.clearArmed) {
			this.clearArmed = true;
			this.unsubscribeArmed = false;
			return;
		}
		this.clearing = true;
		this.error = null;
		try {
			await this.#deps.runtime.history.clearChannelHistory(this.viewId);
			this.#showNotice('channelSettings.clearHistorySuccess');
		} catch (error) {
			this.error = reportFailure(error, 'channelSettings.clearHistoryFailed', 'Could not clear history');
		} finally {
			this.clearing = false;
			this.clearArmed = false;
		}
	}

	/** Answers true once the channel is gone. */
	async pressUnsubscribe(): Promise<boolean> {
		if (this.busy) return false;
		if (!this.unsubscribeArmed) {
			this.unsubscribeArmed = true;
			this.clearArmed = false;
			return false;
		}
		this.unsubscribing = true;
		this.error = null;
		try {
			await this.#deps.runtime.channels.unsubscribe(this.viewId);
			return true;
		} catch (error) {
			this.error = reportFailure(error, 'channelSettings.unsubscribeFailed', 'Could not unsubscribe');
			this.unsubscribeArmed = false;
			return false;
		} finally {
			this.unsubscribing = false;
		}
	}

	// The subscription link -----------------------------------------------------

	get shownLink(): string {
		const { registrationUrl, channelCode } = this.channel;
		return this.codeRevealed ? registrationUrl : maskedLink(registrationUrl, channelCode);
	}

	async copyLink(): Promise<void> {
		this.linkCopyFailed = false;
		try {
			await this.#deps.runtime.platform.copyText(this.channel.registrationUrl);
			this.linkCopied = true;
			if (this.#copyTimer !== null) this.#deps.clearTimeout(this.#copyTimer);
			this.#copyTimer = this.#deps.setTimeout(() => {
				this.linkCopied = false;
				this.#copyTimer = null;
			}, COPIED_MS);
		} catch (error) {
			reportFailure(error, 'app.copyFailed', 'Could not copy the link');
			this.linkCopied = false;
			this.linkCopyFailed = true;
		}
	}

	// Inner sheets --------------------------------------------------------------

	openInner(name: Exclude<InnerSheet, 'highlight'>): void {
		this.open[name] = true;
	}

	closeInner(name: InnerSheet): void {
		this.open[name] = false;
		if (name === 'highlight') this.editing = null;
	}

	/** A close request: the top-most inner sheet closes; answers whether one was open. */
	closeTopInner(): boolean {
		const name = INNER_SHEETS.find((candidate) => this.open[candidate]);
		if (!name) return false;
		this.closeInner(name);
		return true;
	}

	chooseSound(key: SoundKey): void {
		if (this.draft) this.draft.notificationSound = key;
	}

	chooseMute(minutes: number | null): void {
		if (this.draft) this.draft.muteUntilMs = minutes === null ? null : this.#deps.now() + minutes * 60_000;
	}

	chooseAutomatic(): void {
		this.icon = '';
		this.accent = '';
	}

	// Highlight rules -----------------------------------------------------------

	get rules(): HighlightRule[] {
		return this.draft?.highlightRules ?? [];
	}

	get canAddRule(): boolean {
		return this.draft !== null && this.rules.length < HIGHLIGHT_RULE_LIMIT;
	}

	addRule(): void {
		if (!this.canAddRule) return;
		const rule: HighlightRule = {
			id: newHighlightId(this.#deps.now(), this.#deps.random),
			phrase: '',
			isRegex: false,
			color: DEFAULT_HIGHLIGHT_COLOR,
			enabled: true
		};
		this.editing = { rule, isNew: true };
		this.open.highlight = true;
	}

	editRule(id: string): void {
		const rule = this.rules.find((candidate) => candidate.id === id);
		if (!rule) return;
		this.editing = { rule: { ...$state.snapshot(rule) }, isNew: false };
		this.open.highlight = true;
	}

	get canSaveRule(): boolean {
		return this.editing !== null && this.editing.rule.phrase.trim() !== '';
	}

	/** Puts the edited rule into the draft and closes the editor; answers whether it did. */
	saveRule(): boolean {
		const editing = this.editing;
		const draft = this.draft;
		if (!editing || !draft || !this.canSaveRule) return false;
		if (this.conflict) {
			this.error = 'channelSettings.ruleChanged';
			return false;
		}
		const rule: HighlightRule = { ...$state.snapshot(editing.rule), phrase: editing.rule.phrase.trim() };
		if (editing.isNew) {
			if (draft.highlightRules.length >= HIGHLIGHT_RULE_LIMIT) return false;
			draft.highlightRules.push(rule);
		} else {
			const index = draft.highlightRules.findIndex((candidate) => candidate.id === rule.id);
			if (index < 0) {
				this.conflict = true;
				this.error = 'channelSettings.ruleChanged';
				return false;
			}
			draft.highlightRules[index] = rule;
		}
		this.closeInner('highlight');
		return true;
	}

	deleteRule(id: string): void {
		if (!this.draft) return;
		this.draft.highlightRules = this.draft.highlightRules.filter((rule) => rule.id !== id);
	}

	setRuleEnabled(id: string, enabled: boolean): void {
		const rule = this.rules.find((candidate) => candidate.id === id);
		if (rule) rule.enabled = enabled;
	}
}
