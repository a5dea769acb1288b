// Generated from contract/bridge.json by contract/generate.mjs: edit those, not this.
// `npm run contract` in client/ writes it again.

export const Windows = {
	main: 'main',
	popup: 'notification-popup',
} as const;

/** Arguments nesting deeper than this are refused, with this error, by the page as by the host. */
export const MAX_ARGUMENT_DEPTH = 64;
export const TOO_DEEP_ERROR = 'invalid command message: arguments nest deeper than 64 levels';

export interface ChannelMeta {
	id: string;
	title: string | null;
	icon: string | null;
	accent: string | null;
}

export interface DebugPaths {
	candidates: string[];
}

export interface PopupPayload {
	popupId: string;
	viewId: string;
	title: string;
	body: string;
	channelTitle: string;
	icon: string | null;
	accent: string | null;
	sentAtMs: number;
	severity: Severity;
	silent: boolean;
	level: number | null;
	sound: string;
	bypassDnd: boolean;
}

export type Severity = 'info' | 'warning' | 'critical';

export type CertificateCheck = 'trusted' | 'refused' | 'unreachable';

export interface PopupId {
	popupId: string;
}

export interface DownloadFinished {
	fileName: string;
	savedAs: string | null;
}

export interface CloseRequest {
	trayHost: boolean;
}

export interface ListenTarget {
	kind: string;
	label: string;
}

export interface CenterStatus {
	available: boolean;
	capabilities: string[];
}

export interface CenterAction {
	key: string;
	label: string;
}

export type CenterUrgency = 'normal' | 'critical';

export interface CenterNotification {
	summary: string;
	body: string;
	urgency: CenterUrgency;
	actions: CenterAction[];
	replacesId: number;
	desktopSound: boolean;
	sound: string;
	bypassDnd: boolean;
}

export interface CenterActionInvoked {
	id: number;
	action: string;
}

export interface CenterClosed {
	id: number;
	reason: number;
}

/** The arguments of each command, as the page sends them. */
export interface CommandArgs {
	greet: {
		name: string;
	};
	channels_list: Record<string, never>;
	channels_favorites_list: Record<string, never>;
	channels_favorite_set: {
		channelCode: string;
		favorite: boolean;
	};
	channels_subscribe: {
		channelCode: string;
		title?: string | null;
	};
	channels_unsubscribe: {
		channelCode: string;
	};
	channels_meta_list: Record<string, never>;
	channels_debug_paths: Record<string, never>;
	windows_show_notification_popup: {
		payload: PopupPayload;
	};
	windows_open_notification_popup: {
		popupId: string;
	};
	windows_notification_popup_ready: Record<string, never>;
	windows_probe_notification_popup: Record<string, never>;
	windows_dismiss_notification_popup: {
		popupId: string;
	};
	windows_preview_notification_sound: {
		sound: string;
	};
	windows_hide_main_window: Record<string, never>;
	services_check_certificate: {
		origin: string;
	};
	notification_center_status: Record<string, never>;
	notification_center_show: {
		notification: CenterNotification;
	};
	notification_center_close: {
		id: number;
	};
	'plugin:event|listen': {
		event: string;
		target: ListenTarget;
		handler: number;
	};
	'plugin:event|unlisten': {
		event: string;
		eventId: number;
	};
	'plugin:event|emit': {
		event: string;
		payload?: unknown;
	};
	'plugin:event|emit_to': {
		target: string;
		event: string;
		payload?: unknown;
	};
	'plugin:app|name': Record<string, never>;
	'plugin:app|version': Record<string, never>;
	'plugin:app|identifier': Record<string, never>;
	'plugin:autostart|enable': Record<string, never>;
	'plugin:autostart|disable': Record<string, never>;
	'plugin:autostart|is_enabled': Record<string, never>;
	'plugin:opener|open_url': {
		url: string;
		with?: string | null;
	};
	'plugin:opener|reveal_item_in_dir': {
		path: string;
	};
	'plugin:process|restart': Record<string, never>;
	'plugin:process|exit': {
		code?: number | null;
	};
	'plugin:updater|check': Record<string, never>;
	'plugin:updater|download': {
		onEvent: string;
		rid: number;
		options?: unknown;
	};
	'plugin:updater|install': {
		updateRid: number;
		bytesRid: number;
	};
	'plugin:updater|download_and_install': {
		onEvent: string;
		rid: number;
		options?: unknown;
	};
}

/** What each command answers. */
export interface CommandResults {
	greet: string;
	channels_list: string[];
	channels_favorites_list: string[];
	channels_favorite_set: string[];
	channels_subscribe: string[];
	channels_unsubscribe: string[];
	channels_meta_list: ChannelMeta[];
	channels_debug_paths: DebugPaths;
	windows_show_notification_popup: boolean;
	windows_open_notification_popup: null;
	windows_notification_popup_ready: null;
	windows_probe_notification_popup: null;
	windows_dismiss_notification_popup: null;
	windows_preview_notification_sound: null;
	windows_hide_main_window: null;
	services_check_certificate: CertificateCheck;
	notification_center_status: CenterStatus;
	notification_center_show: number;
	notification_center_close: null;
	'plugin:event|listen': number;
	'plugin:event|unlisten': null;
	'plugin:event|emit': null;
	'plugin:event|emit_to': null;
	'plugin:app|name': string;
	'plugin:app|version': string;
	'plugin:app|identifier': string;
	'plugin:autostart|enable': null;
	'plugin:autostart|disable': null;
	'plugin:autostart|is_enabled': boolean;
	'plugin:opener|open_url': null;
	'plugin:opener|reveal_item_in_dir': null;
	'plugin:process|restart': null;
	'plugin:process|exit': null;
	'plugin:updater|check': unknown;
	'plugin:updater|download': number;
	'plugin:updater|install': null;
	'plugin:updater|download_and_install': null;
}

export type CommandName = keyof CommandArgs;

export const COMMAND_ARGUMENTS: { readonly [C in CommandName]: readonly (keyof CommandArgs[C] & string)[] } = {
	greet: ['name'],
	channels_list: [],
	channels_favorites_list: [],
	channels_favorite_set: ['channelCode', 'favorite'],
	channels_subscribe: ['channelCode', 'title'],
	channels_unsubscribe: ['channelCode'],
	channels_meta_list: [],
	channels_debug_paths: [],
	windows_show_notification_popup: ['payload'],
	windows_open_notification_popup: ['popupId'],
	windows_notification_popup_ready: [],
	windows_probe_notification_popup: [],
	windows_dismiss_notification_popup: ['popupId'],
	windows_preview_notification_sound: ['sound'],
	windows_hide_main_window: [],
	services_check_certificate: ['origin'],
	notification_center_status: [],
	notification_center_show: ['notification'],
	notification_center_close: ['id'],
	'plugin:event|listen': ['event', 'target', 'handler'],
	'plugin:event|unlisten': ['event', 'eventId'],
	'plugin:event|emit': ['event', 'payload'],
	'plugin:event|emit_to': ['target', 'event', 'payload'],
	'plugin:app|name': [],
	'plugin:app|version': [],
	'plugin:app|identifier': [],
	'plugin:autostart|enable': [],
	'plugin:autostart|disable': [],
	'plugin:autostart|is_enabled': [],
	'plugin:opener|open_url': ['url', 'with'],
	'plugin:opener|reveal_item_in_dir': ['path'],
	'plugin:process|restart': [],
	'plugin:process|exit': ['code'],
	'plugin:updater|check': [],
	'plugin:updater|download': ['onEvent', 'rid', 'options'],
	'plugin:updater|install': ['updateRid', 'bytesRid'],
	'plugin:updater|download_and_install': ['onEvent', 'rid', 'options'],
};

/** The host's events by the names it emits them under. */
export const Events = {
	popup: 'zorvime:windows-popup',
	probe: 'zorvime:windows-popup-probe',
	ready: 'zorvime:windows-popup-ready',
	open: 'zorvime:windows-popup-open',
	dismissed: 'zorvime:windows-popup-dismissed',
	closeRequested: 'zorvime:window-close-requested',
	downloadFinished: 'zorvime:download-finished',
	centerAction: 'zorvime:notification-center-action',
	centerClosed: 'zorvime:notification-center-closed',
	centerChanged: 'zorvime:notification-center-changed',
} as const;

export interface EventPayloads {
	'zorvime:windows-popup': PopupPayload;
	'zorvime:windows-popup-probe': null;
	'zorvime:windows-popup-ready': null;
	'zorvime:windows-popup-open': PopupId;
	'zorvime:windows-popup-dismissed': PopupId;
	'zorvime:window-close-requested': CloseRequest | null;
	'zorvime:download-finished': DownloadFinished;
	'zorvime:notification-center-action': CenterActionInvoked;
	'zorvime:notification-center-closed': CenterClosed;
	'zorvime:notification-center-changed': null;
}

export const Sounds = {
	default: 'default',
	silent: 'silent',
	/** Keys with a wave file in the program's sounds folder. */
	files: ['bell_notification', 'sci_fi_click', 'software_interface_start', 'message_pop_alert', 'happy_bells_notification', 'sci_fi_confirmation', 'positive_notification', 'interface_hint_notification', 'digital_quick_tone', 'magic_notification_ring'],
	/** What the sound choosers list, in their order. */
	offered: ['default', 'bell_notification', 'sci_fi_click', 'software_interface_start', 'message_pop_alert', 'happy_bells_notification', 'sci_fi_confirmation', 'positive_notification', 'interface_hint_notification', 'digital_quick_tone', 'magic_notification_ring'],
	/** Every key a stored setting may hold: the offered ones, then those only ever read. */
	accepted: ['default', 'bell_notification', 'sci_fi_click', 'software_interface_start', 'message_pop_alert', 'happy_bells_notification', 'sci_fi_confirmation', 'positive_notification', 'interface_hint_notification', 'digital_quick_tone', 'magic_notification_ring', 'alarm', 'ringtone', 'silent']
} as const;
