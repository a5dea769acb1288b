// What the runtime tells the pages: changes to channels and history, and
// changes of the window's use and connectivity.

import type { NotificationItem } from './history';

export type RuntimeEvent =
	| { type: 'notification'; notification: NotificationItem }
	| { type: 'history-changed'; viewId: string }
	| { type: 'history-deleted'; viewId: string; notificationId: string | null }
	| { type: 'channels-changed' }
	| { type: 'subscription-added' }
	| { type: 'settings-changed'; viewId: string | null };

export type LifecycleEvent =
	| { type: 'active'; inactiveForMs: number }
	| { type: 'inactive' }
	| { type: 'online'; reconnected: boolean }
	| { type: 'offline' };
