// Export and import of the transfer file: the user's backup of followed
// channels, their names, favourites, styles and rules, and the global
// settings. Reading and checking the document is the rules' part; this
// module gathers what to write and applies what was read.

import { normalizeChannelSettings } from '$rules/channel-settings';
import { readTransferDocument, type TransferDocument } from '$rules/transfer';
import type { CatchUpReason } from './catchup';
import type { ChannelDirectory, ChannelRecords } from './history';
import type { RuntimeEvent } from './runtime-events';
import { normalizeWebSettings, PERMISSION_PROMPT_FIELDS, webSettingsExportForm } from '$rules/web-settings';
import { readWebSettings, writeWebSettings, type SettingsModule } from './settings';
import type { KeyValueStorage } from '$storage';
import { readServiceInfo, type ServiceRegistry } from './services';

export interface TransferService {
	/** The document of everything this device follows and configured. */
	exportBundle(): Promise<TransferDocument>;
	/** Applies a parsed transfer file; gives how many channel entries were applied. */
	importBundle(value: unknown): Promise<number>;
}

export interface TransferContext {
	storage: KeyValueStorage | null;
	now: () => number;
	locked<T>(operation: () => Promise<T>): Promise<T>;
	directory: ChannelDirectory;
	records: ChannelRecords;
	settings: SettingsModule;
	/** Subscribes with the host and records the subscription time unless already subscribed; gives whether it was new. */
	addChannel(code: string, title: string | null, subscribedAtMs: number): Promise<boolean>;
	services: ServiceRegistry;
	refreshRealtimeSubscription(): void;
	backfillAll(reason: CatchUpReason): Promise<number>;
	emit(event: RuntimeEvent): void;
}

export function createTransfer(ctx: TransferContext): TransferService {
	const { directory, records, storage } = ctx;

	return {
		async exportBundle() {
			await directory.load();
			const global = ctx.settings.currentGlobal();
			const favorites = directory.favorites.get();
			return {
				format: 'zorvime-transfer',
				version: 1,
				source: 'app',
				exportedAtMs: ctx.now(),
				themePref: global.theme,
				languagePref: global.language,
				globalSettings: global.channelDefaults,
				webSettings: webSettingsExportForm(readWebSettings(storage)),
				channels: directory.subscribedCodes().map((channelCode) => {
					const service = ctx.services.storedService(channelCode);
					return {
						channelCode,
						title: directory.shownTitle(channelCode),
						pinned: favorites.has(channelCode),
						style: directory.shownStyle(channelCode),
						settings: normalizeChannelSettings(records.readSettings(channelCode)),
						...(service
							? {
									service: {
										sync_origin: service.syncOrigin,
										realtime_origin: service.wsOrigin,
										publish_domain: service.publishDomain
									}
								}
							: {})
					};
				})
			};
		},

		async importBundle(value) {
			const document = readTransferDocument(value, ctx.now());
			let subscribed = 0;
			await ctx.locked(async () => {
				// The one-time prompt state belongs to this device, not to the file.
				const stored = readWebSettings(storage);
				const web = normalizeWebSettings(document.webSettings);
				for (const field of PERMISSION_PROMPT_FIELDS) {
					if (field in stored) Object.assign(web, { [field]: stored[field] });
					else delete web[field];
				}
				writeWebSettings(storage, web);

				const globalSettings = normalizeChannelSettings(document.globalSettings);
				await ctx.settings.settings.setGlobal({
					theme: document.themePref,
					language: document.languagePref,
					channelDefaults: { ...globalSettings, disabled: globalSettings.disabled || !web.notifications }
				});

				await directory.load();
				const importedAt = ctx.now();
				for (const entry of document.channels) {
					const code = entry.channelCode;
					// A file without the field, or with one naming no service, means the default service.
					const service = readServiceInfo(entry.service) ?? ctx.services.defaultService();
					if (!directory.isSubscribed(code)) ctx.services.assign(code, service);
					if (await ctx.addChannel(code, entry.title, importedAt)) subscribed += 1;
					records.writeTitle(code, entry.title);
					records.writeStyle(code, entry.style ?? { icon: null, accent: null });
					records.writeSettings(code, entry.settings);
					directory.applyChannelMeta(code, entry.title, entry.style);
					await directory.setFavorite(code, entry.pinned);
				}

				await directory.load();
				ctx.refreshRealtimeSubscription();
				if (subscribed > 0) ctx.settings.markPromptPending();
			});
			if (subscribed > 0) ctx.emit({ type: 'subscription-added' });
			ctx.emit({ type: 'channels-changed' });
			await ctx.backfillAll('initial');
			return document.channels.length;
		}
	};
}
