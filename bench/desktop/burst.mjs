// An alert storm in the shipped program: N notifications of about 1 KB
// published to one channel as fast as a real zorvi-service takes them, with
// the main window's page measured while it takes them in.
//
//   trickle:     before the storm, 20 notifications 150 ms apart: from this
//                process posting one to the runtime's "notification" event
//                for it in the page (both read the machine's wall clock).
//   stored:      from the burst's first POST, and from the answer to its last
//                POST, to the moment the page announced the last of the N (the
//                pipeline announces a notification once its history write has
//                committed), and the channel's count once all are in.
//   reads:       while the burst runs, the page asks in turn, 250 ms apart:
//                runtime.history.page(viewId, null, 40), a count (the channel's
//                summary, runtime.channels.resolve) and a search
//                (runtime.history.search); each one's time to its answer.
//   main thread: WebKit has no 'longtask' entries (checked in the page: the
//                figure says which was used), so a timer probe: a 10 ms
//                timeout chained over and over, its lateness past the 10 ms
//                is how long the thread was kept from it. Lateness ≥ 50 ms
//                counts as a long task; p95 and max of those.
//   memory:      the page has no performance.memory in WebKit: the resident
//                size (VmRSS) of the web process (where the page runs) before
//                the burst, its peak during (sampled every 500 ms) and 5 s
//                after the last announcement.
//
// The main window shows the channel list (or, with --feed, the storm
// channel's feed); the channel's popups are on, as a user has them.
//
// Usage (the pages reach the service at 127.0.0.1:8470, so run it on a
// loopback network of its own, after `npm ci` in e2e/):
//   tests/gtk/private-network tests/gtk/desktop-session \
//     node bench/desktop/burst.mjs build/release [count] [--feed] [--timeout-s=S]
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

import { checked, goTo, runInPage, viewIdOf } from '../../e2e/lib/program.mjs';
import { SERVICE_ORIGIN, startService } from '../../e2e/lib/service.mjs';
import { openSession, startDriver, windowsByPage } from '../../e2e/lib/session.mjs';
import { residentMb, summary, webProcessOf } from '../lib/processes.mjs';

const positional = process.argv.slice(2).filter((arg) => !arg.startsWith('--'));
const build = path.resolve(positional[0] ?? 'build/release');
const count = Number(positional[1] ?? 20000);
const withFeed = process.argv.includes('--feed');
const timeoutS = Number(process.argv.find((arg) => arg.startsWith('--timeout-s='))?.split('=')[1] ?? 1200);
const PUBLISHERS = 8;
const TRICKLE = 20;
const TRICKLE_GAP_MS = 150;
process.env.ZORVI_BIN ??= path.join(build, 'bin', 'zorvi');
process.env.ZORVI_SERVICE_BIN ??= path.join(build, 'service', 'zorvi-service');
const work = mkdtempSync(path.join(tmpdir(), 'zorvi-bench-burst-'));
const profile = path.join(work, 'profile');
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The web process of the program this run started (the page runs on it).
const webProcess = () => webProcessOf(profile);

const rssMb = residentMb;

// About 1 KB of JSON per notification, as an alert with labels would be.
const alert = (n) => ({
  data: {
    title: `Burst ${n}: disk almost full`,
    body: `Volume /var on node-${n % 50} is at ${90 + (n % 10)}% (${'threshold exceeded; '.repeat(20)})`,
    labels: { alertname: 'DiskFull', severity: 'warning', instance: `node-${n % 50}:9100`, job: 'node', seq: String(n) },
  },
  controls: { severity: 'warning', level: 2 },
});

const service = await startService(work);
const webDriver = await startDriver();
const driver = await openSession(webDriver.url, profile);
const page = (script, ...args) => runInPage(driver, script, ...args);

try {
  const windows = await windowsByPage(driver);
  await driver.switchTo().window(windows['/index.html']);
  await driver.manage().setTimeouts({ script: (timeoutS + 120) * 1000 });
  await driver.wait(() => driver.executeScript('return Boolean(window.__zorviRuntime)'), 20000);
  const channel = await service.createChannel({ title: 'Storm' });
  const viewId = viewIdOf(channel.channel_code);
  checked(
    await page(
      `const runtime = window.__zorviRuntime;
       const summary = await runtime.channels.subscribe(args[0]);
       await runtime.history.backfill(summary.viewId, 'initial');
       window.__announced = new Map();
       window.__announcedCount = 0;
       window.__lastAnnouncedAt = 0;
       runtime.realtime.subscribe((event) => {
         if (event.type !== 'notification') return;
         window.__announcedCount += 1;
         window.__lastAnnouncedAt = Date.now();
         const title = String(event.notification.data.title ?? '');
         if (title.startsWith('Trickle')) window.__announced.set(title, Date.now());
       });`,
      channel.short_code,
    ),
  );
  await driver.wait(
    () => driver.executeScript('return window.__zorviRuntime.realtime.debug.snapshot().serverSubscribedChannelCount === 1'),
    20000,
  );
  if (withFeed) await goTo(driver, `/v/${viewId}`);
  const pid = webProcess();
  const load = () => readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
  const result = { count, feed: withFeed, load: { start: load() } };

  // A steady trickle first: one notification's road with nothing else going on.
  const posted = new Map();
  for (let i = 0; i < TRICKLE; i += 1) {
    const title = `Trickle ${i}`;
    const started = Date.now();
    posted.set(title, started);
    await service.publish(channel.publish_key, { title, body: 'All green' });
    await sleep(Math.max(0, started + TRICKLE_GAP_MS - Date.now()));
  }
  const announcedAt = checked(
    await page(
      `const titles = args[0];
       const deadline = Date.now() + 20000;
       while (!titles.every((title) => window.__announced.has(title))) {
         if (Date.now() > deadline) throw new Error('the trickle was not all announced');
         await new Promise((resolve) => setTimeout(resolve, 20));
       }
       return titles.map((title) => window.__announced.get(title));`,
      [...posted.keys()],
    ),
  );
  result.trickle = summary([...posted.values()].slice(3).map((at, index) => announcedAt[index + 3] - at));
  await sleep(1000);

  // The probes in the page: the timer probe and the reads, until told to stop.
  checked(
    await page(
      `const runtime = window.__zorviRuntime;
       const viewId = args[0];
       const probe = { stop: false, lateness: [], page: [], count: [], search: [], longTasks: null, heap: null };
       window.__probe = probe;
       if (globalThis.PerformanceObserver?.supportedEntryTypes?.includes('longtask')) {
         probe.longTasks = [];
         new PerformanceObserver((list) => {
           for (const entry of list.getEntries()) probe.longTasks.push(entry.duration);
         }).observe({ entryTypes: ['longtask'] });
       }
       if (performance.memory) probe.heap = { before: performance.memory.usedJSHeapSize };
       const tick = () => {
         if (probe.stop) return;
         const due = performance.now() + 10;
         setTimeout(() => {
           probe.lateness.push(performance.now() - due);
           tick();
         }, 10);
       };
       tick();
       const timed = async (into, call) => {
         const at = Date.now();
         const start = performance.now();
         await call();
         into.push([at, performance.now() - start]);
       };
       (async () => {
         for (let round = 0; !probe.stop; round += 1) {
           await timed(probe.page, () => runtime.history.page(viewId, null, 40));
           await timed(probe.count, () => runtime.channels.resolve(viewId));
           if (round % 4 === 3) await timed(probe.search, () => runtime.history.search(viewId, 'node-7:'));
           await new Promise((resolve) => setTimeout(resolve, 250));
         }
       })();`,
      viewId,
    ),
  );

  const rssBefore = rssMb(pid);
  let rssPeak = rssBefore;
  const sampler = setInterval(() => {
    rssPeak = Math.max(rssPeak, rssMb(pid));
  }, 500);

  // The burst: PUBLISHERS posts in flight at any time.
  const burstStart = Date.now();
  let next = 0;
  let lastAnswered = 0;
  const url = `${SERVICE_ORIGIN}/${channel.publish_key}`;
  await Promise.all(
    Array.from({ length: PUBLISHERS }, async () => {
      while (next < count) {
        const n = next;
        next += 1;
        const response = await fetch(url, {
          method: 'POST',
          headers: { 'content-type': 'application/json' },
          body: JSON.stringify(alert(n)),
        });
        if (!response.ok) throw new Error(`publish ${n}: ${response.status} ${await response.text()}`);
        await response.arrayBuffer();
        lastAnswered = Date.now();
      }
    }),
  );
  result.publishS = Number(((lastAnswered - burstStart) / 1000).toFixed(1));
  result.publishPerS = Math.round(count / ((lastAnswered - burstStart) / 1000));

  // Until the page has announced all of them (the trickle's ones included).
  const expected = TRICKLE + count;
  const deadline = Date.now() + timeoutS * 1000;
  let announced = 0;
  for (;;) {
    announced = await driver.executeScript('return window.__announcedCount');
    if (announced >= expected || Date.now() > deadline) break;
    await sleep(250);
  }
  const lastAt = await driver.executeScript('return window.__lastAnnouncedAt');
  result.announced = announced - TRICKLE;
  result.storedAfterStartS = Number(((lastAt - burstStart) / 1000).toFixed(1));
  result.storedAfterLastPublishS = Number(((lastAt - lastAnswered) / 1000).toFixed(1));
  await sleep(5000);
  clearInterval(sampler);
  const probe = checked(
    await page(
      `const probe = window.__probe;
       probe.stop = true;
       if (probe.heap) probe.heap.after = performance.memory.usedJSHeapSize;
       const summary = await window.__zorviRuntime.channels.resolve(args[0]);
       return { ...probe, kept: summary.notificationCount };`,
      viewId,
    ),
  );
  // Reads during the burst: asked after its start and before the last announcement.
  const during = (pairs) => pairs.filter(([at]) => at >= burstStart && at <= lastAt).map(([, ms]) => ms);
  result.kept = probe.kept - TRICKLE;
  result.reads = { page: summary(during(probe.page)), count: summary(during(probe.count)), search: summary(during(probe.search)) };
  const long = probe.longTasks ?? probe.lateness.filter((ms) => ms >= 50);
  result.mainThread = {
    measuredWith: probe.longTasks ? 'longtask entries' : 'timer probe lateness',
    probes: probe.lateness.length,
    longTasks: summary(long),
    lateness: summary(probe.lateness),
  };
  result.memory = {
    measuredWith: probe.heap ? 'performance.memory' : 'web process VmRSS (MB)',
    ...(probe.heap ?? {}),
    rssBeforeMb: Math.round(rssBefore),
    rssPeakMb: Math.round(rssPeak),
    rssAfterMb: Math.round(rssMb(pid)),
  };
  result.load.end = load();
  console.log(JSON.stringify(result, null, 2));
} finally {
  await driver.quit().catch(() => undefined);
  webDriver.stop();
  await service.stop();
  rmSync(work, { recursive: true, force: true });
}
