// The runtime's one first-in first-out lock ("all"): channel changes, channel
// settings and imports wait for each other, whatever the earlier one's outcome.

export type MutationLock = <T>(operation: () => Promise<T>) => Promise<T>;

/** Runs operations one at a time in the order they asked, whatever their outcome. */
export function createMutationLock(): MutationLock {
	let tail: Promise<unknown> = Promise.resolve();
	return (operation) => {
		const result = tail.then(operation);
		tail = result.catch(() => undefined);
		return result;
	};
}
