// The list of every channel's notifications in the shipped program, over a
// large history: 20 channels of 5,000 notifications each (100,000), put in
// through the runtime's catch-up as the service would send them.
//
//   first page:  the page reloaded (a fresh window: no list kept), the channel
//                list on screen, then the route to "All notifications": from
//                the navigation to the second animation frame after its first
//                cards are in the document, i.e. painted; once the window has
//                settled (3 s after its live connection is up, its start-up
//                catch-up of every channel done), and at once. Also the runtime's
//                `history.inbox(null, 40)` alone, and with the "unread" and
//                "critical" filters.
//   search:      `runtime.history.searchAll(query)` over the 20 channels (the
//                matching of a channel's search: rendered title and body and
//                the payload's JSON, lower-cased): the first one after the
//                page's reload (every channel read from the database), then
//                rounds of several queries, each the time to its answer.
//   memory:      the web process's resident size (VmRSS) after the history
//                went in, and after the searches.
//
// Usage (the pages reach the service at 127.0.0.1:8470, so run it on a
// loopback network of its own, after `npm ci` in e2e/):
//   tests/gtk/private-network tests/gtk/desktop-session \
//     node bench/desktop/inbox.mjs build/release [per-channel] [rounds]
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

import { checked, goTo, runInPage } from '../../e2e/lib/program.mjs';
import { startService } from '../../e2e/lib/service.mjs';
import { openSession, startDriver, windowsByPage } from '../../e2e/lib/session.mjs';
import { residentMb, summary, webProcessOf } from '../lib/processes.mjs';

const build = path.resolve(process.argv[2] ?? 'build/release');
const perChannel = Number(process.argv[3] ?? 5000);
const rounds = Number(process.argv[4] ?? 5);
const CHANNELS = 20;
const BATCH = 1000;
const RELOADS = 5;
const SETTLE_MS = 3000;
const QUERIES = ['check 77', 'host-13', 'disk', 'no such words', 'backup finished', 'node-4:'];
process.env.ZORVI_BIN ??= path.join(build, 'bin', 'zorvi');
process.env.ZORVI_SERVICE_BIN ??= path.join(build, 'service', 'zorvi-service');
const work = mkdtempSync(path.join(tmpdir(), 'zorvi-bench-inbox-'));
const profile = path.join(work, 'profile');

const rssMb = () => Math.round(residentMb(webProcessOf(profile)));
const load = () => readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');

const service = await startService(work);
const webDriver = await startDriver();
const driver = await openSession(webDriver.url, profile);
const page = async (script, ...args) => checked(await runInPage(driver, script, ...args));
const runtimeReady = () => driver.wait(() => driver.executeScript('return Boolean(window.__zorviRuntime)'), 30000);

try {
  const windows = await windowsByPage(driver);
  await driver.switchTo().window(windows['/index.html']);
  await driver.manage().setTimeouts({ script: 1_800_000 });
  await driver.manage().window().setRect({ width: 1100, height: 760 });
  await runtimeReady();
  const result = { load: { start: load() }, channels: CHANNELS, perChannel };

  // Subscribed one by one, each with its own catch-up done before the history goes in.
  const started = Date.now();
  for (let c = 0; c < CHANNELS; c += 1) {
    const channel = await service.createChannel({ title: `Channel ${c + 1}` });
    await page(
      `const runtime = window.__zorviRuntime;
       const summary = await runtime.channels.subscribe(args[0]);
       await runtime.history.backfill(summary.viewId, 'initial');
       const [c, total, batch] = [args[1], args[2], args[3]];
       for (let end = total; end > 0; end -= batch) {
         const items = [];
         for (let n = end - 1; n >= Math.max(0, end - batch); n -= 1) {
           const seq = n * ${CHANNELS} + c;
           items.push({
             notification_id: 'c' + c + '-' + n,
             // The channels interleave in time: the list mixes them all.
             created_at_ms: 1_700_000_000_000 + seq * 1000,
             data: {
               title: 'Check ' + seq + ' on host-' + (seq % 40),
               body: (seq % 7 === 0 ? 'Backup finished' : 'Disk usage at ' + (seq % 100) + '%') + ' on node-' + (seq % 9) + ':9100',
               job: 'node'
             },
             controls: { severity: seq % 10 === 0 ? 'critical' : seq % 3 === 0 ? 'warning' : 'info' }
           });
         }
         await runtime.history.backfill(summary.viewId, 'manual',
           { items, matched_known_id: true, returnedCount: items.length, hasMore: false });
       }`,
      channel.short_code,
      c,
      perChannel,
      BATCH,
    );
  }
  result.fillSeconds = Math.round((Date.now() - started) / 1000);
  result.stored = (await page('return (await window.__zorviRuntime.channels.list()).reduce((n, c) => n + c.notificationCount, 0);'));
  result.rssAfterFillMb = rssMb();

  // The first page, painted, in a fresh window each time: once the window has
  // settled (its start-up catch-up of every channel done), and while it starts.
  const paint = () =>
    page(
      `const start = performance.now();
       window.__zorvime_goto('/inbox');
       await new Promise((resolve) => {
         const seen = () => document.querySelector('main [data-card]');
         if (seen()) return resolve();
         const observer = new MutationObserver(() => { if (seen()) { observer.disconnect(); resolve(); } });
         observer.observe(document.body, { childList: true, subtree: true });
       });
       await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
       return performance.now() - start;`,
    );
  const fresh = async () => {
    await goTo(driver, '/');
    await driver.navigate().refresh();
    await runtimeReady();
    await driver.wait(
      () => driver.executeScript('return document.querySelectorAll("aside [data-view-id]").length === arguments[0]', CHANNELS),
      30000,
    );
  };
  const settled = [];
  const starting = [];
  for (let i = 0; i < RELOADS; i += 1) {
    await fresh();
    await driver.wait(
      () => driver.executeScript('return window.__zorviRuntime.realtime.debug.snapshot().serverSubscribedChannelCount === arguments[0]', CHANNELS),
      30000,
    );
    await new Promise((resolve) => setTimeout(resolve, SETTLE_MS));
    settled.push(await paint());
    await fresh();
    starting.push(await paint());
  }
  result.firstPagePainted = summary(settled);
  result.firstPagePaintedWhileStarting = summary(starting);

  const timed = (body) =>
    page(
      `const runtime = window.__zorviRuntime;
       const times = [];
       for (let i = 0; i < args[0]; i += 1) {
         const start = performance.now();
         await (${body})(runtime);
         times.push(performance.now() - start);
       }
       return times;`,
      10,
    );
  result.inboxPage = summary(await timed('(runtime) => runtime.history.inbox(null, 40)'));
  result.inboxPageUnread = summary(await timed('(runtime) => runtime.history.inbox(null, 40, { unread: true })'));
  result.inboxPageCritical = summary(await timed("(runtime) => runtime.history.inbox(null, 40, { severities: ['critical'] })"));

  // Searches: the first after a reload reads every channel; then rounds of the queries.
  await driver.navigate().refresh();
  await runtimeReady();
  const first = await page(
    `const start = performance.now();
     const found = await window.__zorviRuntime.history.searchAll(args[0]);
     return [performance.now() - start, found.length];`,
    QUERIES[0],
  );
  result.firstSearch = { ms: Math.round(first[0]), matches: first[1] };
  const searches = [];
  const matches = {};
  for (let round = 0; round < rounds; round += 1) {
    for (const query of QUERIES) {
      const [ms, count] = await page(
        `const start = performance.now();
         const found = await window.__zorviRuntime.history.searchAll(args[0]);
         return [performance.now() - start, found.length];`,
        query,
      );
      searches.push(ms);
      matches[query] = count;
    }
  }
  result.search = summary(searches);
  result.matches = matches;
  result.rssAfterSearchesMb = rssMb();
  result.load.end = load();
  console.log(JSON.stringify(result, null, 2));
} finally {
  await driver.quit().catch(() => undefined);
  webDriver.stop();
  await service.stop();
  rmSync(work, { recursive: true, force: true });
}
