// The only module that knows how the page reaches the native host. Everything
// else takes `invoke` and `listen` as parameters, so tests pass fakes and a
// second transport would change this file alone. Command names, their
// arguments and the event names come from the bridge's contract
// (contract/bridge.json, as client/contract/bridge.ts).

import type { CommandArgs, CommandName, Events } from '$contract';

export type HostArgs = Record<string, unknown>;

/** A command without arguments may be called without them. */
type ArgsParameter<C extends CommandName> =
	Record<string, never> extends CommandArgs[C] ? [args?: CommandArgs[C]] : [args: CommandArgs[C]];

/** Calls a host command; rejects with the host's error text as the message. */
export type HostInvoke = <C extends CommandName>(cmd: C, ...args: ArgsParameter<C>) => Promise<unknown>;

/** The host's events, and the progress channels the page names for a download. */
export type HostEventName = (typeof Events)[keyof typeof Events] | `zorvime:updater-progress:${string}`;

export type HostEventHandler = (payload: unknown) => void;

/** Registers an event handler in this window; resolves to its removal. */
export type HostListen = (event: HostEventName, handler: HostEventHandler) => Promise<() => void>;

/** Registers every handler or none: a failed registration removes those made before it and rejects. */
export async function listenAll(listen: HostListen, handlers: [HostEventName, HostEventHandler][]): Promise<void> {
	const registered: (() => void)[] = [];
	try {
		for (const [event, handler] of handlers) registered.push(await listen(event, handler));
	} catch (error) {
		for (const unlisten of registered) unlisten();
		throw error;
	}
}

/** What a handler registered with the page side of the bridge receives. */
export interface HostEventMessage {
	event: string;
	/** The host's listener id. */
	id: number;
	payload: unknown;
}

/** What the host injects at document start in both windows. */
export interface HostBridge {
	invoke(cmd: string, args?: HostArgs): Promise<unknown>;
	listen(event: string, handler: (message: HostEventMessage) => void): Promise<() => Promise<unknown>>;
	dispatch(event: string, payload: unknown): void;
	readonly label: string;
}

declare global {
	interface Window {
		__zorvi?: HostBridge;
	}
}

function bridge(): HostBridge | null {
	if (typeof window === 'undefined') return null;
	return window.__zorvi ?? null;
}

/** The desktop branch runs exactly when the host bridge is present. */
export function isDesktop(): boolean {
	return bridge() !== null;
}

function requireBridge(): HostBridge {
	const found = bridge();
	if (!found) throw new Error('Host bridge is not available');
	return found;
}

/**
 * The page script refuses arguments nesting deeper than the host takes, with
 * the host's error, so every call settles (core/page-bridge.test.ts).
 */
export const invoke: HostInvoke = async (cmd, ...args) => requireBridge().invoke(cmd, args[0] ?? {});

export const listen: HostListen = async (event, handler) => {
	const unlisten = await requireBridge().listen(event, (message) => handler(message.payload));
	return () => {
		// The page side drops the handler at once; the host's own record goes
		// when it answers, and a failure there changes nothing for the page.
		unlisten().catch(() => undefined);
	};
};
