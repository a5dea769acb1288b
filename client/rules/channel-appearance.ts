// The channel appearance vocabulary: the icons and accents a channel can
// wear. Links, the service and stored styles may carry anything, so every
// drawing goes through the fallbacks here.

export const CHANNEL_ICONS = [
	'tag',
	'notifications_active',
	'notifications',
	'campaign',
	'bolt',
	'bug_report',
	'shopping_bag',
	'support_agent',
	'work',
	'construction',
	'cloud',
	'security',
	'favorite',
	'shield',
	'error',
	'sync'
] as const;
export type ChannelIcon = (typeof CHANNEL_ICONS)[number];

export const CHANNEL_ACCENTS = {
	blue: '#2563eb',
	cyan: '#0891b2',
	slate: '#64748b',
	teal: '#0f766e',
	emerald: '#059669',
	lime: '#65a30d',
	amber: '#d97706',
	orange: '#ea580c',
	rose: '#e11d48',
	pink: '#db2777',
	violet: '#7c3aed',
	indigo: '#4f46e5'
} as const;
export type ChannelAccent = keyof typeof CHANNEL_ACCENTS;
export const CHANNEL_ACCENT_KEYS = Object.keys(CHANNEL_ACCENTS) as ChannelAccent[];

export const FALLBACK_CHANNEL_ICON: ChannelIcon = 'tag';
export const FALLBACK_CHANNEL_ACCENT: ChannelAccent = 'blue';
export const FALLBACK_ACCENT_COLOR = CHANNEL_ACCENTS[FALLBACK_CHANNEL_ACCENT];

export function isChannelIcon(value: unknown): value is ChannelIcon {
	return typeof value === 'string' && (CHANNEL_ICONS as readonly string[]).includes(value);
}

export function isChannelAccent(value: unknown): value is ChannelAccent {
	return typeof value === 'string' && Object.hasOwn(CHANNEL_ACCENTS, value);
}

/** The icon to draw for a stored value. */
export function channelIcon(value: unknown): ChannelIcon {
	return isChannelIcon(value) ? value : FALLBACK_CHANNEL_ICON;
}

/** The colour to draw for a stored accent. */
export function accentColor(value: unknown): string {
	return isChannelAccent(value) ? CHANNEL_ACCENTS[value] : FALLBACK_ACCENT_COLOR;
}
