// Opening a channel of 10,000 stored notifications and searching it, in the
// shipped program as a person meets it: the row clicked in the channel list,
// the query typed into the feed's search field.
//
//   open:   from the click on the channel's row (a capturing listener in the
//           main window's page stamps performance.now()) until two animation
//           frames after the feed's first card entered the document, that is
//           once the frame holding it has been drawn. Each open starts from
//           the channel list with no channel shown. The first open after the
//           program's start also loads the feed's code; it is given apart.
//   typed:  from the input event of the query's last keystroke until two
//           frames after the newest match leads the list of search results.
//           This includes the feed's 150 ms pause after typing.
//   submitted: the same query ended with Enter, which searches at once, from
//           the Enter key's keydown.
//   history.search alone: the same query straight to the runtime's history
//           in the same page, without the feed: the history's share.
//
// The records go in through the runtime's catch-up, older than the
// subscription, so they count as read and opening marks nothing.
//
// Usage (the pages reach the service at 127.0.0.1:8470, so run it on a
// loopback network of its own, after `npm ci` in e2e/):
//   tests/gtk/private-network tests/gtk/desktop-session \
//     node bench/client/feed.mjs build/release [samples]
import { mkdtempSync, rmSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import path from 'node:path';

import { waitRole } from '../../e2e/lib/a11y.mjs';
import { checked, runInPage } from '../../e2e/lib/program.mjs';
import { startService } from '../../e2e/lib/service.mjs';
import { openSession, startDriver, windowsByPage } from '../../e2e/lib/session.mjs';

const build = path.resolve(process.argv[2] ?? 'build/release');
const samples = Number(process.argv[3] ?? 15);
const warmUp = 3;
process.env.ZORVI_BIN = path.join(build, 'bin', 'zorvi');
process.env.ZORVI_SERVICE_BIN ??= path.join(build, 'service', 'zorvi-service');

const STORED = 10000;
const TITLE = 'Bench feed';
const QUERY = 'check 77';
// "Check 77", "Check 770" … "Check 7799" match; the newest is 7799.
const NEWEST_MATCH = 'Check 7799 finished';
const NEWEST = `Check ${STORED - 1} finished`;
const WAIT_MS = 60000;
// WebDriver's code for the Enter key.
const ENTER = '\uE007';
const work = mkdtempSync(path.join(tmpdir(), 'zorvi-bench-feed-'));

const load = () =>
  loadavg()
    .map((value) => value.toFixed(2))
    .join(' ');

function summary(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const at = (p) => sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
  const ms = (value) => Math.round(value);
  return { n: sorted.length, p50: ms(at(50)), p95: ms(at(95)), min: ms(sorted[0]), max: ms(sorted.at(-1)) };
}

// The page states waited for.
const STATES = {
  // The channel's feed shows a card.
  card: `document.querySelector('main article.card') !== null`,
  // The newest match leads the list of search results.
  results: `document.querySelector('main ol.feed-cards')?.getAttribute('aria-label') === 'Search results' &&
    document.querySelector('main ol.feed-cards article.card h3')?.textContent.trim() === ${JSON.stringify(NEWEST_MATCH)}`,
  // The whole feed again, newest first.
  feed: `document.querySelector('main ol.feed-cards')?.getAttribute('aria-label') === 'Notifications' &&
    document.querySelector('main ol.feed-cards article.card h3')?.textContent.trim() === ${JSON.stringify(NEWEST)}`,
};
const holds = (state) => driver.executeScript(`return ${STATES[state]};`);

// In the page: window.__painted becomes performance.now() two frames after
// the state first holds.
const watch = (state) =>
  driver.executeScript(`
    window.__painted = null;
    const observer = new MutationObserver(() => {
      if (!(${STATES[state]})) return;
      observer.disconnect();
      requestAnimationFrame(() => requestAnimationFrame(() => (window.__painted = performance.now())));
    });
    observer.observe(document.body, { childList: true, subtree: true, characterData: true, attributes: true });`);

const service = await startService(work);
const webDriver = await startDriver();
const driver = await openSession(webDriver.url, path.join(work, 'profile'));
const page = (script, ...args) => runInPage(driver, script, ...args);
const painted = () =>
  driver.wait(() => driver.executeScript('return window.__painted'), WAIT_MS, 'the frame painted');

try {
  const loadBefore = load();
  const windows = await windowsByPage(driver);
  await driver.switchTo().window(windows['/index.html']);
  await driver.manage().window().setRect({ width: 1100, height: 760 });
  await driver.manage().setTimeouts({ script: 600000 });
  await driver.wait(() => driver.executeScript('return Boolean(window.__zorviRuntime)'), WAIT_MS);
  const channel = await service.createChannel({ title: TITLE });
  const viewId = checked(
    await page(
      // The subscription's own catch-up first: a batch given while it runs would join it and be dropped.
      `const summary = await window.__zorviRuntime.channels.subscribe(args[0]);
       await window.__zorviRuntime.history.backfill(summary.viewId, 'initial');
       return summary.viewId;`,
      channel.short_code,
    ),
  );
  const added = checked(
    await page(
      `const [viewId, total] = args;
       let added = 0;
       for (let end = total; end > 0; end -= 5000) {
         const items = [];
         for (let n = end - 1; n >= Math.max(0, end - 5000); n -= 1) {
           items.push({ notification_id: 'seed-' + n, created_at_ms: 1_600_000_000_000 + n * 1000,
             data: { title: 'Check ' + n + ' finished', body: 'Pipeline ' + (n % 97) + ' passed in ' + (n % 600) + ' s', env: 'prod' },
             controls: { severity: n % 50 === 0 ? 'warning' : 'info', level: n % 5 } });
         }
         added += await window.__zorviRuntime.history.backfill(viewId, 'manual',
           { items, matched_known_id: true, returnedCount: items.length, hasMore: false });
       }
       return added;`,
      viewId,
      STORED,
    ),
  );
  if (added !== STORED) throw new Error(`stored ${added} of ${STORED}`);
  await driver.executeScript(`
    document.addEventListener('click', () => (window.__clicked = performance.now()), true);
    document.addEventListener('input', () => (window.__typed = performance.now()), true);
    document.addEventListener('keydown', (event) => {
      if (event.key === 'Enter') window.__submitted = performance.now();
    }, true);`);

  const open = [];
  let coldOpen = null;
  for (let i = 0; i < warmUp + samples; i += 1) {
    await driver.executeScript('window.__zorvime_goto("/")');
    await driver.wait(async () => !(await holds('card')), WAIT_MS, 'no channel shown');
    const row = await waitRole(driver, 'link', TITLE, { exact: false, timeout: WAIT_MS });
    await watch('card');
    await row.click();
    const ms = (await painted()) - (await driver.executeScript('return window.__clicked'));
    if (i === 0) coldOpen = ms;
    if (i >= warmUp) open.push(ms);
  }

  const field = await waitRole(driver, 'textbox', 'Search notifications', { timeout: WAIT_MS });
  const clear = async () => {
    await (await waitRole(driver, 'button', 'Clear search', { timeout: WAIT_MS })).click();
    await driver.wait(() => holds('feed'), WAIT_MS, 'the whole feed again');
  };
  const typed = [];
  const submitted = [];
  for (let i = 0; i < 2 + samples; i += 1) {
    await watch('results');
    await field.sendKeys(QUERY);
    const typedMs = (await painted()) - (await driver.executeScript('return window.__typed'));
    await clear();
    await watch('results');
    await field.sendKeys(QUERY, ENTER);
    const submittedMs = (await painted()) - (await driver.executeScript('return window.__submitted'));
    await clear();
    if (i >= 2) {
      typed.push(typedMs);
      submitted.push(submittedMs);
    }
  }

  // The history's own share of a search, without the page: the same query
  // straight to the runtime, in the same page.
  const searchAlone = checked(
    await page(
      `const times = [];
       for (let i = 0; i < 1 + args[2]; i += 1) {
         const start = performance.now();
         const found = await window.__zorviRuntime.history.search(args[0], args[1]);
         if (found.length === 0) throw new Error('nothing found');
         times.push(performance.now() - start);
       }
       return times.slice(1);`,
      viewId,
      QUERY,
      Math.min(samples, 8),
    ),
  );

  console.log(
    JSON.stringify(
      {
        stored: STORED,
        load: { before: loadBefore, after: load() },
        'open, first after start': Math.round(coldOpen),
        open: summary(open),
        'search typed': summary(typed),
        'search submitted': summary(submitted),
        'history.search alone': summary(searchAlone),
      },
      null,
      2,
    ),
  );
} finally {
  await driver.quit();
  webDriver.stop();
  await service.stop();
  rmSync(work, { recursive: true, force: true });
}
