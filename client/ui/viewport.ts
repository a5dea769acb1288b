// Facts about the window that the layout keeps on the document root: the
// safe-area insets, the usable height, whether an on-screen keyboard covers
// part of it, and the dark class while the theme follows the system.

import type { PlatformServices, SafeAreaInsets } from '$core/settings';
import { readStoredTheme } from '$core/settings';

/** Above this many covered pixels the viewport is taken to be shrunk by a keyboard. */
export const KEYBOARD_THRESHOLD_PX = 120;

export function readThemePreference() {
	return readStoredTheme();
}

export function viewportFacts(win: Pick<Window, 'innerHeight' | 'visualViewport'>): {
	appHeight: number;
	keyboardOpen: boolean;
} {
	const viewport = win.visualViewport;
	const height = viewport?.height ?? win.innerHeight;
	const covered = win.innerHeight - height - (viewport?.offsetTop ?? 0);
	return { appHeight: Math.max(1, Math.round(height)), keyboardOpen: covered > KEYBOARD_THRESHOLD_PX };
}

type ViewportPlatform = Pick<PlatformServices, 'getSafeAreaInsets' | 'subscribeSafeAreaInsets' | 'setTheme'>;

export function installViewport(win: Window, platform: ViewportPlatform): () => void {
	const root = win.document.documentElement;

	const writeInsets = (insets: SafeAreaInsets) => {
		root.style.setProperty('--safe-top', `${insets.top}px`);
		root.style.setProperty('--safe-right', `${insets.right}px`);
		root.style.setProperty('--safe-bottom', `${insets.bottom}px`);
		root.style.setProperty('--safe-left', `${insets.left}px`);
	};
	writeInsets(platform.getSafeAreaInsets());
	const stopInsets = platform.subscribeSafeAreaInsets(writeInsets);

	let frame: number | null = null;
	const measure = () => {
		frame = null;
		const facts = viewportFacts(win);
		root.style.setProperty('--app-height', `${facts.appHeight}px`);
		root.toggleAttribute('data-keyboard-open', facts.keyboardOpen);
	};
	const schedule = () => {
		if (frame === null) frame = win.requestAnimationFrame(measure);
	};
	measure();
	win.addEventListener('resize', schedule);
	win.visualViewport?.addEventListener('resize', schedule);

	const scheme = win.matchMedia?.('(prefers-color-scheme: dark)');
	const followSystem = () => {
		if (readThemePreference() === 'system') platform.setTheme('system');
	};
	scheme?.addEventListener('change', followSystem);

	return () => {
		stopInsets();
		if (frame !== null) win.cancelAnimationFrame(frame);
		win.removeEventListener('resize', schedule);
		win.visualViewport?.removeEventListener('resize', schedule);
		scheme?.removeEventListener('change', followSystem);
	};
}
