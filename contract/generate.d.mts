// Types of generate.mjs for the client's tests, which import it.
export interface Contract {
	windows: Record<string, string>;
	limits: { maxArgumentDepth: number; tooDeepError: string };
	types: Record<string, Record<string, string> | string[]>;
	commands: Record<string, { args: Record<string, string>; result: string; hostIgnores?: string[]; readBy?: string }>;
	events: Record<string, { name: string; to: string; payload: string }>;
	sounds: { default: string; silent: string; files: string[]; acceptedOnly: string[] };
}

export const contractPath: string;
export const typeScriptPath: string;
export function readContract(path?: string): Contract;
export function validate(contract: Contract): Contract;
export function soundKeys(contract: Contract): { offered: string[]; accepted: string[] };
export function generateHeader(contract: Contract): string;
export function generateTypeScript(contract: Contract): string;
