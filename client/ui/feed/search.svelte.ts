// The search of a list of notifications: typing starts search mode at once
// and the search once typing pauses, submitting searches at once, an empty
// text leaves search mode, and only the newest search's answer is shown. A
// search asked for while one runs (notifications streaming in) runs once that
// one has answered.

import type { NotificationItem } from '$core/history';
import { reportFailure, type MessageKey } from '$i18n';
import type { Timers } from '../timers';

export const SEARCH_DELAY_MS = 150;

export abstract class SearchableList {
	searchText = $state('');
	searchMode = $state(false);
	searching = $state(false);
	results = $state.raw<NotificationItem[]>([]);
	/** A catalog key. */
	searchFailure = $state<MessageKey | null>(null);

	#timers: Timers;
	#log: string;
	#generation = 0;
	#searchAgain = false;
	#searchTimer: unknown = null;

	/** `log` names a failed search in the console. */
	constructor(timers: Timers, log: string) {
		this.#timers = timers;
		this.#log = log;
	}

	/** The results of `query` to show, newest first. */
	protected abstract find(query: string): Promise<NotificationItem[]>;

	/** Whether an answer may still be shown (the list is on screen). */
	protected answerWanted(): boolean {
		return true;
	}

	/** Typing: search mode starts at once, the search itself once typing pauses. */
	type(text: string): void {
		this.searchText = text;
		this.#timers.clearTimeout(this.#searchTimer);
		this.#searchTimer = null;
		if (!text.trim()) {
			this.#leaveSearch();
			return;
		}
		this.searchMode = true;
		this.#searchTimer = this.#timers.setTimeout(() => {
			this.#searchTimer = null;
			void this.search();
		}, SEARCH_DELAY_MS);
	}

	/** Submitting runs the search without waiting. */
	submit(): void {
		this.#timers.clearTimeout(this.#searchTimer);
		this.#searchTimer = null;
		if (!this.searchText.trim()) this.#leaveSearch();
		else void this.search();
	}

	clearSearch(): void {
		this.type('');
	}

	#leaveSearch(): void {
		this.#searchAgain = false;
		this.searchMode = false;
		this.searching = false;
		this.results = [];
		this.searchFailure = null;
		// An answer still on its way belongs to a search nobody wants any more.
		this.#generation += 1;
	}

	/** Stops the typing's timer and drops the answers on their way (the list goes away). */
	protected stopSearches(): void {
		this.#timers.clearTimeout(this.#searchTimer);
		this.#searchTimer = null;
		this.#generation += 1;
	}

	/** The list changed: the search again, while searching. */
	protected repeatSearch(): void {
		if (!this.searchMode || !this.searchText.trim()) return;
		// One search at a time while notifications stream in.
		if (this.searching) this.#searchAgain = true;
		else void this.search();
	}

	async search(): Promise<void> {
		const query = this.searchText.trim();
		if (!query) return;
		this.searchMode = true;
		const mine = ++this.#generation;
		this.searching = true;
		this.searchFailure = null;
		try {
			const found = await this.find(query);
			if (mine !== this.#generation || !this.answerWanted()) return;
			this.results = found;
		} catch (error) {
			if (mine !== this.#generation || !this.answerWanted()) return;
			this.searchFailure = reportFailure(error, 'channel.searchFailed', this.#log);
		} finally {
			if (mine === this.#generation) this.searching = false;
		}
		if (mine === this.#generation && this.#searchAgain) {
			this.#searchAgain = false;
			void this.search();
		}
	}
}
