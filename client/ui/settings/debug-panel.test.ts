import { describe, expect, it } from 'vitest';
import type { ConnectionStatus } from '$core/realtime';
import { clampPosition, detailLines, keyMove, snapshotText, summaryLine } from './debug-panel';

const status: ConnectionStatus = {
	enabled: true,
	status: 'reconnecting',
	endpoint: 'ws://127.0.0.1:8470/ws',
	subscribedChannelCount: 2,
	subscribedChannelCodes: ['a'.repeat(32), 'b'.repeat(32)],
	serverSubscribedChannelCount: null,
	reconnectAttempt: 3,
	retryAtMs: null,
	connectedAtMs: null,
	disconnectedAtMs: null,
	lastMessageAtMs: null,
	lastMessageType: null,
	lastNotifyChannelCode: null,
	lastNotificationId: null,
	lastError: 'socket error',
	lastCloseCode: 1006,
	lastCloseReason: ''
};

describe('connection debug panel', () => {
	it('keeps the panel inside a window made narrower', () => {
		expect(clampPosition({ x: 900, y: 40 }, { width: 300, height: 200 }, { width: 700, height: 600 })).toEqual({
			x: 400,
			y: 40
		});
		expect(clampPosition({ x: -20, y: 900 }, { width: 300, height: 200 }, { width: 250, height: 150 })).toEqual({
			x: 0,
			y: 0
		});
		expect(keyMove('ArrowLeft', true)).toEqual({ x: -48, y: 0 });
		expect(keyMove('a', false)).toBeNull();
	});

	it('shows every line of the snapshot and copies it with the capture time first', () => {
		expect(summaryLine(status)).toBe('local=2 · server=— · retry=3');
		const lines = detailLines(status);
		expect(lines[0]).toBe('endpoint=ws://127.0.0.1:8470/ws');
		expect(lines[1]).toBe(`channels=${'a'.repeat(32)}, ${'b'.repeat(32)}`);
		expect(lines).toContain('connected=—');
		expect(lines).toContain('close=1006');
		expect(lines.at(-1)).toBe('error=socket error');
		const copy = snapshotText(status, 42);
		expect(Object.keys(JSON.parse(copy))[0]).toBe('capturedAtMs');
		expect(copy).toContain('\n  "status": "reconnecting"');
	});
});
