// Every sheet or dialog opened below the shell registers here while it is
// open; the last one registered gets the first chance at a close request.

export interface OverlayEntry {
	/** Asked to close; answering false keeps it open (the request then goes on down the shell's order). */
	close: () => boolean | void;
	/** Whether it hides the channel so that the channel no longer counts as read while shown. */
	blocksActiveView: boolean;
}

export type OverlayRegistration = (
	close: OverlayEntry['close'],
	options?: { blocksActiveView?: boolean }
) => () => void;

export const OVERLAY_CONTEXT_KEY = 'zorvi-overlays';

export class OverlayRegistry {
	entries = $state.raw<OverlayEntry[]>([]);

	get count(): number {
		return this.entries.length;
	}

	get blocking(): number {
		return this.entries.filter((entry) => entry.blocksActiveView).length;
	}

	register: OverlayRegistration = (close, options = {}) => {
		const entry: OverlayEntry = { close, blocksActiveView: options.blocksActiveView ?? true };
		this.entries = [...this.entries, entry];
		return () => {
			this.entries = this.entries.filter((candidate) => candidate !== entry);
		};
	};

	/** Offers a close request to the last registered overlay; answers whether it took it. */
	closeTop(): boolean {
		const top = this.entries.at(-1);
		if (!top) return false;
		return top.close() !== false;
	}
}
