// The global switches kept beside the settings records. Only `notifications`
// has an effect on the desktop; the rest are carried so a backup made by the
// web build comes back unchanged.

import { isRecord } from './text';

export type MinPriority = 'all' | 'normal' | 'high';

export interface WebSettings {
	notifications: boolean;
	sound: boolean;
	vibration: boolean;
	minPriority: MinPriority;
	permissionPromptShown?: boolean;
	permissionPromptPending?: boolean;
	permissionPromptClaim?: string;
	permissionPromptClaimExpiresAtMs?: number;
}

/** Local, one-time prompt state: never exported, never imported. */
export const PERMISSION_PROMPT_FIELDS = [
	'permissionPromptShown',
	'permissionPromptPending',
	'permissionPromptClaim',
	'permissionPromptClaimExpiresAtMs'
] as const;

/** Every field present is kept; the four switches are always set. */
export function normalizeWebSettings(value: unknown): WebSettings {
	const input = isRecord(value) ? value : {};
	const minPriority = input.minPriority === 'normal' || input.minPriority === 'high' ? input.minPriority : 'all';
	return {
		...input,
		notifications: input.notifications !== false,
		sound: input.sound !== false,
		vibration: input.vibration !== false,
		minPriority
	} as WebSettings;
}

/** The normalised settings without the prompt fields, as a transfer file holds them. */
export function webSettingsExportForm(value: unknown): WebSettings {
	const settings: Record<string, unknown> = { ...normalizeWebSettings(value) };
	for (const field of PERMISSION_PROMPT_FIELDS) delete settings[field];
	return settings as unknown as WebSettings;
}
