// The history in the real web view: the time to take one live notification
// into histories of 1,000 / 10,000 / 100,000 records, and the first page and
// a search of a 10,000-record channel, in the shipped program; beside the
// old road (one JSON list in local storage, read, changed and written whole)
// measured in the same page in the same run.
//
//   ingest:  from this process posting the notification to the zorvi-service
//            to the runtime's "notification" event for it in the main
//            window's page (both read the machine's wall clock): the service
//            and the socket, then the pipeline's whole road (store, re-read,
//            read marks, announce). The database works in another process,
//            so this bounds the main thread's share from above; what grows
//            with the history is the history's part.
//   old road: the list's own steps, all on the main thread: "steady" as the
//            list ran while it wrote last (a copy of the records it kept, the
//            merge, the sort, JSON text, the write), "after another write" as
//            it ran when the other window wrote last (the text read and
//            parsed again first). The old load also cleaned every record;
//            that is left out here, so these are lower bounds.
//   first page / search: runtime.history.page(viewId, null, 40) and
//            runtime.history.search(viewId, "check 77") on the channel, and
//            the old road's parse-and-filter for the same answers.
//
// Usage (the pages reach the service at 127.0.0.1:8470, so run it on a
// loopback network of its own, after `npm ci` in e2e/):
//   tests/gtk/private-network tests/gtk/desktop-session \
//     node bench/history/history.mjs build/release [samples]
import { createHash } from 'node:crypto';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

import { startService } from '../../e2e/lib/service.mjs';
import { openSession, startDriver, windowsByPage } from '../../e2e/lib/session.mjs';

const build = path.resolve(process.argv[2] ?? 'build/release');
const samples = Number(process.argv[3] ?? 30);
const warmUp = 5;
process.env.ZORVI_BIN = path.join(build, 'bin', 'zorvi');
process.env.ZORVI_SERVICE_BIN ??= path.join(build, 'service', 'zorvi-service');
const WAIT_MS = 20000;
const work = mkdtempSync(path.join(tmpdir(), 'zorvi-bench-history-'));

function summary(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const rank = (p) => sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
  const mean = sorted.reduce((sum, value) => sum + value, 0) / sorted.length;
  const ms = (value) => Number(value.toFixed(2));
  return { n: sorted.length, mean: ms(mean), p50: ms(rank(50)), p95: ms(rank(95)), min: ms(sorted[0]) };
}

const service = await startService(work);
const webDriver = await startDriver();
const driver = await openSession(webDriver.url, path.join(work, 'profile'));
const page = (script, ...args) =>
  driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     (async (...args) => { ${script} })(...Array.from(arguments).slice(0, -1)).then(done, (error) => done({ error: String(error) }));`,
    ...args,
  );
const checked = (value) => {
  if (value && typeof value === 'object' && 'error' in value) throw new Error(value.error);
  return value;
};

try {
  const windows = await windowsByPage(driver);
  await driver.switchTo().window(windows['/index.html']);
  await driver.manage().setTimeouts({ script: 600000 });
  await driver.wait(() => driver.executeScript('return Boolean(window.__zorviRuntime)'), WAIT_MS);
  const channel = await service.createChannel({ title: 'Bench' });
  const viewId = createHash('sha256').update(channel.channel_code).digest('hex');
  // The subscription's own catch-up first: a batch given while it runs would join it and be dropped.
  checked(
    await page(
      `const summary = await window.__zorviRuntime.channels.subscribe(args[0]);
       await window.__zorviRuntime.history.backfill(summary.viewId, 'initial');`,
      channel.short_code,
    ),
  );

  checked(
    await page(`
      window.__ingest = new Map();
      window.__zorviRuntime.realtime.subscribe((event) => {
        if (event.type === 'notification') window.__ingest.set(event.notification.data.title, Date.now());
      });`),
  );

  let stored = 0;
  let serial = 0;
  // Grows the channel's history to `size` records through the runtime's catch-up.
  async function growTo(size) {
    const added = checked(
      await page(
        `const [viewId, from, to] = args;
         let added = 0;
         for (let end = to; end > from; end -= 5000) {
           const items = [];
           for (let n = end - 1; n >= Math.max(from, end - 5000); n -= 1) {
             items.push({ notification_id: 'seed-' + n, created_at_ms: 1_600_000_000_000 + n * 1000,
               data: { title: 'Check ' + n + ' finished', body: 'Pipeline ' + (n % 97) + ' passed in ' + (n % 600) + ' s', env: 'prod' },
               controls: { severity: 'info', level: n % 5 } });
           }
           added += await window.__zorviRuntime.history.backfill(viewId, 'manual',
             { items, matched_known_id: true, returnedCount: items.length, hasMore: false });
         }
         return added;`,
        viewId,
        stored,
        size,
      ),
    );
    stored += added;
  }

  async function ingestOne() {
    serial += 1;
    const title = `Live ${serial}`;
    const posted = Date.now();
    await service.publish(channel.publish_key, { title, body: 'All green' });
    const announced = await driver.wait(
      () => driver.executeScript('return window.__ingest.get(arguments[0]) ?? null', title),
      WAIT_MS,
      `${title} ingested`,
    );
    return announced - posted;
  }

  const results = { ingest: {}, oldIngest: {}, reads: {} };
  for (const size of [1000, 10000, 100000]) {
    await growTo(size - serial);
    const times = [];
    for (let i = 0; i < warmUp + samples; i += 1) {
      const ms = await ingestOne();
      if (i >= warmUp) times.push(ms);
    }
    results.ingest[size.toLocaleString('en')] = summary(times);
    if (size === 10000) {
      results.reads['first page'] = summary(
        checked(
          await page(
            `const times = [];
             for (let i = 0; i < 25; i += 1) {
               const start = performance.now();
               await window.__zorviRuntime.history.page(args[0], null, 40);
               times.push(performance.now() - start);
             }
             return times.slice(5);`,
            viewId,
          ),
        ),
      );
      results.reads.search = summary(
        checked(
          await page(
            `const times = [];
             for (let i = 0; i < 12; i += 1) {
               const start = performance.now();
               const found = await window.__zorviRuntime.history.search(args[0], 'check 77');
               if (found.length === 0) throw new Error('nothing found');
               times.push(performance.now() - start);
             }
             return times.slice(2);`,
            viewId,
          ),
        ),
      );
    }
  }

  // The old road, in the same page: a list of `size` records in one local
  // storage value (a scratch key, so nothing of the program's reads it).
  for (const size of [1000, 5000, 10000]) {
    results.oldIngest[size.toLocaleString('en')] = checked(
      await page(
        `const [size, code] = args;
         const KEY = 'bench_old_history_list';
         const compare = (a, b) => b.received_at_ms - a.received_at_ms || String(b.id).localeCompare(String(a.id));
         const list = [];
         for (let n = 0; n < size; n += 1) {
           list.push({ id: 'seed-' + n, received_at_ms: 1_600_000_000_000 + n * 1000, channel: code,
             data: { title: 'Check ' + n + ' finished', body: 'Pipeline ' + (n % 97) + ' passed in ' + (n % 600) + ' s', env: 'prod' },
             controls: { severity: 'info', level: n % 5 }, attachments: [], read_at_ms: null, deleted_at_ms: null });
         }
         list.sort(compare);
         let kept = list;
         localStorage.setItem(KEY, JSON.stringify(kept));
         const merge = (records, serial) => {
           const positions = new Map(records.map((record, index) => [record.channel + ':' + record.id, index]));
           const incoming = { id: 'live-' + serial, received_at_ms: 1_700_000_000_000 + serial, channel: code,
             data: { title: 'Deploy ' + serial, body: 'All green' }, attachments: [], read_at_ms: null, deleted_at_ms: null };
           const at = positions.get(incoming.channel + ':' + incoming.id);
           if (at === undefined) records.push(incoming); else records[at] = incoming;
           records.sort(compare);
           const text = JSON.stringify(records);
           localStorage.setItem(KEY, text);
           return records;
         };
         const steady = [];
         const afterWrite = [];
         for (let i = 0; i < 25; i += 1) {
           let start = performance.now();
           kept = merge(kept.map((record) => ({ ...record })), i);
           if (i >= 5) steady.push(performance.now() - start);
           start = performance.now();
           kept = merge(JSON.parse(localStorage.getItem(KEY)).map((record) => ({ ...record })), 100 + i);
           if (i >= 5) afterWrite.push(performance.now() - start);
         }
         let firstPage = [];
         let search = [];
         if (size === 10000) {
           for (let i = 0; i < 12; i += 1) {
             let start = performance.now();
             JSON.parse(localStorage.getItem(KEY)).sort(compare).filter((record) => record.channel === code && record.deleted_at_ms === null).slice(0, 41);
             if (i >= 2) firstPage.push(performance.now() - start);
             start = performance.now();
             JSON.parse(localStorage.getItem(KEY)).sort(compare)
               .filter((record) => record.channel === code && record.deleted_at_ms === null)
               .filter((record) => (record.data.title + '\\n' + record.data.body + '\\n' + JSON.stringify(record.data)).toLocaleLowerCase().includes('check 77'));
             if (i >= 2) search.push(performance.now() - start);
           }
         }
         localStorage.removeItem(KEY);
         return { steady, afterWrite, firstPage, search };`,
        size,
        channel.channel_code,
      ),
    );
  }
  for (const [size, road] of Object.entries(results.oldIngest)) {
    results.oldIngest[size] = {
      steady: summary(road.steady),
      afterAnotherWrite: summary(road.afterWrite),
      ...(road.firstPage.length > 0 ? { firstPage: summary(road.firstPage), search: summary(road.search) } : {}),
    };
  }
  console.log(JSON.stringify(results, null, 2));
} finally {
  await driver.quit();
  webDriver.stop();
  await service.stop();
  rmSync(work, { recursive: true, force: true });
}
