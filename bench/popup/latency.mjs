// Publish → popup on screen: the time from a publisher's POST to the
// zorvi-service until the popup page in the real popup window has painted the
// card, beside a bare WebSocket echo (ping → pong) between the main window's
// page and the same service: what the road adds on top of one round trip.
//
//   publish → painted: Date.now() in this process before the POST; the popup
//       page stamps Date.now() two animation frames after the card entered
//       its document (the frame with the card has been painted). Both clocks
//       are the machine's wall clock.
//   publish answered:  the POST alone, until the service's answer.
//   echo:              in the main window's page, send {"type":"ping"} on a
//       WebSocket to the service's /ws and wait for its pong; each sample is
//       the mean of 20 consecutive round trips (the page's clock has 1 ms steps).
//
// Each popup is dismissed (its × button) and gone from the screen before the
// next publish, so every figure is a popup onto an empty screen.
//
// Usage (the pages reach the service at 127.0.0.1:8470, so run it on a
// loopback network of its own, after `npm ci` in e2e/):
//   tests/gtk/private-network tests/gtk/desktop-session \
//     node bench/popup/latency.mjs build/release [count]
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

import { geometry, windowId } from '../../e2e/lib/desktop.mjs';
import { SERVICE_ORIGIN, startService } from '../../e2e/lib/service.mjs';
import { openSession, startDriver, windowsByPage } from '../../e2e/lib/session.mjs';

const build = path.resolve(process.argv[2] ?? 'build/release');
const count = Number(process.argv[3] ?? 50);
const warmUp = 5;
process.env.ZORVI_BIN ??= path.join(build, 'bin', 'zorvi');
process.env.ZORVI_SERVICE_BIN ??= path.join(build, 'service', 'zorvi-service');

const WAIT_MS = 10000;
const ECHO_RUN = 20;
const work = mkdtempSync(path.join(tmpdir(), 'zorvi-bench-popup-'));
// The program (started by the driver, which passes its environment on)
// appends its timeline marks here: the road's stages for every popup.
const timelineFile = path.join(work, 'timeline.txt');
process.env.ZORVI_TIMELINE = timelineFile;

// The stages of one popup, in the order they happen.
const ROAD = [
  'main notify received',
  'main popup requested',
  'host popup show received',
  'host do-not-disturb answered',
  'host popup shown',
  'notification-popup popup event received',
  'notification-popup window mapped',
  'notification-popup card painted',
];

function summary(samples) {
  const sorted = [...samples].sort((a, b) => a - b);
  const rank = (p) => sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
  const mean = sorted.reduce((sum, value) => sum + value, 0) / sorted.length;
  return { n: sorted.length, p50: rank(50), p95: rank(95), min: sorted[0], max: sorted.at(-1), mean };
}

const service = await startService(work);
const webDriver = await startDriver();
const driver = await openSession(webDriver.url, path.join(work, 'profile'));
try {
  const windows = await windowsByPage(driver);
  const inWindow = (page) => driver.switchTo().window(windows[page]);
  const popupMapped = () => {
    const id = windowId('Zorvi notification');
    return id !== null && geometry(id).mapped;
  };

  const channel = await service.createChannel({ title: 'Bench', icon: 'bolt', accent: 'violet' });
  await inWindow('/index.html');
  await driver.wait(() => driver.executeScript('return Boolean(window.__zorviRuntime)'), WAIT_MS);
  // A bare 32-character code reads as a publish key; the short code names the channel.
  await driver.executeScript('return window.__zorviRuntime.channels.subscribe(arguments[0])', channel.short_code);
  await driver.wait(
    () => driver.executeScript('return window.__zorviRuntime.realtime.debug.snapshot().serverSubscribedChannelCount === 1'),
    WAIT_MS,
    'the service confirming the subscription',
  );

  await inWindow('/notification-popup');
  await driver.executeScript(`
    window.__painted = new Map();
    new MutationObserver((records) => {
      for (const record of records) {
        for (const node of record.addedNodes) {
          const card = node instanceof Element ? (node.matches('.card') ? node : node.querySelector('.card')) : null;
          if (!card) continue;
          const title = card.querySelector('.title')?.textContent ?? '';
          requestAnimationFrame(() => requestAnimationFrame(() => window.__painted.set(title, Date.now())));
        }
      }
    }).observe(document.body, { childList: true, subtree: true });`);

  const painted = [];
  const answered = [];
  const sent = [];
  for (let i = 0; i < warmUp + count; i++) {
    const title = `bench ${i}`;
    const sentAt = Date.now();
    await service.publish(channel.publish_key, { title, body: 'publish to popup latency' });
    const answeredAt = Date.now();
    const paintedAt = await driver.wait(
      () => driver.executeScript('return window.__painted.get(arguments[0]) ?? null', title),
      WAIT_MS,
      `the popup of "${title}" painted`,
    );
    sent.push(sentAt);
    if (i >= warmUp) {
      painted.push(paintedAt - sentAt);
      answered.push(answeredAt - sentAt);
    }
    await driver.executeScript("document.querySelector('.card .dismiss').click()");
    await driver.wait(() => !popupMapped(), WAIT_MS, 'the popup window hidden');
  }

  // The page's clock ticks in whole milliseconds, far coarser than one
  // echo: each sample is the mean of a run of consecutive round trips.
  await inWindow('/index.html');
  const echo = await driver.executeScript(
    `const [url, samples, run] = arguments;
     return new Promise((resolve, reject) => {
       const socket = new WebSocket(url);
       const means = [];
       let trips = 0;
       let runStart = 0;
       const ping = () => socket.send('{"type":"ping"}');
       socket.onerror = () => reject(new Error('WebSocket failed'));
       socket.onmessage = ({ data }) => {
         const type = JSON.parse(data).type;
         if (type === 'hello') {
           runStart = performance.now();
           return ping();
         }
         if (type !== 'pong') return;
         if (++trips % run === 0) {
           const now = performance.now();
           means.push((now - runStart) / run);
           runStart = now;
           if (means.length === samples) {
             socket.close();
             return resolve(means);
           }
         }
         ping();
       };
     });`,
    `${SERVICE_ORIGIN.replace('http', 'ws')}/ws`,
    warmUp + count,
    ECHO_RUN,
  );

  const rows = [
    ['publish → popup painted', summary(painted)],
    ['publish answered (HTTP)', summary(answered)],
    [`WebSocket echo (page ↔ service, mean of ${ECHO_RUN})`, summary(echo.slice(warmUp))],
  ];
  console.log('| measure | n | p50 ms | p95 ms | min ms | max ms | mean ms |');
  console.log('|---|---:|---:|---:|---:|---:|---:|');
  for (const [name, s] of rows) {
    const f = (value) => value.toFixed(name.startsWith('WebSocket') ? 2 : 0);
    console.log(`| ${name} | ${s.n} | ${f(s.p50)} | ${f(s.p95)} | ${f(s.min)} | ${f(s.max)} | ${f(s.mean)} |`);
  }

  // The road in stages: the n-th mark of each stage belongs to the n-th
  // notification (each popup is gone before the next publish).
  const stages = new Map();
  for (const line of readFileSync(timelineFile, 'utf8').split('\n')) {
    const match = /^zorvi-timeline (\S+) (\S+) (.+)$/.exec(line);
    if (!match) continue;
    const key = `${match[2]} ${match[3]}`;
    if (!ROAD.includes(key)) continue;
    if (!stages.has(key)) stages.set(key, []);
    stages.get(key).push(Number(match[1]));
  }
  console.log('\n| stage (ms after the POST was sent) | p50 | p95 |');
  console.log('|---|---:|---:|');
  for (const key of ROAD) {
    const marks = stages.get(key) ?? [];
    if (marks.length !== sent.length) {
      console.log(`| ${key} | (${marks.length} marks for ${sent.length} notifications) | |`);
      continue;
    }
    const s = summary(marks.map((at, i) => at - sent[i]).slice(warmUp));
    console.log(`| ${key} | ${s.p50.toFixed(1)} | ${s.p95.toFixed(1)} |`);
  }
} finally {
  await driver.quit();
  webDriver.stop();
  await service.stop();
  rmSync(work, { recursive: true, force: true });
}
