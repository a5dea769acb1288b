import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import * as generator from '../../contract/generate.mjs';
import type { Contract } from '../../contract/generate.mjs';
import { COMMAND_ARGUMENTS, Events, MAX_ARGUMENT_DEPTH, Sounds, TOO_DEEP_ERROR, Windows } from './bridge';

describe('the bridge contract', () => {
	it('is what contract/generate.mjs makes of contract/bridge.json (npm run contract writes it)', () => {
		expect(readFileSync(generator.typeScriptPath, 'utf8')).toBe(generator.generateTypeScript(generator.readContract()));
	});

	it('carries the names, limits and sounds of the file', () => {
		const contract = generator.readContract();
		expect(Windows).toEqual(contract.windows);
		expect(MAX_ARGUMENT_DEPTH).toBe(contract.limits.maxArgumentDepth);
		expect(TOO_DEEP_ERROR).toBe(contract.limits.tooDeepError);
		expect(Object.fromEntries(Object.entries(contract.events).map(([id, event]) => [id, event.name]))).toEqual(Events);
		expect(
			Object.fromEntries(Object.entries(contract.commands).map(([name, c]) => [name, Object.keys(c.args)]))
		).toEqual(COMMAND_ARGUMENTS);
	});

	it('offers "default" and the file sounds only; "alarm", "ringtone" and "silent" are read, never offered', () => {
		expect(Sounds.offered).toEqual([Sounds.default, ...Sounds.files]);
		expect(Sounds.files).toHaveLength(10);
		for (const key of ['alarm', 'ringtone', 'silent']) {
			expect(Sounds.offered).not.toContain(key);
			expect(Sounds.accepted).toContain(key);
		}
		expect(Sounds.accepted.slice(0, Sounds.offered.length)).toEqual(Sounds.offered);
	});

	it('refuses a contract that does not hold together', () => {
		const broken = (change: (contract: Contract) => void) => {
			const contract = generator.readContract();
			change(contract);
			return () => generator.validate(contract);
		};
		expect(
			broken((c) => {
				c.commands.channels_list!.result = 'Nothing[]';
			})
		).toThrow('unknown type');
		expect(
			broken((c) => {
				c.events.popup!.to = 'settings';
			})
		).toThrow('unknown window');
		expect(
			broken((c) => {
				c.limits.maxArgumentDepth = 32;
			})
		).toThrow('must name the limit');
		expect(
			broken((c) => {
				c.sounds.acceptedOnly.push('sci_fi_click');
			})
		).toThrow('listed twice');
	});
});
