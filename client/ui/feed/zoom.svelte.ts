// Zoom and pan of the image viewer. At normal size a clear horizontal swipe
// changes the image; zoomed in, one pointer pans and two pinch.

import { clamp } from '$rules/text';

export const MIN_ZOOM = 1;
export const MAX_ZOOM = 4;
export const WHEEL_STEP = 0.25;
export const DOUBLE_ZOOM = 2.25;
export const SWIPE_MIN_PX = 56;
export const SWIPE_RATIO = 1.35;

interface PointerLike {
	pointerId: number;
	clientX: number;
	clientY: number;
}

export class ZoomPan {
	zoom = $state(MIN_ZOOM);
	x = $state(0);
	y = $state(0);

	// Where each pointer is now; nothing on screen reads it directly.
	// eslint-disable-next-line svelte/prefer-svelte-reactivity
	#pointers = new Map<number, { x: number; y: number }>();
	#start: { x: number; y: number; panX: number; panY: number } | null = null;
	#pinch: { distance: number; zoom: number } | null = null;

	reset(): void {
		this.zoom = MIN_ZOOM;
		this.x = this.y = 0;
		this.#pointers.clear();
		this.#start = null;
		this.#pinch = null;
	}

	#setZoom(zoom: number): void {
		this.zoom = clamp(zoom, MIN_ZOOM, MAX_ZOOM);
		if (this.zoom === MIN_ZOOM) this.x = this.y = 0;
	}

	wheel(event: Pick<WheelEvent, 'deltaY' | 'preventDefault'>): void {
		event.preventDefault();
		this.#setZoom(this.zoom + (event.deltaY < 0 ? WHEEL_STEP : -WHEEL_STEP));
	}

	toggle(): void {
		this.#setZoom(this.zoom === MIN_ZOOM ? DOUBLE_ZOOM : MIN_ZOOM);
	}

	#distance(): number {
		const [a, b] = [...this.#pointers.values()];
		return a && b ? Math.hypot(a.x - b.x, a.y - b.y) : 0;
	}

	press(event: PointerLike): void {
		this.#pointers.set(event.pointerId, { x: event.clientX, y: event.clientY });
		if (this.#pointers.size === 2) {
			this.#pinch = { distance: this.#distance(), zoom: this.zoom };
			this.#start = null;
		} else if (this.#pointers.size === 1) {
			this.#start = { x: event.clientX, y: event.clientY, panX: this.x, panY: this.y };
		}
	}

	move(event: PointerLike): void {
		if (!this.#pointers.has(event.pointerId)) return;
		this.#pointers.set(event.pointerId, { x: event.clientX, y: event.clientY });
		if (this.#pinch && this.#pointers.size >= 2 && this.#pinch.distance > 0) {
			this.#setZoom((this.#pinch.zoom * this.#distance()) / this.#pinch.distance);
		} else if (this.#start && this.zoom > MIN_ZOOM) {
			this.x = this.#start.panX + event.clientX - this.#start.x;
			this.y = this.#start.panY + event.clientY - this.#start.y;
		}
	}

	/** Lifts a pointer; answers 1 for a swipe to the next image, -1 to the previous, otherwise 0. */
	release(event: PointerLike): number {
		const start = this.#start;
		this.#pointers.delete(event.pointerId);
		if (this.#pointers.size < 2) this.#pinch = null;
		if (this.#pointers.size > 0 || !start) return 0;
		this.#start = null;
		if (this.zoom !== MIN_ZOOM) return 0;
		const dx = event.clientX - start.x;
		const dy = event.clientY - start.y;
		if (Math.abs(dx) <= SWIPE_MIN_PX || Math.abs(dx) <= SWIPE_RATIO * Math.abs(dy)) return 0;
		return dx < 0 ? 1 : -1;
	}
}
