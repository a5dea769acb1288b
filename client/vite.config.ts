import { sveltekit } from '@sveltejs/kit/vite';
import { defineConfig } from 'vitest/config';

export default defineConfig({
	plugins: [sveltekit()],
	// Service origins and the publish domain are build settings (see core/config.ts).
	envPrefix: 'ZORVI_',
	test: {
		environment: 'happy-dom',
		include: ['**/*.test.ts'],
		exclude: ['node_modules/**', '.svelte-kit/**'],
		restoreMocks: true
	}
});
