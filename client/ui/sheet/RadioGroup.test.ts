import { flushSync, mount, unmount } from 'svelte';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { radioKeyTarget } from '../focus';
import RadioGroup from './RadioGroup.svelte';

describe('radio key moves', () => {
	it('moves by arrow keys, Home and End, stops at the ends, ignores other keys', () => {
		const cases: [key: string, from: number, to: number | null][] = [
			['ArrowDown', 0, 1],
			['ArrowRight', 1, 2],
			['ArrowDown', 3, 3],
			['ArrowUp', 2, 1],
			['ArrowLeft', 0, 0],
			['Home', 2, 0],
			['End', 0, 3],
			['ArrowDown', -1, 0],
			['ArrowUp', -1, 3],
			['Enter', 1, null],
			['a', 1, null]
		];
		for (const [key, from, to] of cases) expect(radioKeyTarget(key, from, 4), `${key} from ${from}`).toBe(to);
		expect(radioKeyTarget('ArrowDown', -1, 0)).toBeNull();
	});
});

describe('radio group', () => {
	let component: ReturnType<typeof mount> | null = null;
	afterEach(() => {
		if (component) unmount(component);
		component = null;
		document.body.innerHTML = '';
	});

	const options = [
		{ value: 'a', label: 'Alpha', detail: 'first' },
		{ value: 'b', label: 'Beta' },
		{ value: 'c', label: 'Gamma' }
	];

	function render(props: { selected: string | null; chooseOnMove?: boolean }) {
		const onselect = vi.fn();
		component = mount(RadioGroup, { target: document.body, props: { label: 'Pick', options, onselect, ...props } });
		flushSync();
		const radios = [...document.querySelectorAll<HTMLElement>('[role=radio]')];
		const press = (key: string) => {
			const event = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true });
			document.activeElement!.dispatchEvent(event);
			flushSync();
			return event.defaultPrevented;
		};
		return { onselect, radios, press };
	}

	const tabStops = (radios: HTMLElement[]) =>
		radios.filter((radio) => radio.tabIndex === 0).map((r) => r.textContent!.replace(/\s+/g, ' ').trim());

	it('is one labelled group with one Tab stop: the chosen option, else the first', () => {
		const chosen = render({ selected: 'b' });
		expect(document.querySelector('[role=radiogroup]')!.getAttribute('aria-label')).toBe('Pick');
		expect(chosen.radios.map((radio) => radio.getAttribute('aria-checked'))).toEqual(['false', 'true', 'false']);
		expect(tabStops(chosen.radios)).toEqual(['Beta']);
		unmount(component!);
		const none = render({ selected: 'silent' });
		expect(none.radios.every((radio) => radio.getAttribute('aria-checked') === 'false')).toBe(true);
		expect(tabStops(none.radios)).toEqual(['Alpha first']);
	});

	it('choosing on move: arrows choose and focus the next option, and stop at the end', () => {
		const { onselect, radios, press } = render({ selected: 'a', chooseOnMove: true });
		radios[0]!.focus();
		expect(press('ArrowDown')).toBe(true);
		expect(onselect).toHaveBeenLastCalledWith('b');
		expect(document.activeElement).toBe(radios[1]);
		press('End');
		expect(onselect).toHaveBeenLastCalledWith('c');
		press('ArrowDown');
		expect(document.activeElement).toBe(radios[2]);
		expect(press('Tab')).toBe(false);
	});

	it('without choosing on move: arrows only move focus, and a press chooses', () => {
		const { onselect, radios, press } = render({ selected: null });
		radios[0]!.focus();
		press('ArrowDown');
		press('ArrowDown');
		expect(document.activeElement).toBe(radios[2]);
		expect(onselect).not.toHaveBeenCalled();
		radios[2]!.click();
		expect(onselect).toHaveBeenCalledExactlyOnceWith('c');
	});
});
