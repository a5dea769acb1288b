import { sveltekit } from '@sveltejs/kit/vite';
import { defineConfig } from 'vitest/config';

export default defineConfig({
	plugins: [sveltekit()],
	// Service origins and the publish domain are build settings (see core/config.ts).
	envPrefix: 'ZORVI_',
	// Component tests mount Svelte components in the DOM environment, so they
	// need Svelte's browser build rather than its server build.
	resolve: process.env.VITEST ? { conditions: ['browser'] } : undefined,
	test: {
		environment: 'happy-dom',
		include: ['**/*.test.ts'],
		exclude: ['node_modules/**', '.svelte-kit/**'],
		restoreMocks: true,
		// The history keeps its records in IndexedDB; tests run against a real implementation of it.
		setupFiles: ['fake-indexeddb/auto']
	}
});
