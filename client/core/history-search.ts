// The searchable text of the channels searched lately, kept in memory so that
// a search does not read and render a channel's records again each time.
//
// The texts follow every write of this page as it commits. Each write also
// leaves a new stamp in the database; the texts are only used while the
// stamp there is the one of the last write they followed, so a write by any
// other page (or a write whose changes could not be followed) makes the next
// search read the channel afresh.

import { compareRecords, type NotificationRecord } from './history';

/** What a search compares a record by. */
export interface SearchText {
	/** What the text depends on besides the record (the templates that render it): texts made on another basis are made again. */
	basis: string;
	/** The record's text as searches compare it. */
	of(record: NotificationRecord): string;
}

export interface TextEntry {
	record: NotificationRecord;
	text: string;
}

interface ChannelTexts {
	basis: string;
	of: (record: NotificationRecord) => string;
	/** By record key. */
	entries: Map<string, TextEntry>;
	/** The entries in list order; made again at the next search after a change of the channel's records or their order. */
	ordered: TextEntry[] | null;
	weight: number;
}

/** One record a committed write stored: its key, channel and the record (null when it no longer counts, as a tombstone). */
export interface TextChange {
	key: string;
	channel: string;
	record: NotificationRecord | null;
	/** The write changed nothing a text is made of (a read mark). */
	sameText: boolean;
}

/** What one committed write did, and the stamps before and after it. */
export interface CommittedWrite {
	before: string | null;
	after: string;
	changes: readonly TextChange[];
	/** Channels whose records were all removed. */
	removed: readonly string[];
}

/**
 * Builds a channel's texts while its records are read, until they outgrow the
 * budget. The records given are kept as they are: hand over only records
 * nothing else holds.
 */
export interface TextBuilder {
	add(key: string, record: NotificationRecord, text: string): void;
	/** Keeps the texts for later searches when they fit and nothing changed meanwhile. */
	finish(): void;
}

export interface SearchTexts {
	/** The channel's texts in list order, when they are in step with the database stamp `stamp`. Their records are shared: copy what leaves. */
	find(channel: string, basis: string, stamp: string | null): readonly TextEntry[] | undefined;
	build(channel: string, text: SearchText, stamp: string | null): TextBuilder;
	/** Follows a write that has committed. */
	follow(write: CommittedWrite): void;
	clear(): void;
}

/** What an entry is counted as against the budget: its text, and about as much again for the record. */
const weightOf = (text: string) => 2 * text.length + 64;

/** `budget` bounds the texts kept, in UTF-16 units counted as `weightOf` does. */
export function createSearchTexts(budget: number): SearchTexts {
	// By channel, the least recently searched first.
	const channels = new Map<string, ChannelTexts>();
	// The stamp of the last write the texts follow; undefined when unknown.
	let stamp: string | null | undefined;
	let total = 0;

	function drop(channel: string): void {
		const texts = channels.get(channel);
		if (!texts) return;
		total -= texts.weight;
		channels.delete(channel);
	}

	function clear(): void {
		channels.clear();
		total = 0;
	}

	/** Makes room for `weight` more, dropping the channels searched longest ago (`keep` last). */
	function fit(keep: string | null, weight: number): boolean {
		for (const channel of [...channels.keys()]) {
			if (total + weight <= budget) break;
			if (channel !== keep) drop(channel);
		}
		return total + weight <= budget;
	}

	function put(texts: ChannelTexts, change: TextChange, record: NotificationRecord): void {
		const present = texts.entries.get(change.key);
		const text = change.sameText && present ? present.text : texts.of(record);
		const copy = structuredClone(record);
		texts.weight += weightOf(text) - (present ? weightOf(present.text) : 0);
		total += weightOf(text) - (present ? weightOf(present.text) : 0);
		if (present && compareRecords(present.record, record) === 0) {
			// Same place in the list: the ordered entries stay as they are.
			present.record = copy;
			present.text = text;
			return;
		}
		texts.entries.set(change.key, { record: copy, text });
		texts.ordered = null;
	}

	function remove(texts: ChannelTexts, key: string): void {
		const present = texts.entries.get(key);
		if (!present) return;
		texts.entries.delete(key);
		texts.weight -= weightOf(present.text);
		total -= weightOf(present.text);
		texts.ordered = null;
	}

	return {
		find(channel, basis, current) {
			if (stamp !== current) {
				clear();
				stamp = current;
				return undefined;
			}
			const texts = channels.get(channel);
			if (!texts) return undefined;
			if (texts.basis !== basis) {
				drop(channel);
				return undefined;
			}
			// The most recently searched last.
			channels.delete(channel);
			channels.set(channel, texts);
			texts.ordered ??= [...texts.entries.values()].sort((a, b) => compareRecords(a.record, b.record));
			return texts.ordered;
		},
		build(channel, text, current) {
			let entries: Map<string, TextEntry> | null = new Map();
			let weight = 0;
			return {
				add(key, record, made) {
					if (!entries) return;
					weight += weightOf(made);
					entries.set(key, { record, text: made });
					if (weight > budget) entries = null;
				},
				finish() {
					if (!entries || stamp !== current) return;
					drop(channel);
					if (!fit(null, weight)) return;
					channels.set(channel, { basis: text.basis, of: text.of, entries, ordered: null, weight });
					total += weight;
				}
			};
		},
		follow(write) {
			if (stamp === write.after) return;
			if (stamp !== write.before) {
				// Another page wrote in between: what is kept may be stale.
				clear();
				stamp = undefined;
				return;
			}
			stamp = write.after;
			for (const channel of write.removed) drop(channel);
			const touched = new Set<string>();
			for (const change of write.changes) {
				const texts = channels.get(change.channel);
				if (!texts) continue;
				touched.add(change.channel);
				if (change.record) put(texts, change, change.record);
				else remove(texts, change.key);
			}
			for (const channel of touched) {
				if (!fit(channel, 0)) drop(channel);
			}
		},
		clear() {
			clear();
			stamp = undefined;
		}
	};
}
