// Fakes shared by the client core's tests: storage, clock, host bridge and
// WebSocket. Production code never imports this file.

import { vi } from 'vitest';
import type { HostArgs, HostEventHandler, HostInvoke, HostListen } from './host';
import type { ChannelSyncRequest, ChannelSyncResult, FetchLike, FetchResponse } from './service-client';
import type { SocketLike } from './realtime';
import type { KeyValueStorage } from '$storage';

export interface MemoryStorage extends KeyValueStorage {
	readonly map: Map<string, string>;
	/** Largest total of stored text (in UTF-16 units) a write may reach. */
	quota: number;
	/** When set, every access throws, as a web view that refuses storage does. */
	broken: boolean;
}

export function memoryStorage(initial: Record<string, string> = {}): MemoryStorage {
	const map = new Map(Object.entries(initial));
	const size = () => [...map].reduce((sum, [key, value]) => sum + key.length + value.length, 0);
	const storage: MemoryStorage = {
		map,
		quota: Number.POSITIVE_INFINITY,
		broken: false,
		getItem(key) {
			if (storage.broken) throw new Error('storage refused');
			return map.get(key) ?? null;
		},
		setItem(key, value) {
			if (storage.broken) throw new Error('storage refused');
			const previous = map.get(key);
			map.set(key, value);
			if (size() > storage.quota) {
				if (previous === undefined) map.delete(key);
				else map.set(key, previous);
				throw new Error('QuotaExceededError');
			}
		},
		removeItem(key) {
			if (storage.broken) throw new Error('storage refused');
			map.delete(key);
		}
	};
	return storage;
}

interface Timer {
	id: number;
	at: number;
	every: number | null;
	callback: () => void;
}

/** A manual clock whose timers fire only when the test advances it. */
export class FakeClock {
	nowMs: number;
	private timers: Timer[] = [];
	private nextId = 1;

	constructor(start = 1_700_000_000_000) {
		this.nowMs = start;
	}

	now = (): number => this.nowMs;

	setTimeout = (callback: () => void, ms: number): unknown => this.add(callback, ms, null);
	setInterval = (callback: () => void, ms: number): unknown => this.add(callback, ms, ms);
	clearTimeout = (handle: unknown): void => {
		this.timers = this.timers.filter((timer) => timer.id !== handle);
	};
	clearInterval = this.clearTimeout;

	pending(): number[] {
		return this.timers.map((timer) => timer.at - this.nowMs);
	}

	/** Moves time forward, firing due timers in order. */
	advance(ms: number): void {
		const end = this.nowMs + ms;
		for (;;) {
			const due = this.timers.filter((timer) => timer.at <= end).sort((a, b) => a.at - b.at)[0];
			if (!due) break;
			this.nowMs = due.at;
			if (due.every === null) this.clearTimeout(due.id);
			else due.at += due.every;
			due.callback();
		}
		this.nowMs = end;
	}

	private add(callback: () => void, ms: number, every: number | null): number {
		const id = this.nextId++;
		this.timers.push({ id, at: this.nowMs + ms, every, callback });
		return id;
	}
}

export interface HostCall {
	cmd: string;
	args: HostArgs;
}

type CommandHandler = (args: HostArgs) => unknown;

/** A host bridge whose commands the test scripts; events are emitted by hand. */
export class FakeHost {
	calls: HostCall[] = [];
	handlers = new Map<string, CommandHandler>();
	listeners = new Map<string, Set<HostEventHandler>>();
	/** Event names whose registration fails. */
	refuseListen = new Set<string>();

	invoke: HostInvoke = async (cmd: string, args: HostArgs = {}) => {
		this.calls.push({ cmd, args });
		const handler = this.handlers.get(cmd);
		if (!handler) throw new Error(`Command ${cmd} not found`);
		return handler(args);
	};

	listen: HostListen = async (event, handler) => {
		if (this.refuseListen.has(event)) throw new Error(`cannot listen to ${event}`);
		const set = this.listeners.get(event) ?? new Set();
		set.add(handler);
		this.listeners.set(event, set);
		return () => {
			set.delete(handler);
		};
	};

	on(cmd: string, handler: CommandHandler): this {
		this.handlers.set(cmd, handler);
		return this;
	}

	emit(event: string, payload: unknown = null): void {
		for (const handler of [...(this.listeners.get(event) ?? [])]) handler(payload);
	}

	callsOf(cmd: string): HostArgs[] {
		return this.calls.filter((call) => call.cmd === cmd).map((call) => call.args);
	}
}

export class FakeSocket implements SocketLike {
	static instances: FakeSocket[] = [];
	readyState = 0;
	sent: unknown[] = [];
	closed = false;
	onopen: ((event: unknown) => void) | null = null;
	onmessage: ((event: { data: unknown }) => void) | null = null;
	onclose: ((event: { code: number; reason: string }) => void) | null = null;
	onerror: ((event: unknown) => void) | null = null;

	constructor(readonly url: string) {
		FakeSocket.instances.push(this);
	}

	static latest(): FakeSocket {
		const socket = FakeSocket.instances[FakeSocket.instances.length - 1];
		if (!socket) throw new Error('no socket was opened');
		return socket;
	}

	send(data: string): void {
		this.sent.push(JSON.parse(data));
	}

	close(): void {
		this.closed = true;
		this.readyState = 3;
	}

	serverOpen(): void {
		this.readyState = 1;
		this.onopen?.({});
	}

	serverSend(message: unknown): void {
		this.onmessage?.({ data: typeof message === 'string' ? message : JSON.stringify(message) });
	}

	serverClose(code = 1006, reason = ''): void {
		this.readyState = 3;
		this.onclose?.({ code, reason });
	}
}

export interface Deferred<T> {
	promise: Promise<T>;
	resolve(value: T): void;
	reject(error: unknown): void;
}

export function deferred<T>(): Deferred<T> {
	let resolve!: (value: T) => void;
	let reject!: (error: unknown) => void;
	const promise = new Promise<T>((res, rej) => {
		resolve = res;
		reject = rej;
	});
	return { promise, resolve, reject };
}

/**
 * Lets every queued promise continuation run, and the database's requests
 * with them: each request of a transaction completes in a task of its own.
 */
export async function settle(): Promise<void> {
	for (let task = 0; task < 40; task += 1) {
		for (let turn = 0; turn < 20; turn += 1) await Promise.resolve();
		await new Promise((resolve) => setTimeout(resolve, 0));
	}
}

let databases = 0;

/** A database name no other test uses. */
export function freshDatabaseName(): string {
	return `zorvime-history-test-${++databases}`;
}

/** Makes every database write fail as a full disk does, until the returned function is called. */
export function failDatabaseWrites(): () => void {
	const put = vi.spyOn(IDBObjectStore.prototype, 'put').mockImplementation(() => {
		throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
	});
	return () => put.mockRestore();
}

/** A valid 32-character channel code made from one hex digit. */
export function code(digit: string): string {
	return digit.repeat(32);
}

export interface ServiceItem {
	notification_id: string;
	created_at_ms: unknown;
	data: Record<string, unknown>;
	controls?: Record<string, unknown>;
	attachments?: unknown[];
}

function jsonResponse(status: number, body: unknown): FetchResponse {
	return { ok: status >= 200 && status < 300, status, json: async () => body };
}

/**
 * The notification service's side of channel sync and short codes: each
 * channel's history newest first, paged, optionally after a known id.
 * Reachable as plain functions or through `fetch`.
 */
export class FakeService {
	history = new Map<string, ServiceItem[]>();
	shortCodes = new Map<string, Record<string, unknown>>();
	requests: ChannelSyncRequest[] = [];
	batches: ChannelSyncRequest[][] = [];
	failing = new Set<string>();
	failBatch = false;
	gate: Promise<void> | null = null;
	/** What the service answers about channels it knows (`channel_title`, …); with `absent`, it knows none other. */
	channelInfo = new Map<string, Record<string, unknown>>();
	/** Channels the service says it does not have. Any other code gets an answer that tells nothing. */
	absent = new Set<string>();
	infoRequests: string[] = [];

	/** Adds `count` items created at `firstAt`, `firstAt + 1`, …; the last is the newest. */
	publish(channel: string, count: number, firstAt: number, prefix = 'n'): void {
		const items = this.history.get(channel) ?? [];
		for (let i = 0; i < count; i += 1) {
			items.unshift({ notification_id: `${prefix}-${i}`, created_at_ms: firstAt + i, data: { i } });
		}
		this.history.set(channel, items);
	}

	answer(request: ChannelSyncRequest): ChannelSyncResult {
		const all = this.history.get(request.channelCode) ?? [];
		const known = all.findIndex((item) => item.notification_id === request.lastKnownNotificationId);
		const pool = known >= 0 ? all.slice(0, known) : all;
		const offset = request.offset ?? 0;
		const limit = request.limit ?? 100;
		const items = pool.slice(offset, offset + limit);
		return { items, matched_known_id: known >= 0, returnedCount: items.length, hasMore: offset + limit < pool.length };
	}

	syncChannel = async (request: ChannelSyncRequest): Promise<ChannelSyncResult> => {
		this.requests.push(request);
		if (this.gate) await this.gate;
		if (this.failing.has(request.channelCode)) throw new Error('Failed to sync channel history');
		return this.answer(request);
	};

	syncChannels = async (requests: ChannelSyncRequest[]): Promise<Map<string, ChannelSyncResult>> => {
		this.batches.push(requests);
		if (this.failBatch) throw new Error('Failed to sync channel history');
		return new Map(requests.map((r) => [r.channelCode, this.answer({ ...r, limit: 200, offset: 0 })]));
	};

	/** Every address asked, in order. */
	fetched: string[] = [];

	fetch = async (url: string, init?: RequestInit): Promise<FetchResponse> => {
		this.fetched.push(url);
		const path = new URL(url).pathname;
		const body = JSON.parse(String(init?.body ?? '{}')) as Record<string, unknown>;
		if (path === '/api/resolve-short-code') {
			const found = this.shortCodes.get(String(body.code));
			return found
				? jsonResponse(200, { ok: true, ...found })
				: jsonResponse(404, { ok: false, error: 'Unknown short code' });
		}
		if (path === '/api/channel-info') {
			const channel = String(body.channel_code);
			this.infoRequests.push(channel);
			const known = this.channelInfo.get(channel);
			if (known) return jsonResponse(200, { ok: true, channel_code: channel, ...known });
			if (this.absent.has(channel)) return jsonResponse(404, { ok: false, error: 'Channel not found' });
			return jsonResponse(404, {});
		}
		if (path !== '/api/channel-sync') return jsonResponse(404, {});
		const wire = (result: ChannelSyncResult, channel_code: string) => ({
			channel_code,
			items: result.items,
			matched_known_id: result.matched_known_id,
			returned_count: result.returnedCount,
			has_more: result.hasMore
		});
		const request = (entry: Record<string, unknown>): ChannelSyncRequest => ({
			channelCode: String(entry.channel_code),
			lastKnownNotificationId:
				typeof entry.last_known_notification_id === 'string' ? entry.last_known_notification_id : null,
			limit: typeof entry.limit === 'number' ? entry.limit : undefined,
			offset: typeof entry.offset === 'number' ? entry.offset : undefined
		});
		try {
			if (Array.isArray(body.channels)) {
				const requests = (body.channels as Record<string, unknown>[]).map(request);
				const results = await this.syncChannels(requests);
				return jsonResponse(200, {
					ok: true,
					results: requests.map((r) => wire(results.get(r.channelCode)!, r.channelCode))
				});
			}
			const single = request(body);
			return jsonResponse(200, { ok: true, ...wire(await this.syncChannel(single), single.channelCode) });
		} catch (error) {
			return jsonResponse(500, { ok: false, error: (error as Error).message });
		}
	};
}

export interface FetchCall {
	url: string;
	method: string;
	headers: Record<string, string>;
	body: unknown;
}

/** A fetch that answers every call with one status and body and records the calls. */
export function recordingFetch(status: number, body: unknown): { fetch: FetchLike; calls: FetchCall[] } {
	const calls: FetchCall[] = [];
	const fetch: FetchLike = async (url, init) => {
		calls.push({
			url,
			method: init?.method ?? 'GET',
			headers: { ...(init?.headers as Record<string, string> | undefined) },
			body: typeof init?.body === 'string' ? JSON.parse(init.body) : undefined
		});
		return {
			ok: status >= 200 && status < 300,
			status,
			json: async () => (typeof body === 'string' ? JSON.parse(body) : body)
		};
	};
	return { fetch, calls };
}
