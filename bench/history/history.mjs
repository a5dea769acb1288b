// The history in the real web view: what taking one live notification costs
// the page's main thread with histories of 1,000 / 10,000 / 100,000 records,
// and the first page and searches of a 10,000-record channel, in the shipped
// program; beside the old road (one JSON list in local storage, read, changed
// and written whole) measured in the same page in the same run.
//
//   ingest, main thread: the CPU time the web process's main thread (where
//            the page's scripts run) spent per live notification, read from
//            the kernel's scheduler counters (/proc/<pid>/task/<pid>/schedstat)
//            around a run of notifications published to the zorvi-service,
//            less what the same thread spends idle over as long (measured
//            just before). It is all of the page's work for one notification:
//            the socket message, the pipeline (history write, re-read, the
//            channel list from the host, the announcement) and the window
//            redrawing the channel's row (a moment after the announcement,
//            within the run). The channel's popups are off, so no
//            popup page is drawn. CPU time is not stretched by a loaded
//            machine the way wall time is.
//   list refresh, main thread: the same for a favourite mark set to what it
//            is, as often and as far apart: the channel list from the host and
//            the window's channel list refreshing, with no notification; what
//            an ingest costs beyond it is the socket, the history and the
//            announcement.
//   mark read, main thread: the same for runtime.history.markChannelRead,
//            with nothing unread: one history write transaction that changes
//            no record, and the same list refresh, with no host call.
//   history write, main thread: the same for the history list's own
//            merge-and-find of one new record (what the pipeline awaits for
//            every live notification), 200 in a row with nothing else: the
//            history's share of an ingest.
//   one-record page, main thread: the same for runtime.history.page(viewId,
//            null, 1), one small read transaction of the history with no
//            event and no host call: the size of one history transaction's
//            work on the main thread.
//   ingest, POST → announced: from this process posting a notification to
//            the runtime's "notification" event for it in the page (both read
//            the machine's wall clock): the service, the socket and the
//            pipeline's whole road.
//   old road: the list's own steps, all on the main thread, timed with
//            performance.now() and as main-thread CPU time: "steady" as the
//            list ran while it wrote last (a copy of the records it kept, the
//            merge, the sort, JSON text, the write), "after another write" as
//            it ran when the other window wrote last (the text read and parsed
//            again first). The old load also cleaned every record; that is
//            left out here, so these are lower bounds.
//   first page / search: runtime.history.page(viewId, null, 40) and
//            runtime.history.search(viewId, "check 77") on the channel: the
//            first search after the channel's templates changed (nothing of
//            an earlier search can be reused), searches after that, and a
//            search right after a live notification; the old road's
//            parse-and-filter for the same answers.
//   search steps: the parts of a search read straight from the page's
//            database, to show where the time goes: the channel's records
//            through the order index in batches or in one request, and the
//            text work on them.
//
// Usage (the pages reach the service at 127.0.0.1:8470, so run it on a
// loopback network of its own, after `npm ci` in e2e/):
//   tests/gtk/private-network tests/gtk/desktop-session \
//     node bench/history/history.mjs build/release [samples]
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

import { checked, runInPage, viewIdOf } from '../../e2e/lib/program.mjs';
import { startService } from '../../e2e/lib/service.mjs';
import { openSession, startDriver, windowsByPage } from '../../e2e/lib/session.mjs';
import { webProcessesOf } from '../lib/processes.mjs';

const build = path.resolve(process.argv[2] ?? 'build/release');
const samples = Number(process.argv[3] ?? 30);
const warmUp = 5;
// Live notifications are published this far apart, so each has the page to itself.
const GAP_MS = 150;
process.env.ZORVI_BIN = path.join(build, 'bin', 'zorvi');
process.env.ZORVI_SERVICE_BIN ??= path.join(build, 'service', 'zorvi-service');
const WAIT_MS = 20000;
const work = mkdtempSync(path.join(tmpdir(), 'zorvi-bench-history-'));
const profile = path.join(work, 'profile');
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function summary(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const rank = (p) => sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
  const mean = sorted.reduce((sum, value) => sum + value, 0) / sorted.length;
  const ms = (value) => Number(value.toFixed(2));
  return { n: sorted.length, mean: ms(mean), p50: ms(rank(50)), p95: ms(rank(95)), min: ms(sorted[0]) };
}

let pages = [];
// CPU time (ns) the web processes' main threads have run so far.
const mainThreadNs = () =>
  pages.reduce((sum, pid) => sum + Number(readFileSync(`/proc/${pid}/task/${pid}/schedstat`, 'utf8').split(' ')[0]), 0);

// Main-thread CPU (ms) while `body` runs, and its wall time (ms).
async function cpuOf(body) {
  const cpu = mainThreadNs();
  const wall = performance.now();
  const value = await body();
  return { cpuMs: (mainThreadNs() - cpu) / 1e6, wallMs: performance.now() - wall, value };
}

// What a measured run cost the thread per call, less what the thread spends
// idle (`idle`, measured alone) over as long.
const perCall = (measured, idle, calls) => (measured.cpuMs - (idle.cpuMs * measured.wallMs) / idle.wallMs) / calls;

const service = await startService(work);
const webDriver = await startDriver();
const driver = await openSession(webDriver.url, profile);
const page = (script, ...args) => runInPage(driver, script, ...args);
// Main-thread CPU while the page runs `script` (see runInPage), and its wall time.
const cpuInPage = (script, ...args) => cpuOf(async () => checked(await page(script, ...args)));
// A page script that awaits `call` args[1] times, GAP_MS apart.
const paced = (call) => `for (let i = 0; i < args[1]; i += 1) {
    const started = Date.now();
    await ${call};
    await new Promise((resolve) => setTimeout(resolve, Math.max(0, started + ${GAP_MS} - Date.now())));
  }`;

try {
  const windows = await windowsByPage(driver);
  await driver.switchTo().window(windows['/index.html']);
  await driver.manage().setTimeouts({ script: 600000 });
  await driver.wait(() => driver.executeScript('return Boolean(window.__zorviRuntime)'), WAIT_MS);
  pages = webProcessesOf(profile);
  const channel = await service.createChannel({ title: 'Bench' });
  const viewId = viewIdOf(channel.channel_code);
  // The subscription's own catch-up first: a batch given while it runs would
  // join it and be dropped. The channel's popups are off: a popup is drawn by
  // the popup page, not by the history.
  checked(
    await page(
      `const runtime = window.__zorviRuntime;
       const summary = await runtime.channels.subscribe(args[0]);
       await runtime.history.backfill(summary.viewId, 'initial');
       await runtime.settings.setChannel(summary.viewId, { ...(await runtime.settings.getChannel(summary.viewId)), disabled: true });`,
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

  // Publishes `count` live notifications GAP_MS apart and waits for the page
  // to have announced all of them; gives each one's POST → announced time.
  async function ingest(count) {
    const posted = new Map();
    for (let i = 0; i < count; i += 1) {
      serial += 1;
      const title = `Live ${serial}`;
      const started = Date.now();
      posted.set(title, started);
      await service.publish(channel.publish_key, { title, body: 'All green' });
      await sleep(Math.max(0, started + GAP_MS - Date.now()));
    }
    const announced = checked(
      await page(
        `const titles = args[0];
         const deadline = Date.now() + ${WAIT_MS};
         while (!titles.every((title) => window.__ingest.has(title))) {
           if (Date.now() > deadline) throw new Error('not all announced');
           await new Promise((resolve) => setTimeout(resolve, 20));
         }
         return titles.map((title) => window.__ingest.get(title));`,
        [...posted.keys()],
      ),
    );
    return [...posted.values()].map((at, index) => announced[index] - at);
  }

  const results = { load: {}, ingest: {}, oldIngest: {}, reads: {}, searchSteps: {} };
  const load = () => readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
  results.load.start = load();
  for (const size of [1000, 10000, 100000]) {
    await growTo(size - serial);
    await ingest(warmUp);
    const runMs = samples * GAP_MS + 500;
    // What the thread does with nothing to do, over as long as the run takes.
    const idle = await cpuOf(() => sleep(runMs));
    const run = await cpuOf(() => ingest(samples));
    const perIngest = perCall(run, idle, samples);
    // The same refresh of the window's channel list, and the same channel
    // list from the host, without a notification: a favourite mark set to
    // what it is, as often and as far apart.
    const refresh = await cpuInPage(paced('window.__zorviRuntime.channels.setFavorite(args[0], false)'), viewId, samples);
    const perRefresh = perCall(refresh, idle, samples);
    // A history write and the same refresh, with no host call: marking the
    // channel read (nothing is unread by now, so the write changes no record).
    const marked = await cpuInPage(paced('window.__zorviRuntime.history.markChannelRead(args[0])'), viewId, samples);
    const perMark = perCall(marked, idle, samples);
    // One small transaction of the history: a page of one record, which
    // sends no event and asks the host nothing.
    const reads = 200;
    const smallRead = await cpuInPage(
      `for (let i = 0; i < args[1]; i += 1) await window.__zorviRuntime.history.page(args[0], null, 1);`,
      viewId,
      reads,
    );
    const perSmallRead = perCall(smallRead, idle, reads);
    // The history write of a live notification alone: the list's own
    // merge-and-find, which the pipeline awaits for every notification (the
    // record at the top of the channel, the searched texts following it),
    // one after another, with no event, no host call and no list refresh.
    const writes = 200;
    const historyWrite = await cpuInPage(
      `const [code, count, first] = args;
       const list = window.__zorviHistoryList;
       for (let n = first; n < first + count; n += 1) {
         const record = await list.mergeAndFind({ id: 'direct-' + n, received_at_ms: Date.now(), channel: code,
           data: { title: 'Direct ' + n, body: 'All green' }, controls: {}, attachments: [], read_at_ms: null, deleted_at_ms: null });
         if (record?.id !== 'direct-' + n) throw new Error('not stored: direct-' + n);
       }`,
      channel.channel_code,
      writes,
      serial,
    );
    serial += writes;
    const perHistoryWrite = perCall(historyWrite, idle, writes);
    results.ingest[size.toLocaleString('en')] = {
      mainThreadMsPerHistoryWrite: Number(perHistoryWrite.toFixed(2)),
      historyWriteWallMs: Number((historyWrite.wallMs / writes).toFixed(2)),
      mainThreadMsPerIngest: Number(perIngest.toFixed(2)),
      mainThreadMsPerListRefresh: Number(perRefresh.toFixed(2)),
      mainThreadMsPerMarkRead: Number(perMark.toFixed(2)),
      mainThreadMsPerOneRecordPage: Number(perSmallRead.toFixed(2)),
      idleMainThreadMsPerSecond: Number(((idle.cpuMs * 1000) / idle.wallMs).toFixed(2)),
      postToAnnounced: summary(run.value),
      load: load(),
    };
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
      // A change of the channel's title template that renders the same text
      // leaves nothing an earlier search could reuse.
      const searches = checked(
        await page(
          `const runtime = window.__zorviRuntime;
           const [viewId] = args;
           const search = async () => {
             const start = performance.now();
             const found = await runtime.history.search(viewId, 'check 77');
             if (found.length !== 111) throw new Error('found ' + found.length);
             return performance.now() - start;
           };
           const settings = await runtime.settings.getChannel(viewId);
           const first = [];
           const again = [];
           for (let i = 0; i < 8; i += 1) {
             await runtime.settings.setChannel(viewId, { ...settings, titleTemplate: i % 2 ? '{{title}}' : '{{ title }}' });
             first.push(await search());
             again.push(await search(), await search());
           }
           return { first: first.slice(1), again: again.slice(2) };`,
          viewId,
        ),
      );
      // The same first search straight through the history list, with a
      // plain text (title, body, payload JSON) on a basis no search had:
      // its wall time and what it costs the page's main thread, which the
      // old road spent whole.
      const rounds = 5;
      const fresh = await cpuInPage(
        `const [code, rounds] = args;
         const times = [];
         for (let i = 0; i < rounds; i += 1) {
           const start = performance.now();
           const found = await window.__zorviHistoryList.searchChannel(code, 'check 77', {
             basis: 'bench ' + Date.now() + ' ' + i,
             of: (record) => [String(record.data?.title ?? ''), String(record.data?.body ?? ''), JSON.stringify(record.data ?? {})]
               .join('\\n').toLocaleLowerCase(),
           });
           if (found.length !== 111) throw new Error('found ' + found.length);
           times.push(performance.now() - start);
         }
         return times;`,
        channel.channel_code,
        rounds,
      );
      results.reads['search, first, the list alone'] = {
        ...summary(fresh.value),
        mainThreadMsPerSearch: Number(perCall(fresh, idle, rounds).toFixed(1)),
      };
      results.reads['search, first after a template change'] = summary(searches.first);
      results.reads['search, again'] = summary(searches.again);
      const afterLive = [];
      for (let i = 0; i < 6; i += 1) {
        await ingest(1);
        afterLive.push(
          checked(
            await page(
              `const start = performance.now();
               const found = await window.__zorviRuntime.history.search(args[0], 'check 77');
               if (found.length !== 111) throw new Error('found ' + found.length);
               return performance.now() - start;`,
              viewId,
            ),
          ),
        );
      }
      results.reads['search, after a live notification'] = summary(afterLive.slice(1));

      // Where a search's time goes: the channel's 10,000 records read straight
      // from the database, and the text work on them.
      results.searchSteps = checked(
        await page(
          `const [code] = args;
           const db = await new Promise((resolve, reject) => {
             const request = indexedDB.open('zorvime-history');
             request.onsuccess = () => resolve(request.result);
             request.onerror = () => reject(request.error);
           });
           const request = (made) => new Promise((resolve, reject) => {
             made.onsuccess = () => resolve(made.result);
             made.onerror = () => reject(made.error);
           });
           const order = () => db.transaction('notifications').objectStore('notifications').index('order');
           const live = IDBKeyRange.bound([code, 1], [code, 1, []]);
           const inBatches = async (size) => {
             const index = order();
             const all = [];
             let batch = await request(index.getAll(live, size));
             while (batch.length > 0) {
               all.push(...batch);
               if (batch.length < size) break;
               const last = batch[batch.length - 1];
               const after = IDBKeyRange.bound([last.channel, last.live, last.newestFirst, last.idDescending], [code, 1, []], true);
               batch = await request(index.getAll(after, size));
             }
             return all;
           };
           // Record keys are the channel, ":" and the id: a channel's records sit together in key order.
           const keys = IDBKeyRange.bound(code + ':', code + ';', false, true);
           const store = () => db.transaction('notifications').objectStore('notifications');
           const keysInBatches = async (size) => {
             const all = [];
             const tx = store();
             let batch = await request(tx.getAll(keys, size));
             while (batch.length > 0) {
               all.push(...batch);
               if (batch.length < size) break;
               batch = await request(tx.getAll(IDBKeyRange.bound(batch[batch.length - 1].key, code + ';', true, true), size));
             }
             return all;
           };
           const steps = {
             'order index, batches of 500': () => inBatches(500),
             'order index, batches of 2,000': () => inBatches(2000),
             'order index, one request': () => request(order().getAll(live)),
             'order index, keys only, one request': () => request(order().getAllKeys(live)),
             'records by key, one request': () => request(store().getAll(keys)),
             'records by key, batches of 2,000': () => keysInBatches(2000),
           };
           const times = {};
           let records = [];
           for (let round = 0; round < 4; round += 1) {
             for (const [name, step] of Object.entries(steps)) {
               const start = performance.now();
               const found = await step();
               if (found.length < 10000) throw new Error(name + ': ' + found.length);
               if (round > 0) (times[name] ??= []).push(performance.now() - start);
               if (name === 'order index, one request') records = found;
             }
             const start = performance.now();
             let kept = 0;
             for (const { record } of records) {
               const data = record.data ?? {};
               const text = [String(data.title ?? ''), String(data.body ?? ''), JSON.stringify(data)].join('\\n');
               if (text.toLocaleLowerCase().includes('check 77')) kept += 1;
             }
             if (kept !== 111) throw new Error('text work kept ' + kept);
             if (round > 0) (times['text work (join, lower-case, match)'] ??= []).push(performance.now() - start);
           }
           db.close();
           return times;`,
          channel.channel_code,
        ),
      );
      for (const [name, times] of Object.entries(results.searchSteps)) results.searchSteps[name] = summary(times);
    }
  }

  // The old road, in the same page: a list of `size` records in one local
  // storage value (a scratch key, so nothing of the program's reads it).
  checked(
    await page(`
      const KEY = 'bench_old_history_list';
      const compare = (a, b) => b.received_at_ms - a.received_at_ms || String(b.id).localeCompare(String(a.id));
      const merge = (records, serial) => {
        const positions = new Map(records.map((record, index) => [record.channel + ':' + record.id, index]));
        const incoming = { id: 'live-' + serial, received_at_ms: 1_700_000_000_000 + serial, channel: window.__old.code,
          data: { title: 'Deploy ' + serial, body: 'All green' }, attachments: [], read_at_ms: null, deleted_at_ms: null };
        const at = positions.get(incoming.channel + ':' + incoming.id);
        if (at === undefined) records.push(incoming); else records[at] = incoming;
        records.sort(compare);
        localStorage.setItem(KEY, JSON.stringify(records));
        return records;
      };
      window.__old = {
        KEY, compare, code: null, kept: [], serial: 0,
        setUp(size, code) {
          this.code = code;
          const list = [];
          for (let n = 0; n < size; n += 1) {
            list.push({ id: 'seed-' + n, received_at_ms: 1_600_000_000_000 + n * 1000, channel: code,
              data: { title: 'Check ' + n + ' finished', body: 'Pipeline ' + (n % 97) + ' passed in ' + (n % 600) + ' s', env: 'prod' },
              controls: { severity: 'info', level: n % 5 }, attachments: [], read_at_ms: null, deleted_at_ms: null });
          }
          list.sort(compare);
          this.kept = list;
          localStorage.setItem(KEY, JSON.stringify(list));
        },
        steady(count) {
          const times = [];
          for (let i = 0; i < count; i += 1) {
            const start = performance.now();
            this.kept = merge(this.kept.map((record) => ({ ...record })), (this.serial += 1));
            times.push(performance.now() - start);
          }
          return times;
        },
        afterAnotherWrite(count) {
          const times = [];
          for (let i = 0; i < count; i += 1) {
            const start = performance.now();
            this.kept = merge(JSON.parse(localStorage.getItem(KEY)).map((record) => ({ ...record })), (this.serial += 1));
            times.push(performance.now() - start);
          }
          return times;
        },
      };`),
  );
  const steps = 20;
  for (const size of [1000, 5000, 10000]) {
    const road = {};
    checked(await page(`window.__old.setUp(args[0], args[1]); window.__old.steady(5); window.__old.afterAnotherWrite(5);`, size, channel.channel_code));
    for (const kind of ['steady', 'afterAnotherWrite']) {
      const run = await cpuInPage(`return window.__old.${kind}(args[0]);`, steps);
      road[kind] = { ...summary(run.value), mainThreadMsPerStep: Number((run.cpuMs / steps).toFixed(2)) };
    }
    if (size === 10000) {
      const reads = checked(
        await page(`
          const { KEY, compare, code } = window.__old;
          const firstPage = [];
          const search = [];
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
          return { firstPage, search };`),
      );
      road.firstPage = summary(reads.firstPage);
      road.search = summary(reads.search);
      const rounds = 5;
      const oldSearch = await cpuInPage(
        `const { KEY, compare, code } = window.__old;
         for (let i = 0; i < args[0]; i += 1) {
           JSON.parse(localStorage.getItem(KEY)).sort(compare)
             .filter((record) => record.channel === code && record.deleted_at_ms === null)
             .filter((record) => (record.data.title + '\\n' + record.data.body + '\\n' + JSON.stringify(record.data)).toLocaleLowerCase().includes('check 77'));
         }`,
        rounds,
      );
      road.search.mainThreadMsPerSearch = Number((oldSearch.cpuMs / rounds).toFixed(1));
    }
    results.oldIngest[size.toLocaleString('en')] = road;
  }
  checked(await page(`localStorage.removeItem(window.__old.KEY); delete window.__old;`));
  results.load.end = load();
  results.webProcesses = pages.length;
  console.log(JSON.stringify(results, null, 2));
} finally {
  await driver.quit();
  webDriver.stop();
  await service.stop();
  rmSync(work, { recursive: true, force: true });
}
