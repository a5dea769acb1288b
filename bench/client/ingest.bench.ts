// Main-thread cost of taking one live notification into the history, with
// histories of 1,000, 5,000 and 10,000 stored records. Every list operation
// rewrites the whole stored list, and reads it afresh when another page wrote
// it last, so this grows with the history; the figures say how far.
//
// Run from client/: npx vitest bench --run --config ../bench/client/vitest.config.mts --configLoader runner

import { bench, describe } from 'vitest';
import { createNotificationList } from '$core/history';
import { computeViewId } from '$core/identity';
import { createRuntimeHarness } from '$core/runtime.fixture';
import { code, FakeClock, FakeSocket, memoryStorage } from '$core/test-support';

const LIST_KEY = 'zorvime_windows_notifications_v1';
const CHANNELS = [code('a'), code('b'), code('c'), code('d')];

/** A stored list of `size` records spread over four channels, as JSON text. */
function storedHistory(size: number): string {
	const records = Array.from({ length: size }, (_, i) => ({
		id: `seed-${i}`,
		received_at_ms: 1_600_000_000_000 + i * 1000,
		channel: CHANNELS[i % CHANNELS.length],
		data: { title: `Build ${i} finished`, body: `Pipeline ${i % 97} passed in ${i % 600} s`, env: 'prod' },
		controls: { severity: 'info', level: i % 5 },
		attachments: i % 10 === 0 ? [{ id: 'log', type: 'file', url: `https://files.example.test/${i}.txt`, name: `${i}.txt`, mime: 'text/plain', size: 1200 }] : [],
		read_at_ms: i % 3 === 0 ? null : 1_600_000_000_000 + i * 1000 + 10,
		deleted_at_ms: null
	}));
	return JSON.stringify(records);
}

const sizes = [1_000, 5_000, 10_000];
const options = { time: 2_000, warmupTime: 300 };
// Benches that leave their notification in the list run a fixed number of
// times, so the list grows by at most 105 records.
const growing = { time: 0, iterations: 100, warmupTime: 0, warmupIterations: 5 };

for (const size of sizes) {
	const baseline = storedHistory(size);

	describe(`history of ${size.toLocaleString('en')} records`, async () => {
		// The whole pipeline: socket message, dedupe, store, re-read, announce,
		// settings, templates, delivery decision and the popup request.
		const h = createRuntimeHarness({ storage: memoryStorage({ [LIST_KEY]: baseline }) });
		h.store.channels = [...CHANNELS];
		let popupShown: (() => void) | null = null;
		// "Suppressed by do-not-disturb" finishes each popup at once, so the queue never waits.
		h.host.on('windows_show_notification_popup', () => {
			popupShown?.();
			return false;
		});
		await h.ready();
		// Each harness opens its own socket; keep this one's before the next size opens another.
		const socket = FakeSocket.latest();
		await computeViewId(CHANNELS[0]!);
		let serial = 0;

		async function deliverOne(): Promise<void> {
			const done = new Promise<void>((resolve) => {
				popupShown = resolve;
			});
			serial += 1;
			socket.serverSend({
				type: 'notify',
				channelCode: CHANNELS[0],
				notification: {
					notification_id: `live-${serial}`,
					created_at_ms: 1_700_000_000_000 + serial,
					data: { title: `Deploy ${serial}`, body: 'All green' },
					controls: { severity: 'warning', level: 2 }
				}
			});
			await done;
		}

		// Steady state: the list is as this page last wrote it.
		bench('pipeline: one notification from the socket to the popup request', deliverOne, growing);
		// The list text was last written by another page, so it is read afresh.
		bench(
			'pipeline, after another page wrote the list',
			async () => {
				h.storage.map.set(LIST_KEY, baseline);
				await deliverOne();
			},
			options
		);

		const storage = memoryStorage({ [LIST_KEY]: baseline });
		const list = createNotificationList(storage, new FakeClock().now);
		const mergeOne = () => {
			serial += 1;
			list.merge([{ id: `merge-${serial}`, received_at_ms: 1_700_000_000_000, channel: CHANNELS[1], data: { title: 'x' } }]);
		};
		bench('merge alone: load, merge, sort and save the list', mergeOne, growing);
		bench(
			'merge alone, after another page wrote the list',
			() => {
				storage.map.set(LIST_KEY, baseline);
				mergeOne();
			},
			options
		);
	});
}
