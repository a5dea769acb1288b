// A popup payload for the popup page's tests. Production code never imports this file.

import type { PopupPayload } from '$core/popup-queue';
import { popupRequest } from '$core/test-support';

export const SENT_AT_MS = Date.UTC(2024, 4, 10, 12, 0, 0);

export function popupPayload(overrides: Partial<PopupPayload> = {}): PopupPayload {
	return {
		...popupRequest({
			viewId: 'a'.repeat(64),
			title: 'Disk almost full',
			body: 'db-1 is at 91 %',
			channelTitle: 'Ops',
			icon: 'cloud',
			accent: 'teal',
			sentAtMs: SENT_AT_MS
		}),
		popupId: 'p-1',
		...overrides
	};
}
