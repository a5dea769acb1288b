// Lint for the client: the recommended rule sets, a rule that keeps the
// module graph free of import cycles, and the layers of its folders (below).
import js from '@eslint/js';
import { createTypeScriptImportResolver } from 'eslint-import-resolver-typescript';
import importX from 'eslint-plugin-import-x';
import svelte from 'eslint-plugin-svelte';
import globals from 'globals';
import ts from 'typescript-eslint';

import svelteConfig from './svelte.config.js';

// The folders, bottom to top: contract/ and storage/ (leaves), rules/ (pure
// decisions), i18n/, core/ (the runtime and its services), popup/ (the popup
// window's page), ui/, routes/. A folder imports only from folders below it;
// scripts/layers.mjs checks the same from the whole graph.
const order = ['contract', 'storage', 'rules', 'i18n', 'core', 'popup', 'ui', 'routes'];
const above = (folder) => order.slice(order.indexOf(folder) + 1).map((name) => `./${name}`);
const layerZones = order.slice(0, -1).map((folder) => ({
	target: `./${folder}`,
	from: above(folder),
	message: `${folder}/ lies below ${above(folder).join(', ')}: it imports nothing from them.`
}));
// rules/ holds pure decisions: nothing from the web view's storage either.
layerZones.push({ target: './rules', from: './storage', message: 'rules/ holds pure decisions: no storage.' });

// Only core/host.ts knows the bridge; core/ and the popup window's page (which
// has no runtime) call it through that module.
const bridgeZone = {
	target: ['./contract', './storage', './rules', './i18n', './ui', './routes'],
	from: './core/host.ts',
	message: 'Only core/ and the popup page reach the host bridge, through core/host.ts.'
};

// ui/ and routes/ reach data and services only through the runtime
// ($core/runtime): the modules that do storage, network or host work are
// theirs to use, not the pages'. Types may be imported from anywhere.
const dataModules = [
	'$storage',
	'$core/host',
	'$core/history',
	'$core/history-api',
	'$core/history-search',
	'$core/history-store',
	'$core/realtime',
	'$core/catchup',
	'$core/channel-ops',
	'$core/pipeline',
	'$core/lifecycle',
	'$core/lock',
	'$core/transfer-io',
	'$core/service-client',
	'$core/popup-queue',
	'$core/update-controller'
];

export default ts.config(
	{ ignores: ['.svelte-kit/', 'node_modules/', 'popup/preview/'] },
	js.configs.recommended,
	...ts.configs.recommended,
	...svelte.configs.recommended,
	{
		languageOptions: { globals: { ...globals.browser, ...globals.node } }
	},
	{
		files: ['**/*.svelte', '**/*.svelte.ts'],
		languageOptions: { parserOptions: { parser: ts.parser, extraFileExtensions: ['.svelte'], svelteConfig } }
	},
	{
		plugins: { 'import-x': importX },
		settings: {
			...importX.flatConfigs.typescript.settings,
			'import-x/resolver-next': [createTypeScriptImportResolver({ project: './tsconfig.json' })]
		},
		rules: {
			'import-x/no-cycle': ['error', { ignoreExternal: true, includeTypes: true }],
			'import-x/no-restricted-paths': ['error', { zones: [...layerZones, bridgeZone] }],
			// The page script's global is the bridge itself: only core/host.ts touches it.
			'no-restricted-syntax': [
				'error',
				{
					selector: "MemberExpression[property.name='__zorvi']",
					message: 'Only core/host.ts knows the host bridge (window.__zorvi).'
				}
			],
			// Routes are formed by the route module and the app is served from the root: no base path to resolve.
			'svelte/no-navigation-without-resolve': 'off',
			'@typescript-eslint/no-unused-vars': ['error', { argsIgnorePattern: '^_', varsIgnorePattern: '^_' }]
		}
	},
	{
		files: ['core/host.ts', 'core/host.test.ts', 'core/page-bridge.test.ts'],
		rules: { 'no-restricted-syntax': 'off' }
	},
	{
		files: ['ui/**', 'routes/**'],
		ignores: ['**/*.test.ts', '**/test-fixtures.ts'],
		rules: {
			'@typescript-eslint/no-restricted-imports': [
				'error',
				{
					patterns: [
						{
							group: dataModules,
							allowTypeImports: true,
							message: 'Pages reach data and services through the runtime ($core/runtime).'
						}
					]
				}
			]
		}
	}
);
