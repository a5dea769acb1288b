import { describe, expect, it, vi } from 'vitest';
import type { Component } from 'svelte';
import { LazyComponent } from './lazy.svelte';

const Part = (() => undefined) as unknown as Component;

describe('LazyComponent', () => {
	it('loads its chunk once and then holds the component', async () => {
		const load = vi.fn(async () => ({ default: Part }));
		const view = new LazyComponent(load);
		expect(view.component).toBeNull();
		const [first, second] = await Promise.all([view.load(), view.load()]);
		expect(first).toBe(Part);
		expect(second).toBe(Part);
		expect(view.component).toBe(Part);
		expect(load).toHaveBeenCalledTimes(1);
	});

	it('tries again after a failed load', async () => {
		const load = vi
			.fn<() => Promise<{ default: Component }>>()
			.mockRejectedValueOnce(new Error('chunk missing'))
			.mockResolvedValueOnce({ default: Part });
		const view = new LazyComponent(load);
		await expect(view.load()).rejects.toThrow('chunk missing');
		expect(view.component).toBeNull();
		await expect(view.load()).resolves.toBe(Part);
		expect(load).toHaveBeenCalledTimes(2);
	});
});
