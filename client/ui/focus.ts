// Keyboard focus inside the shell's dialogs: what can take it, where it starts,
// and Tab cycling within one dialog.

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
