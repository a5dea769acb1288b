// A whole client runtime over fakes: host with its channel store and popup
// commands, the notification service, the WebSocket, the clock, storage and
// the page's activity. Used by the runtime's tests and benchmarks.

import { createHash } from 'node:crypto';
import { lookup } from '$i18n';
import { createUpdateController } from '$core/update-controller';
import { readServiceConfig } from './config';
import type { NotificationRecord } from './history';
import { createNotificationList } from './history-store';
import {
	createClientRuntime,
	type ClientRuntime,
	type LifecycleEvent,
	type PageSignals,
	type RuntimeEvent
} from './runtime';
import {
	FakeClock,
	FakeHost,
	FakeService,
	FakeSocket,
	freshDatabaseName,
	memoryStorage,
	settle,
	type MemoryStorage
} from './test-support';

/** The host's channel files, as the channel commands see them. */
export class FakeChannelStore {
	channels: string[] = [];
	titles = new Map<string, string>();
	styles = new Map<string, { icon: string | null; accent: string | null }>();
	favorites = new Set<string>();

	install(host: FakeHost): void {
		host
			.on('channels_list', () => [...this.channels])
			.on('channels_meta_list', () =>
				this.channels.map((id) => ({
					id,
					title: this.titles.get(id) ?? null,
					icon: this.styles.get(id)?.icon ?? null,
					accent: this.styles.get(id)?.accent ?? null
				}))
			)
			.on('channels_favorites_list', () => [...this.favorites])
			.on('channels_favorite_set', (args) => {
				const code = String(args.channelCode);
				if (args.favorite === true) this.favorites.add(code);
				else this.favorites.delete(code);
				return [...this.favorites];
			})
			.on('channels_subscribe', (args) => {
				const code = String(args.channelCode);
				if (!this.channels.includes(code)) this.channels = [...this.channels, code].sort();
				if (typeof args.title === 'string' && args.title.trim()) this.titles.set(code, args.title.trim());
				return [...this.channels];
			})
			.on('channels_unsubscribe', (args) => {
				this.channels = this.channels.filter((code) => code !== args.channelCode);
				return [...this.channels];
			});
	}
}

export class FakePage implements PageSignals {
	active = true;
	online = true;
	private activity: (() => void)[] = [];
	private onlineListeners: (() => void)[] = [];
	private offlineListeners: (() => void)[] = [];

	isActive = () => this.active;
	isOnline = () => this.online;
	onActivityChange(listener: () => void): void {
		this.activity.push(listener);
	}
	onOnline(listener: () => void): void {
		this.onlineListeners.push(listener);
	}
	onOffline(listener: () => void): void {
		this.offlineListeners.push(listener);
	}

	/** A visibility or focus change that leaves the window active or not. */
	setActive(active: boolean): void {
		this.active = active;
		for (const listener of this.activity) listener();
	}

	setOnline(online: boolean): void {
		this.online = online;
		for (const listener of online ? this.onlineListeners : this.offlineListeners) listener();
	}
}

export interface RuntimeHarness {
	runtime: ClientRuntime;
	/** The name of the history's database; a reloaded page opens the same. */
	database: string;
	/** Every stored notification record, tombstones included, in list order. */
	history(): Promise<NotificationRecord[]>;
	host: FakeHost;
	store: FakeChannelStore;
	service: FakeService;
	clock: FakeClock;
	storage: MemoryStorage;
	page: FakePage;
	events: RuntimeEvent[];
	lifecycle: LifecycleEvent[];
	logs: [string, unknown][];
	navigated: string[];
	/** Starts the runtime, opens the socket and completes the popup handshake. */
	ready(): Promise<void>;
	/** The service sends one notification over the open socket; the pipeline runs. */
	notify(channelCode: string, notification: Record<string, unknown>): Promise<void>;
}

// Unique across harnesses, so a reloaded page never repeats an id.
let uuids = 0;

export function createRuntimeHarness(options: { storage?: MemoryStorage; database?: string } = {}): RuntimeHarness {
	FakeSocket.instances = [];
	const host = new FakeHost();
	const store = new FakeChannelStore();
	store.install(host);
	host
		.on('windows_probe_notification_popup', () => null)
		.on('windows_show_notification_popup', () => true)
		.on('windows_dismiss_notification_popup', () => null);
	const clock = new FakeClock();
	const storage = options.storage ?? memoryStorage();
	const database = options.database ?? freshDatabaseName();
	const service = new FakeService();
	const page = new FakePage();
	const events: RuntimeEvent[] = [];
	const lifecycle: LifecycleEvent[] = [];
	const logs: [string, unknown][] = [];
	const navigated: string[] = [];
	let language = 'system';

	const runtime = createClientRuntime({
		desktop: true,
		invoke: host.invoke,
		listen: host.listen,
		storage,
		historyDatabase: database,
		now: clock.now,
		randomUUID: () => `00000000-0000-4000-8000-${String(++uuids).padStart(12, '0')}`,
		fetch: service.fetch,
		WebSocket: FakeSocket,
		setTimeout: clock.setTimeout,
		clearTimeout: clock.clearTimeout,
		setInterval: clock.setInterval,
		clearInterval: clock.clearInterval,
		page,
		window,
		config: readServiceConfig({
			ZORVI_SYNC_ORIGIN: 'https://sync.example.test',
			ZORVI_WS_ORIGIN: 'https://rt.example.test'
		}),
		navigate: (path) => navigated.push(path),
		translate: (key, values) => lookup('en', key, values),
		language: {
			read: () => language,
			set: (preference) => {
				language = preference;
			}
		},
		computeRegexHighlights: async () => [],
		createUpdates: () =>
			createUpdateController({
				now: clock.now,
				storage,
				currentVersion: async () => '0.2.1',
				check: async () => null,
				restart: async () => undefined,
				logError: (message, error) => logs.push([message, error])
			}),
		log: (message, error) => logs.push([message, error]),
		// Hashing at once keeps every test's waiting short and deterministic.
		digest: {
			digest: async (_algorithm, data) =>
				Uint8Array.from(
					createHash('sha256')
						.update(data as Uint8Array)
						.digest()
				).buffer
		}
	});

	return {
		runtime,
		database,
		async history() {
			const list = createNotificationList({ storage, now: clock.now, database });
			const records = await list.load();
			await list.close();
			return records;
		},
		host,
		store,
		service,
		clock,
		storage,
		page,
		events,
		lifecycle,
		logs,
		navigated,
		async ready() {
			runtime.realtime.subscribe((event) => events.push(event));
			runtime.lifecycle.subscribe((event) => lifecycle.push(event));
			await settle();
			FakeSocket.latest().serverOpen();
			host.emit('zorvime:windows-popup-ready');
			await settle();
		},
		async notify(channelCode, notification) {
			FakeSocket.latest().serverSend({ type: 'notify', channelCode, notification });
			await settle();
		}
	};
}
