// A value with subscribers, shaped like a Svelte readable store so that
// components can use `$store` on it while core/ stays free of Svelte.

export type Unsubscribe = () => void;

export interface Observable<T> {
	get(): T;
	set(value: T): void;
	/** Calls the listener at once with the current value, then on every set. */
	subscribe(listener: (value: T) => void): Unsubscribe;
}

export function createObservable<T>(initial: T): Observable<T> {
	let value = initial;
	const listeners = new Set<(value: T) => void>();
	return {
		get: () => value,
		set(next) {
			value = next;
			for (const listener of [...listeners]) listener(value);
		},
		subscribe(listener) {
			listeners.add(listener);
			listener(value);
			return () => {
				listeners.delete(listener);
			};
		}
	};
}

/** A plain listener list for events that carry no current value. */
export interface Emitter<E> {
	emit(event: E): void;
	subscribe(listener: (event: E) => void): Unsubscribe;
}

export function createEmitter<E>(onListenerError: (error: unknown) => void): Emitter<E> {
	const listeners = new Set<(event: E) => void>();
	return {
		emit(event) {
			for (const listener of [...listeners]) {
				// One page's broken listener must not starve the others.
				try {
					listener(event);
				} catch (error) {
					onListenerError(error);
				}
			}
		},
		subscribe(listener) {
			listeners.add(listener);
			return () => {
				listeners.delete(listener);
			};
		}
	};
}
