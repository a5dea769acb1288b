// A popup payload for the popup page's tests. Production code never imports this file.

import type { PopupPayload } from '$core/popup-queue';

export const SENT_AT_MS = Date.UTC(2024, 4, 10, 12, 0, 0);

export function popupPayload(overrides: Partial<PopupPayload> = {}): PopupPayload {
	return {
		popupId: 'p-1',
		viewId: 'a'.repeat(64),
		title: 'Disk almost full',
		body: 'db-1 is at 91 %',
		channelTitle: 'Ops',
		icon: 'cloud',
		accent: 'teal',
		sentAtMs: SENT_AT_MS,
		severity: 'info',
		silent: false,
		level: null,
		sound: 'default',
		bypassDnd: false,
		waiting: false,
		notificationId: null,
		...overrides
	};
}
