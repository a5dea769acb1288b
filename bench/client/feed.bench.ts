// Opening a channel whose history holds 10,000 notifications: the time from
// mounting the feed until its first card is in the document, and the time of
// one history search over all of them, through the real runtime and history
// over the fakes of the host, the service and the socket.
//
// Run from client/: npx vitest bench --run --config ../bench/client/vitest.config.mts --configLoader runner feed

import { flushSync, mount, unmount } from "svelte";
import { bench, describe } from "vitest";
import { computeViewId } from "$core/identity";
import { createRuntimeHarness } from "$core/runtime.fixture";
import { code, memoryStorage } from "$core/test-support";
import ChannelFeed from "../../client/ui/feed/ChannelFeed.svelte";

const LIST_KEY = "zorvime_windows_notifications_v1";
const CHANNEL = code("a");
const SIZE = 10_000;

function storedHistory(size: number): string {
  const records = Array.from({ length: size }, (_, i) => ({
    id: `seed-${String(i).padStart(5, "0")}`,
    received_at_ms: 1_600_000_000_000 + i * 60_000,
    channel: CHANNEL,
    data: {
      title: `Build ${i} finished`,
      body: `Pipeline ${i % 97} passed in ${i % 600} s on runner-${i % 7}`,
    },
    controls: { severity: i % 50 === 0 ? "critical" : "info", level: i % 5 },
    attachments: [],
    read_at_ms: 1_600_000_000_000 + i * 60_000 + 10,
    deleted_at_ms: null,
  }));
  return JSON.stringify(records);
}

const waitFor = async (ready: () => boolean): Promise<void> => {
  while (!ready()) await new Promise((resolve) => setTimeout(resolve, 0));
};

describe(`a channel of ${SIZE.toLocaleString("en")} notifications`, async () => {
  const h = createRuntimeHarness({
    storage: memoryStorage({ [LIST_KEY]: storedHistory(SIZE) }),
  });
  h.store.channels = [CHANNEL];
  await h.ready();
  const viewId = await computeViewId(CHANNEL);

  bench(
    "open: mount the feed until the first card is in the document",
    async () => {
      const target = document.createElement("div");
      document.body.append(target);
      const feed = mount(ChannelFeed, {
        target,
        props: { runtime: h.runtime, viewId, locale: "en", active: false },
      });
      flushSync();
      await waitFor(() => target.querySelector("article.card") !== null);
      unmount(feed);
      target.remove();
    },
    { time: 3_000, warmupIterations: 2 },
  );

  bench(
    "search: one query over the whole history",
    async () => {
      await h.runtime.history.search(viewId, "runner-3");
    },
    { time: 3_000, warmupIterations: 2 },
  );
});
