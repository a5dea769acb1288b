// A long history in the shipped program: 20,000 notifications with 1 KB
// bodies (far past what local storage could hold) go in through the runtime's
// catch-up, a live one published to a real zorvi-service is still stored and
// shown, the channel's feed pages through all of them, and a restart of the
// program on the same data keeps them.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { viewIdOf } from '../lib/program.mjs';
import { startService } from '../lib/service.mjs';
import { openSession, startDriver, windowsByPage } from '../lib/session.mjs';

const MAIN = '/index.html';
const POPUP = '/notification-popup';
const WAIT_MS = 10000;
const STORED = 20000;
const BATCH = 2000;
const BODY = 'x'.repeat(1024);

describe('a history of 20,000 notifications', () => {
  let service;
  let webDriver;
  let dir;
  let driver;
  let channel;
  let viewId;

  async function mainWindow() {
    const windows = await windowsByPage(driver);
    await driver.switchTo().window(windows[MAIN]);
    await driver.wait(() => driver.executeScript('return Boolean(window.__zorviRuntime)'), WAIT_MS);
    return windows;
  }

  // Every page of the channel's feed, as the feed asks for them: ids in order.
  async function feedIds() {
    await mainWindow();
    return driver.executeAsyncScript(
      `const [viewId, done] = arguments;
       (async () => {
         const ids = [];
         let cursor = null;
         do {
           const page = await window.__zorviRuntime.history.page(viewId, cursor, 200);
           ids.push(...page.items.map((item) => item.id));
           cursor = page.nextCursor;
         } while (cursor !== null);
         return ids;
       })().then(done, (error) => done({ error: String(error) }));`,
      viewId,
    );
  }

  const start = async () => {
    driver = await openSession(webDriver.url, path.join(dir, 'profile'));
    await driver.manage().setTimeouts({ script: 240000 });
  };

  before(async () => {
    dir = mkdtempSync(path.join(tmpdir(), 'zorvi-e2e-history-'));
    service = await startService(dir);
    channel = await service.createChannel({ title: 'Monitoring' });
    viewId = viewIdOf(channel.channel_code);
    webDriver = await startDriver();
    await start();
  });

  after(async () => {
    await driver?.quit();
    webDriver?.stop();
    await service?.stop();
    rmSync(dir, { recursive: true, force: true });
  });

  test('20,000 stored, the next live one stored and shown, all paged, all kept across a restart', async () => {
    await mainWindow();
    await driver.executeAsyncScript(
      `const [code, done] = arguments;
       // The subscription's own catch-up first: a batch given while it runs would join it and be dropped.
       window.__zorviRuntime.channels
         .subscribe(code)
         .then((summary) => window.__zorviRuntime.history.backfill(summary.viewId, 'initial'))
         .then(() => done(null), (error) => done(String(error)));`,
      channel.short_code,
    );

    // Catch-up batches as the service would send them, newest first.
    const injected = await driver.executeAsyncScript(
      `const [viewId, total, batch, body, done] = arguments;
       (async () => {
         let added = 0;
         for (let end = total; end > 0; end -= batch) {
           const items = [];
           for (let n = end - 1; n >= end - batch; n -= 1) {
             items.push({ notification_id: 'old-' + String(n).padStart(5, '0'), created_at_ms: 1_600_000_000_000 + n,
                          data: { title: 'Check ' + n, body } });
           }
           added += await window.__zorviRuntime.history.backfill(viewId, 'manual',
             { items, matched_known_id: true, returnedCount: items.length, hasMore: false });
         }
         return added;
       })().then(done, (error) => done('failed: ' + error));`,
      viewId,
      STORED,
      BATCH,
      BODY,
    );
    assert.equal(injected, STORED);

    // The popup page records what it is sent from now on.
    const windows = await windowsByPage(driver);
    await driver.switchTo().window(windows[POPUP]);
    await driver.wait(() => driver.executeScript('return Boolean(window.__zorvi)'), WAIT_MS);
    await driver.executeScript(`
      window.__popupsSent = [];
      return window.__zorvi.listen('zorvime:windows-popup', ({ payload }) => window.__popupsSent.push(payload.title));`);

    await service.publish(channel.publish_key, { title: 'Live after 20,000', body: BODY });
    await driver.wait(
      () => driver.executeScript(`return window.__popupsSent.includes('Live after 20,000')`),
      WAIT_MS,
      'the live notification shown as a popup',
    );

    let started = Date.now();
    const ids = await feedIds();
    console.log(`paged ${ids.length} in ${Date.now() - started} ms`);
    assert.equal(ids.length, STORED + 1);
    const expected = Array.from({ length: STORED }, (_, i) => `old-${String(STORED - 1 - i).padStart(5, '0')}`);
    assert.deepEqual(ids.slice(1), expected);
    const [live] = ids;

    await driver.quit();
    await start();
    started = Date.now();
    assert.deepEqual(await feedIds(), [live, ...expected]);
    console.log(`after the restart, paged again in ${Date.now() - started} ms`);
  });
});
