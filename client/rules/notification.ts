// The cleaned parts of a notification as the rest of the client reads them.

import type { Severity } from './channel-settings';

export interface Attachment {
	id: string;
	type: 'image' | 'file';
	url: string;
	thumbnailUrl?: string;
	name: string;
	mime: string;
	size: number;
}

export interface NotificationControls {
	severity?: Severity;
	show?: '1' | 'hide';
	ring?: 'silent' | 'force';
	level?: number;
}
