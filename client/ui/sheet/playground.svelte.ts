// The template playground: sample payloads from the channel's latest
// notifications, the editable sample text and the rendered preview.

import type { NotificationItem } from '$core/history';
import { isRecord } from '$rules/text';
import { BODY_LIMIT, renderTemplate, TITLE_LIMIT } from '$rules/templates';

export const SAMPLE_COUNT = 25;
const EXAMPLE_PAYLOAD = { title: 'Example title', body: 'Example body', status: 'ok' };

export type PreviewResult =
	| { kind: 'ok'; title: string; body: string }
	| { kind: 'error'; key: 'channelSettings.invalidJson' | 'channelSettings.sampleMustBeObject' };

const pretty = (value: unknown) => JSON.stringify(value, null, 2);

/** Renders the templates over the sample text the way a popup would. */
export function renderPreview(
	sample: string,
	titleTemplate: string,
	bodyTemplate: string,
	fallbackTitle: string
): PreviewResult {
	let payload: unknown;
	try {
		payload = JSON.parse(sample);
	} catch {
		return { kind: 'error', key: 'channelSettings.invalidJson' };
	}
	if (!isRecord(payload)) return { kind: 'error', key: 'channelSettings.sampleMustBeObject' };
	const title = typeof payload.title === 'string' ? payload.title : fallbackTitle;
	const body = typeof payload.body === 'string' ? payload.body : '';
	return {
		kind: 'ok',
		title: renderTemplate(titleTemplate, payload, title, TITLE_LIMIT),
		body: renderTemplate(bodyTemplate, payload, body, BODY_LIMIT)
	};
}

export class Playground {
	samples = $state.raw<NotificationItem[]>([]);
	sample = $state(pretty(EXAMPLE_PAYLOAD));
	selected = $state<string | null>(null);
	loading = $state(false);

	/** Fetches the channel's latest notifications; without any the example payload stays. */
	async load(page: () => Promise<{ items: NotificationItem[] }>): Promise<void> {
		this.loading = true;
		try {
			this.samples = (await page()).items;
			const first = this.samples[0];
			if (first) this.choose(first.id);
		} catch {
			this.samples = [];
		} finally {
			this.loading = false;
		}
	}

	choose(id: string): void {
		const item = this.samples.find((candidate) => candidate.id === id);
		if (!item) return;
		this.selected = id;
		this.sample = pretty(item.data);
	}
}
