// The catalog against the pages: every key a page names exists, every text
// the program added is named by a page, and the keys of the fixed catalog
// that no page names are listed in unused-keys.txt, so a page that stops
// using a text (or a text that loses its page) shows up in review. Keys
// formed at run time count through their templates (`sound.${key}.label`).

import { readdirSync, readFileSync } from 'node:fs';
import { dirname, join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import { en as baseEnglish } from './base/en';
import { en as addedEnglish } from './added/en';
import english from './packs/en';

const clientRoot = join(dirname(fileURLToPath(import.meta.url)), '..');

function* sourceFiles(folder: string): Generator<string> {
	for (const entry of readdirSync(folder, { withFileTypes: true })) {
		if (entry.name === 'node_modules' || entry.name.startsWith('.')) continue;
		const path = join(folder, entry.name);
		if (entry.isDirectory()) yield* sourceFiles(path);
		else if (/\.(ts|svelte)$/.test(entry.name) && !/\.test\.ts$/.test(entry.name)) yield path;
	}
}

const catalogFolders = /^i18n\/(base|packs|added)\//;
const sources = [...sourceFiles(clientRoot)]
	.map((path) => ({ path: relative(clientRoot, path), text: readFileSync(path, 'utf8') }))
	.filter(({ path }) => !catalogFolders.test(path));

const defined = new Set([
	...Object.keys(baseEnglish),
	...Object.keys(addedEnglish),
	...Object.keys(english.translations)
]);
const namespaces = new Set([...defined].map((key) => key.split('.')[0]));

/** Quoted texts shaped like a key of a catalog namespace: "ns.word", "ns.${x}.label". */
const quoted = /(['"`])([a-z][A-Za-z]*(?:\.(?:[A-Za-z0-9_]+|\$\{[^}`]*\})+)+)\1/g;

interface Named {
	readonly literal: Set<string>;
	readonly templates: { readonly pattern: RegExp; readonly source: string }[];
}

function namedKeys(): Named {
	const literal = new Set<string>();
	const templates: Named['templates'] = [];
	for (const { path, text } of sources) {
		for (const match of text.matchAll(quoted)) {
			const name = match[2] ?? '';
			if (!namespaces.has(name.split('.')[0])) continue;
			if (!name.includes('${')) {
				literal.add(name);
				continue;
			}
			const pattern = name
				.split(/\$\{[^}]*\}/)
				.map((part) => part.replace(/[.*+?^$()|[\]\\]/g, '\\$&'))
				.join('[A-Za-z0-9_]+');
			templates.push({ pattern: new RegExp(`^${pattern}$`), source: `${path}: ${name}` });
		}
	}
	return { literal, templates };
}

describe('catalog keys and the pages', () => {
	const named = namedKeys();

	it('every key a page names exists in the catalog', () => {
		expect([...named.literal].filter((key) => !defined.has(key)).sort()).toEqual([]);
	});

	it('every key formed at run time can match a catalog key', () => {
		expect(
			named.templates.filter(({ pattern }) => ![...defined].some((key) => pattern.test(key))).map((t) => t.source)
		).toEqual([]);
	});

	const used = (key: string) => named.literal.has(key) || named.templates.some(({ pattern }) => pattern.test(key));

	it('every text the program added is named by a page', () => {
		expect(Object.keys(addedEnglish).filter((key) => !used(key))).toEqual([]);
	});

	it('the fixed catalog keys no page names are the listed ones', async () => {
		const unused = [...defined].filter((key) => !used(key)).sort();
		await expect(`${unused.join('\n')}\n`).toMatchFileSnapshot('./unused-keys.txt');
	});
});
