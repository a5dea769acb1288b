#!/usr/bin/env node
// The folder graph of the host (src/, by #include) and of the client
// (client/, by import), with a failure when folders import each other:
// any cycle among folders, two-way pairs included. Folders must stay
// layers, so each can be read (and tested) with only what lies below it.
//
//   node scripts/layers.mjs          check both; print each cycle found
//   node scripts/layers.mjs --print  also print every folder edge
import { readdirSync, readFileSync, existsSync, statSync } from 'node:fs';
import { dirname, join, relative, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');

function* walk(dir, skip = () => false) {
	for (const entry of readdirSync(dir, { withFileTypes: true })) {
		const path = join(dir, entry.name);
		if (skip(path, entry)) continue;
		if (entry.isDirectory()) yield* walk(path, skip);
		else yield path;
	}
}

const posix = (path) => path.split(sep).join('/');

/** Host: a folder is the directory of a file under src/ ("platform/gtk"). */
function hostEdges() {
	const src = join(root, 'src');
	const edges = [];
	for (const file of walk(src)) {
		if (!/\.(cpp|h)$/.test(file)) continue;
		const from = posix(dirname(relative(src, file))) || '.';
		const text = readFileSync(file, 'utf8');
		for (const match of text.matchAll(/^\s*#\s*include\s+"([^"]+)"/gm)) {
			const target = match[1];
			// Only the host's own headers: common/ and generated ones are not folders of src/.
			if (!existsSync(join(src, target))) continue;
			edges.push({ from, to: posix(dirname(target)) || '.', file: relative(root, file), target });
		}
	}
	return edges;
}

const clientFolders = ['contract', 'storage', 'rules', 'i18n', 'core', 'popup', 'ui', 'routes'];

/** Client: a folder is the top folder under client/ ("core", "ui"). */
function clientEdges() {
	const client = join(root, 'client');
	const edges = [];
	const folderOf = (path) => {
		const top = posix(relative(client, path)).split('/')[0];
		return clientFolders.includes(top) ? top : null;
	};
	for (const top of clientFolders) {
		const dir = join(client, top);
		if (!existsSync(dir)) continue;
		for (const file of walk(dir, (path, entry) => entry.isDirectory() && entry.name === 'node_modules')) {
			if (!/\.(ts|js|svelte)$/.test(file)) continue;
			const from = folderOf(file);
			const text = readFileSync(file, 'utf8');
			const specifiers = [
				...text.matchAll(/\bfrom\s+['"]([^'"]+)['"]/g),
				...text.matchAll(/\bimport\s*\(\s*['"]([^'"]+)['"]\s*\)/g),
				...text.matchAll(/^\s*import\s+['"]([^'"]+)['"]/gm)
			].map((m) => m[1]);
			for (const specifier of specifiers) {
				let to = null;
				const alias = /^\$([a-z0-9]+)(\/|$)/.exec(specifier);
				if (alias && clientFolders.includes(alias[1])) to = alias[1];
				else if (specifier.startsWith('.')) to = folderOf(resolve(dirname(file), specifier));
				if (to) edges.push({ from, to, file: relative(root, file), target: specifier });
			}
		}
	}
	return edges;
}

/** Every strongly connected set of more than one folder (Tarjan). */
function cycles(edges) {
	const graph = new Map();
	for (const { from, to } of edges) {
		if (from === to) continue;
		if (!graph.has(from)) graph.set(from, new Set());
		if (!graph.has(to)) graph.set(to, new Set());
		graph.get(from).add(to);
	}
	let index = 0;
	const stack = [];
	const state = new Map();
	const found = [];
	const visit = (node) => {
		const own = { index, low: index, onStack: true };
		index += 1;
		state.set(node, own);
		stack.push(node);
		for (const next of graph.get(node)) {
			if (!state.has(next)) {
				visit(next);
				own.low = Math.min(own.low, state.get(next).low);
			} else if (state.get(next).onStack) {
				own.low = Math.min(own.low, state.get(next).index);
			}
		}
		if (own.low === own.index) {
			const component = [];
			let member;
			do {
				member = stack.pop();
				state.get(member).onStack = false;
				component.push(member);
			} while (member !== node);
			if (component.length > 1) found.push(component.sort());
		}
	};
	for (const node of graph.keys()) if (!state.has(node)) visit(node);
	return found;
}

export function check(name, edges, print = false) {
	const pairs = new Map();
	for (const edge of edges) {
		if (edge.from === edge.to) continue;
		const key = `${edge.from} -> ${edge.to}`;
		if (!pairs.has(key)) pairs.set(key, edge);
	}
	if (print) for (const key of [...pairs.keys()].sort()) console.log(`${name}: ${key}`);
	const found = cycles(edges);
	for (const component of found) {
		console.error(`${name}: these folders import each other: ${component.join(', ')}`);
		for (const [key, edge] of pairs) {
			if (component.includes(edge.from) && component.includes(edge.to)) {
				console.error(`  ${key}  (${edge.file}: ${edge.target})`);
			}
		}
	}
	return found.length === 0;
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
	const print = process.argv.includes('--print');
	const hostOk = check('host', hostEdges(), print);
	const clientOk = statSync(join(root, 'client')).isDirectory() ? check('client', clientEdges(), print) : true;
	if (!hostOk || !clientOk) process.exit(1);
	console.log('host and client folders form layers: no folders import each other');
}
