// Notifications announced one after another, taken into a list together: the
// notifications of one history write at once (they are announced in a row),
// and in a storm at most once every ARRIVALS_EVERY_MS, so that the list is
// redrawn a few times a second however fast they come.

import type { Timers } from '../timers';

/** Notifications coming one after another (a storm) are taken into a list at most this often. */
export const ARRIVALS_EVERY_MS = 500;

export interface ArrivalTimers extends Timers {
	now(): number;
}

export class Arrivals<T> {
	#waiting: T[] = [];
	#timer: unknown = null;
	#lastTaken = -Infinity;
	#timers: ArrivalTimers;
	#take: (arrived: T[]) => void;

	constructor(timers: ArrivalTimers, take: (arrived: T[]) => void) {
		this.#timers = timers;
		this.#take = take;
	}

	add(item: T): void {
		if (this.#waiting.push(item) > 1) return;
		const wait = this.#lastTaken + ARRIVALS_EVERY_MS - this.#timers.now();
		if (wait <= 0) queueMicrotask(() => this.#takeWaiting());
		else
			this.#timer = this.#timers.setTimeout(() => {
				this.#timer = null;
				this.#takeWaiting();
			}, wait);
	}

	/** Forgets what waits. */
	clear(): void {
		this.#timers.clearTimeout(this.#timer);
		this.#timer = null;
		this.#waiting = [];
	}

	#takeWaiting(): void {
		const arrived = this.#waiting.splice(0);
		if (arrived.length === 0) return;
		this.#lastTaken = this.#timers.now();
		this.#take(arrived);
	}
}
