#!/usr/bin/env node
// Turns contract/bridge.json into the host's header and the client's types.
//
//   node contract/generate.mjs header <out.h>   the build runs this (CMake)
//   node contract/generate.mjs ts [<out.ts>]    default client/contract/bridge.ts
//
// The client's file is kept in the repository, so editors and svelte-check
// see it; client/contract/bridge.test.ts fails when it is not what this
// script makes of the contract. Both outputs refuse a contract that does not
// hold together (an unknown type name, an event to an unknown window …).
import { existsSync, readFileSync, writeFileSync, mkdirSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
export const contractPath = join(here, 'bridge.json');
export const typeScriptPath = resolve(here, '../client/contract/bridge.ts');

export function readContract(path = contractPath) {
	return JSON.parse(readFileSync(path, 'utf8'));
}

const BASIC = new Set(['text', 'boolean', 'integer', 'number', 'null', 'json']);

/** Splits "T[]?" into its parts; throws on a name the contract does not define. */
function parseType(contract, type, where) {
	let rest = type;
	const nullable = rest.endsWith('?');
	if (nullable) rest = rest.slice(0, -1);
	const list = rest.endsWith('[]');
	if (list) rest = rest.slice(0, -2);
	if (!BASIC.has(rest) && !Object.hasOwn(contract.types, rest)) {
		throw new Error(`${where}: unknown type "${type}"`);
	}
	return { base: rest, list, nullable };
}

export function validate(contract) {
	for (const [name, type] of Object.entries(contract.types)) {
		if (Array.isArray(type)) continue;
		for (const [key, member] of Object.entries(type)) parseType(contract, member, `type ${name}.${key}`);
	}
	for (const [name, command] of Object.entries(contract.commands)) {
		for (const [key, arg] of Object.entries(command.args)) parseType(contract, arg, `command ${name} argument ${key}`);
		parseType(contract, command.result, `command ${name} result`);
		for (const key of command.hostIgnores ?? []) {
			if (!Object.hasOwn(command.args, key)) throw new Error(`command ${name}: hostIgnores names no argument ${key}`);
		}
	}
	for (const [id, event] of Object.entries(contract.events)) {
		parseType(contract, event.payload, `event ${id}`);
		if (event.to !== 'any' && !Object.hasOwn(contract.windows, event.to)) {
			throw new Error(`event ${id}: unknown window "${event.to}"`);
		}
	}
	const { limits, sounds } = contract;
	if (!limits.tooDeepError.includes(String(limits.maxArgumentDepth))) {
		throw new Error('limits: the too-deep error must name the limit');
	}
	const all = [sounds.default, ...sounds.files, ...sounds.acceptedOnly];
	if (new Set(all).size !== all.length) throw new Error('sounds: a key is listed twice');
	if (!sounds.acceptedOnly.includes(sounds.silent)) throw new Error('sounds: "silent" is accepted, never offered');
	return contract;
}

/** The keys a chooser offers, and every key a stored setting may hold. */
export function soundKeys(contract) {
	const offered = [contract.sounds.default, ...contract.sounds.files];
	return { offered, accepted: [...offered, ...contract.sounds.acceptedOnly] };
}

// ---------------------------------------------------------------- C++ header

const cppString = (text) => JSON.stringify(text);
const constant = (name) => 'k' + name.replace(/(^|[-_ ])(\w)/g, (_, __, c) => c.toUpperCase());

function cppArray(type, values) {
	return `std::array<${type}, ${values.length}>{${values.join(', ')}}`;
}

export function generateHeader(contract) {
	validate(contract);
	const { offered, accepted } = soundKeys(contract);
	const strings = (list) => list.map(cppString);
	const lines = [
		'// Generated from contract/bridge.json by contract/generate.mjs: edit those, not this.',
		'#pragma once',
		'',
		'#include <array>',
		'#include <span>',
		'#include <string_view>',
		'',
		'namespace zorvi::contract {',
		''
	];
	for (const [id, label] of Object.entries(contract.windows)) {
		lines.push(`inline constexpr std::string_view ${constant(id)}Window = ${cppString(label)};`);
	}
	lines.push(
		'',
		'// Arguments nesting deeper than this are refused, with this error, by the',
		'// page as by the host, so every call is answered.',
		`inline constexpr int kMaxArgumentDepth = ${contract.limits.maxArgumentDepth};`,
		`inline constexpr std::string_view kTooDeepError = ${cppString(contract.limits.tooDeepError)};`,
		'',
		'namespace events {'
	);
	for (const [id, event] of Object.entries(contract.events)) {
		lines.push(`inline constexpr std::string_view ${constant(id)} = ${cppString(event.name)};`);
	}
	lines.push('}  // namespace events', '', 'namespace sounds {');
	lines.push(`inline constexpr std::string_view kDefault = ${cppString(contract.sounds.default)};`);
	lines.push(`inline constexpr std::string_view kSilent = ${cppString(contract.sounds.silent)};`);
	lines.push('// Keys with a wave file "sounds/<key>.wav" in the resource directory.');
	lines.push(`inline constexpr auto kFiles = ${cppArray('std::string_view', strings(contract.sounds.files))};`);
	lines.push('// What the choosers offer, and every key a stored setting may hold.');
	lines.push(`inline constexpr auto kOffered = ${cppArray('std::string_view', strings(offered))};`);
	lines.push(`inline constexpr auto kAccepted = ${cppArray('std::string_view', strings(accepted))};`);
	lines.push('}  // namespace sounds', '', 'namespace popup_payload {');
	for (const key of Object.keys(contract.types.PopupPayload)) {
		lines.push(`inline constexpr std::string_view ${constant(key)} = ${cppString(key)};`);
	}
	lines.push('}  // namespace popup_payload', '');

	// The tables the host's contract test walks.
	lines.push(
		'struct Field {',
		'  std::string_view key;',
		'  std::string_view type;',
		'};',
		'',
		'struct Type {',
		'  std::string_view name;',
		'  std::span<const Field> fields;',
		'  // The allowed texts of an enumerated type.',
		'  std::span<const std::string_view> values;',
		'};',
		'',
		'struct Command {',
		'  std::string_view name;',
		'  std::span<const Field> args;',
		'  std::span<const std::string_view> host_ignores;',
		'  // Empty when the command table reads the arguments itself.',
		'  std::string_view read_by;',
		'  std::string_view result;',
		'};',
		'',
		'struct Event {',
		'  std::string_view id;',
		'  std::string_view name;',
		'  std::string_view to;',
		'  std::string_view payload;',
		'};',
		'',
		'namespace detail {'
	);
	const fieldList = (object) =>
		cppArray('Field', Object.entries(object).map(([key, type]) => `Field{${cppString(key)}, ${cppString(type)}}`));
	const spanOf = (type, name, size) => (size === 0 ? `std::span<const ${type}>{}` : `std::span<const ${type}>{detail::${name}}`);
	const types = Object.entries(contract.types);
	types.forEach(([, type], index) => {
		if (Array.isArray(type)) {
			lines.push(`inline constexpr auto kTypeValues${index} = ${cppArray('std::string_view', strings(type))};`);
		} else if (Object.keys(type).length > 0) {
			lines.push(`inline constexpr auto kTypeFields${index} = ${fieldList(type)};`);
		}
	});
	const commands = Object.entries(contract.commands);
	commands.forEach(([, command], index) => {
		if (Object.keys(command.args).length > 0) lines.push(`inline constexpr auto kArgs${index} = ${fieldList(command.args)};`);
		if (command.hostIgnores?.length) {
			lines.push(`inline constexpr auto kIgnored${index} = ${cppArray('std::string_view', strings(command.hostIgnores))};`);
		}
	});
	lines.push('}  // namespace detail', '');
	lines.push(`inline constexpr std::array<Type, ${types.length}> kTypes{{`);
	types.forEach(([name, type], index) => {
		const fields = Array.isArray(type) ? 0 : Object.keys(type).length;
		const values = Array.isArray(type) ? type.length : 0;
		lines.push(
			`    {${cppString(name)}, ${spanOf('Field', `kTypeFields${index}`, fields)}, ` +
				`${spanOf('std::string_view', `kTypeValues${index}`, values)}},`
		);
	});
	lines.push('}};', '');
	lines.push(`inline constexpr std::array<Command, ${commands.length}> kCommands{{`);
	commands.forEach(([name, command], index) => {
		lines.push(
			`    {${cppString(name)}, ${spanOf('Field', `kArgs${index}`, Object.keys(command.args).length)}, ` +
				`${spanOf('std::string_view', `kIgnored${index}`, command.hostIgnores?.length ?? 0)}, ` +
				`${cppString(command.readBy ?? '')}, ${cppString(command.result)}},`
		);
	});
	lines.push('}};', '');
	const events = Object.entries(contract.events);
	lines.push(`inline constexpr std::array<Event, ${events.length}> kEvents{{`);
	for (const [id, event] of events) {
		const to = event.to === 'any' ? 'any' : contract.windows[event.to];
		lines.push(`    {${cppString(id)}, ${cppString(event.name)}, ${cppString(to)}, ${cppString(event.payload)}},`);
	}
	lines.push('}};', '', '}  // namespace zorvi::contract', '');
	return lines.join('\n');
}

// ---------------------------------------------------------- TypeScript types

function tsType(contract, type) {
	const { base, list, nullable } = parseType(contract, type, type);
	const names = { text: 'string', boolean: 'boolean', integer: 'number', number: 'number', null: 'null', json: 'unknown' };
	let result = names[base] ?? base;
	if (list) result = `${result}[]`;
	if (nullable && base !== 'json') result = `${result} | null`;
	return result;
}

const tsKey = (key) => (/^[A-Za-z_$][\w$]*$/.test(key) ? key : `'${key}'`);
const tsString = (text) => `'${text.replace(/\\/g, '\\\\').replace(/'/g, "\\'")}'`;

function tsObject(contract, object, indent, optionalArgs = false) {
	const entries = Object.entries(object);
	if (entries.length === 0) return 'Record<string, never>';
	const body = entries.map(([key, type]) => {
		const optional = optionalArgs && type.endsWith('?') ? '?' : '';
		return `${indent}\t${tsKey(key)}${optional}: ${tsType(contract, type)};`;
	});
	return `{\n${body.join('\n')}\n${indent}}`;
}

export function generateTypeScript(contract) {
	validate(contract);
	const { offered, accepted } = soundKeys(contract);
	const list = (values) => values.map(tsString).join(', ');
	const out = [
		'// Generated from contract/bridge.json by contract/generate.mjs: edit those, not this.',
		'// `npm run contract` in client/ writes it again.',
		'',
		'export const Windows = {',
		...Object.entries(contract.windows).map(([id, label]) => `\t${tsKey(id)}: ${tsString(label)},`),
		'} as const;',
		'',
		'/** Arguments nesting deeper than this are refused, with this error, by the page as by the host. */',
		`export const MAX_ARGUMENT_DEPTH = ${contract.limits.maxArgumentDepth};`,
		`export const TOO_DEEP_ERROR = ${tsString(contract.limits.tooDeepError)};`,
		''
	];
	for (const [name, type] of Object.entries(contract.types)) {
		if (Array.isArray(type)) out.push(`export type ${name} = ${type.map(tsString).join(' | ')};`, '');
		else out.push(`export interface ${name} ${tsObject(contract, type, '')}`, '');
	}
	out.push('/** The arguments of each command, as the page sends them. */', 'export interface CommandArgs {');
	for (const [name, command] of Object.entries(contract.commands)) {
		out.push(`\t${tsKey(name)}: ${tsObject(contract, command.args, '\t', true)};`);
	}
	out.push('}', '', '/** What each command answers. */', 'export interface CommandResults {');
	for (const [name, command] of Object.entries(contract.commands)) {
		out.push(`\t${tsKey(name)}: ${tsType(contract, command.result)};`);
	}
	out.push('}', '', 'export type CommandName = keyof CommandArgs;', '');
	out.push(
		'export const COMMAND_ARGUMENTS: { readonly [C in CommandName]: readonly (keyof CommandArgs[C] & string)[] } = {'
	);
	for (const [name, command] of Object.entries(contract.commands)) {
		out.push(`\t${tsKey(name)}: [${list(Object.keys(command.args))}],`);
	}
	out.push('};', '', '/** The host\'s events by the names it emits them under. */', 'export const Events = {');
	for (const [id, event] of Object.entries(contract.events)) out.push(`\t${tsKey(id)}: ${tsString(event.name)},`);
	out.push('} as const;', '', 'export interface EventPayloads {');
	for (const event of Object.values(contract.events)) out.push(`\t${tsString(event.name)}: ${tsType(contract, event.payload)};`);
	out.push('}', '');
	out.push(
		'export const Sounds = {',
		`\tdefault: ${tsString(contract.sounds.default)},`,
		`\tsilent: ${tsString(contract.sounds.silent)},`,
		'\t/** Keys with a wave file in the program\'s sounds folder. */',
		`\tfiles: [${list(contract.sounds.files)}],`,
		'\t/** What the sound choosers list, in their order. */',
		`\toffered: [${list(offered)}],`,
		'\t/** Every key a stored setting may hold: the offered ones, then those only ever read. */',
		`\taccepted: [${list(accepted)}]`,
		'} as const;',
		''
	);
	return out.join('\n');
}

// An unchanged output keeps its time stamp, so what includes it is not rebuilt.
function write(path, text) {
	mkdirSync(dirname(path), { recursive: true });
	if (existsSync(path) && readFileSync(path, 'utf8') === text) return;
	writeFileSync(path, text);
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
	const [what, out] = process.argv.slice(2);
	const contract = readContract();
	if (what === 'header' && out) write(out, generateHeader(contract));
	else if (what === 'ts') write(out ?? typeScriptPath, generateTypeScript(contract));
	else {
		console.error('usage: generate.mjs header <out.h> | ts [<out.ts>]');
		process.exit(2);
	}
}
