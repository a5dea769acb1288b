// What the connection debug panel shows and where it may sit.

import type { ConnectionStatus } from '$core/realtime';

export const MOVE_STEP = 16;
export const MOVE_STEP_LARGE = 48;

export interface Point {
	x: number;
	y: number;
}

/** Keeps a panel of the given size fully inside the window (top-left wins when it cannot fit). */
export function clampPosition(
	point: Point,
	panel: { width: number; height: number },
	view: { width: number; height: number }
): Point {
	return {
		x: Math.max(0, Math.min(point.x, view.width - panel.width)),
		y: Math.max(0, Math.min(point.y, view.height - panel.height))
	};
}

/** Where an arrow key moves the panel; null for other keys. */
export function keyMove(key: string, shift: boolean): Point | null {
	const step = shift ? MOVE_STEP_LARGE : MOVE_STEP;
	switch (key) {
		case 'ArrowLeft':
			return { x: -step, y: 0 };
		case 'ArrowRight':
			return { x: step, y: 0 };
		case 'ArrowUp':
			return { x: 0, y: -step };
		case 'ArrowDown':
			return { x: 0, y: step };
		default:
			return null;
	}
}

const DASH = '—';

function localTime(ms: number | null): string {
	return ms === null ? DASH : new Date(ms).toLocaleTimeString();
}

export function summaryLine(status: ConnectionStatus): string {
	const server = status.serverSubscribedChannelCount ?? DASH;
	return `local=${status.subscribedChannelCount} · server=${server} · retry=${status.reconnectAttempt}`;
}

/** Every line of the snapshot, in the panel's order. */
export function detailLines(status: ConnectionStatus): string[] {
	const lines = [
		`endpoint=${status.endpoint}`,
		`channels=${status.subscribedChannelCodes.length > 0 ? status.subscribedChannelCodes.join(', ') : DASH}`,
		`connected=${localTime(status.connectedAtMs)}`,
		`disconnected=${localTime(status.disconnectedAtMs)}`,
		`message=${localTime(status.lastMessageAtMs)}${status.lastMessageType ? ` (${status.lastMessageType})` : ''}`
	];
	if (status.lastNotifyChannelCode) lines.push(`notifyChannel=${status.lastNotifyChannelCode}`);
	if (status.lastNotificationId) lines.push(`notification=${status.lastNotificationId}`);
	if (status.retryAtMs !== null) lines.push(`retryAt=${localTime(status.retryAtMs)}`);
	if (status.lastCloseCode !== null) {
		lines.push(`close=${status.lastCloseCode}${status.lastCloseReason ? ` ${status.lastCloseReason}` : ''}`);
	}
	if (status.lastError) lines.push(`error=${status.lastError}`);
	return lines;
}

/** The copy: the capture time first, then the snapshot. */
export function snapshotText(status: ConnectionStatus, nowMs: number): string {
	return JSON.stringify({ capturedAtMs: nowMs, ...status }, null, 2);
}
