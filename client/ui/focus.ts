// Keyboard focus inside the shell's dialogs: what can take it, where it starts,
// Tab cycling within one dialog, and moves within a radio group.

import { tick } from 'svelte';

const FOCUSABLE =
	'a[href], input:not([disabled]):not([type="hidden"]), select:not([disabled]), textarea:not([disabled]), button:not([disabled]), [tabindex]:not([tabindex="-1"])';

export function focusableIn(root: HTMLElement): HTMLElement[] {
	return [...root.querySelectorAll<HTMLElement>(FOCUSABLE)].filter(
		(element) => !element.closest('[inert]') && element.getAttribute('aria-hidden') !== 'true'
	);
}

/** An element marked for initial focus, else the first input, else the first enabled button. */
export function initialFocusIn(root: HTMLElement): HTMLElement | null {
	return (
		root.querySelector<HTMLElement>('[data-initial-focus]:not([disabled])') ??
		root.querySelector<HTMLElement>('input:not([disabled]):not([type="hidden"]), textarea:not([disabled])') ??
		root.querySelector<HTMLElement>('button:not([disabled])')
	);
}

/** Keeps Tab and Shift+Tab among the dialog's own controls. Answers whether it moved focus. */
export function cycleTab(root: HTMLElement, event: KeyboardEvent): boolean {
	if (event.key !== 'Tab') return false;
	const items = focusableIn(root);
	if (items.length === 0) {
		event.preventDefault();
		return true;
	}
	const current = items.indexOf(document.activeElement as HTMLElement);
	const next = event.shiftKey
		? current <= 0
			? items.length - 1
			: current - 1
		: current < 0 || current === items.length - 1
			? 0
			: current + 1;
	event.preventDefault();
	items[next]?.focus();
	return true;
}

/**
 * Where an arrow key, Home or End moves within a radio group of `count`
 * options from `index` (-1: none chosen yet, so the first key lands on the
 * first or last option). Null for any other key. Moves stop at the ends.
 */
export function radioKeyTarget(key: string, index: number, count: number): number | null {
	if (count === 0) return null;
	const last = count - 1;
	switch (key) {
		case 'ArrowDown':
		case 'ArrowRight':
			return index < 0 ? 0 : Math.min(last, index + 1);
		case 'ArrowUp':
		case 'ArrowLeft':
			return index < 0 ? last : Math.max(0, index - 1);
		case 'Home':
			return 0;
		case 'End':
			return last;
		default:
			return null;
	}
}

/**
 * A dialog or sheet takes focus when it opens (the marked control, see
 * initialFocusIn) and gives it back when it closes: to `returnTo`, else to
 * where it was. Call on mount; the answer runs on destroy.
 */
export function holdDialogFocus(panel: HTMLElement, returnTo: HTMLElement | null, focusNow = true): () => void {
	const before = returnTo ?? (document.activeElement as HTMLElement | null);
	void tick().then(() => {
		if (focusNow) initialFocusIn(panel)?.focus();
	});
	return () => {
		// The rest of the shell becomes focusable again only after the dialog is gone.
		void tick().then(() => {
			if (before && before.isConnected && !before.closest('[inert]')) before.focus();
		});
	};
}

/** Escape asks to close; Tab stays among the dialog's own controls. */
export function dialogKeydown(panel: HTMLElement, event: KeyboardEvent, onEscape: () => void): void {
	if (event.key === 'Escape') {
		event.preventDefault();
		event.stopPropagation();
		onEscape();
		return;
	}
	cycleTab(panel, event);
}
