import { afterEach, describe, expect, it } from 'vitest';
import { cycleTab, initialFocusIn } from './focus';

afterEach(() => {
	document.body.innerHTML = '';
});

function dialog(html: string): HTMLElement {
	document.body.innerHTML = `<button id="outside">outside</button><div id="dialog">${html}</div>`;
	return document.querySelector<HTMLElement>('#dialog')!;
}

const tab = (shiftKey = false) => new KeyboardEvent('keydown', { key: 'Tab', shiftKey, cancelable: true });

describe('focus in dialogs', () => {
	it('starts on the marked control, else the first input, else the first enabled button', () => {
		const cases: [string, string][] = [
			['<button id="a">a</button><input id="b" /><button id="c" data-initial-focus>c</button>', 'c'],
			['<button id="a">a</button><input id="b" />', 'b'],
			['<button id="a" disabled>a</button><button id="b">b</button>', 'b']
		];
		for (const [html, id] of cases) expect(initialFocusIn(dialog(html))?.id).toBe(id);
	});

	it('cycles Tab and Shift+Tab among enabled controls and never leaves the dialog', () => {
		const root = dialog('<input id="a" /><button id="b" disabled>b</button><button id="c">c</button>');
		const a = root.querySelector<HTMLElement>('#a')!;
		const c = root.querySelector<HTMLElement>('#c')!;
		c.focus();
		const forward = tab();
		expect(cycleTab(root, forward)).toBe(true);
		expect(forward.defaultPrevented).toBe(true);
		expect(document.activeElement).toBe(a);
		cycleTab(root, tab(true));
		expect(document.activeElement).toBe(c);
		cycleTab(root, tab());
		cycleTab(root, tab());
		expect(document.activeElement).toBe(c);
		expect(cycleTab(root, new KeyboardEvent('keydown', { key: 'Enter' }))).toBe(false);
	});
});
