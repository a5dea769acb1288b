import { describe, expect, it } from 'vitest';
import { ZoomPan } from './zoom.svelte';

const at = (pointerId: number, clientX: number, clientY = 0) => ({ pointerId, clientX, clientY });
const wheel = (deltaY: number) => ({ deltaY, preventDefault: () => undefined });

describe('image viewer zoom and pan', () => {
	it('zooms by wheel within 1 to 4 and recentres back at 1', () => {
		const view = new ZoomPan();
		for (let i = 0; i < 20; i += 1) view.wheel(wheel(-1));
		expect(view.zoom).toBe(4);
		view.press(at(1, 0));
		view.move(at(1, 30, 40));
		expect([view.x, view.y]).toEqual([30, 40]);
		view.release(at(1, 30, 40));
		for (let i = 0; i < 12; i += 1) view.wheel(wheel(1));
		expect([view.zoom, view.x, view.y]).toEqual([1, 0, 0]);
	});

	it('toggles between 1 and 2.25 and pinches relative to the starting distance', () => {
		const view = new ZoomPan();
		view.toggle();
		expect(view.zoom).toBe(2.25);
		view.toggle();
		expect(view.zoom).toBe(1);
		view.press(at(1, 100));
		view.press(at(2, 200));
		view.move(at(2, 300));
		expect(view.zoom).toBe(2);
		view.move(at(2, 1000));
		expect(view.zoom).toBe(4);
	});

	it('changes images only on a clear horizontal swipe at normal size', () => {
		const view = new ZoomPan();
		const swipe = (dx: number, dy: number) => {
			view.press(at(1, 500, 500));
			return view.release(at(1, 500 + dx, 500 + dy));
		};
		expect(swipe(-57, 0)).toBe(1);
		expect(swipe(57, 0)).toBe(-1);
		expect(swipe(-56, 0)).toBe(0);
		expect(swipe(-100, 80)).toBe(0);
		view.toggle();
		expect(swipe(-200, 0)).toBe(0);
	});
});
