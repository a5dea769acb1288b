import adapter from '@sveltejs/adapter-static';
import { vitePreprocess } from '@sveltejs/vite-plugin-svelte';

/** @type {import('@sveltejs/kit').Config} */
const config = {
	preprocess: vitePreprocess(),
	kit: {
		// One self-contained SPA: the host serves these files from inside its
		// binary, so every unknown path falls back to index.html.
		adapter: adapter({
			pages: '../dist',
			assets: '../dist',
			fallback: 'index.html',
			precompress: false,
			strict: true
		}),
		files: {
			routes: 'routes',
			appTemplate: 'app.html',
			lib: 'core',
			assets: 'static',
			hooks: {
				client: 'hooks.client',
				server: 'hooks.server',
				universal: 'hooks'
			}
		},
		alias: {
			$core: 'core',
			'$core/*': 'core/*',
			$rules: 'rules',
			'$rules/*': 'rules/*',
			$i18n: 'i18n',
			'$i18n/*': 'i18n/*',
			$popup: 'popup',
			'$popup/*': 'popup/*',
			$ui: 'ui',
			'$ui/*': 'ui/*',
			// Leaves below every other folder: the bridge's contract (generated
			// from contract/bridge.json) and the web view's local storage.
			$contract: 'contract/bridge.ts',
			$storage: 'storage/storage.ts'
		},
		output: {
			bundleStrategy: 'split'
		}
	}
};

export default config;
