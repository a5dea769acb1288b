import { describe, expect, it } from 'vitest';
import type { NotificationItem } from '$core/history';
import { Playground, renderPreview } from './playground.svelte';

describe('template preview', () => {
	it.each([
		['[1]', 'channelSettings.sampleMustBeObject'],
		['{"title": "x"', 'channelSettings.invalidJson']
	])('refuses %s', (sample, key) => {
		expect(renderPreview(sample, '{{title}}', '{{body}}', 'Notification')).toEqual({ kind: 'error', key });
	});

	it('renders the templates with the payload title as fallback', () => {
		const sample = JSON.stringify({ title: 'Disk', service: { name: 'db' } });
		expect(renderPreview(sample, '{{ service.name | upper }}', '', 'Notification')).toEqual({
			kind: 'ok',
			title: 'DB',
			body: ''
		});
		expect(renderPreview('{}', '', '', 'Notification')).toMatchObject({ title: 'Notification' });
	});
});

describe('samples', () => {
	const item = (id: string, data: Record<string, unknown>) => ({ id, data }) as unknown as NotificationItem;

	it('starts with the latest notification, and with the example without any', async () => {
		const playground = new Playground();
		await playground.load(async () => ({ items: [item('n2', { title: 'Newest' }), item('n1', { title: 'Old' })] }));
		expect(JSON.parse(playground.sample)).toEqual({ title: 'Newest' });
		playground.choose('n1');
		expect(JSON.parse(playground.sample)).toEqual({ title: 'Old' });

		const empty = new Playground();
		await empty.load(async () => {
			throw new Error('offline');
		});
		expect(JSON.parse(empty.sample)).toEqual({ title: 'Example title', body: 'Example body', status: 'ok' });
		expect(empty.sample).toContain('\n  "title"');
	});
});
