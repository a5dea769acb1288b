// An alert storm in the shipped program: 2,000 notifications of about 1 KB
// published to one channel as fast as a real zorvi-service takes them, with
// the channel's feed on screen. Every one is kept; a page of the history
// asked for in the middle of the storm is answered while the storm is still
// being stored; the feed ends with the newest card on top and one page of
// cards. (bench/desktop/burst.mjs runs the same with 20,000 and times it.)
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { allByRole, accessibleText } from '../lib/a11y.mjs';
import { checked, goTo, MAIN, runInPage, viewIdOf, WAIT_MS } from '../lib/program.mjs';
import { SERVICE_ORIGIN, startService } from '../lib/service.mjs';
import { openSession, startDriver, windowsByPage } from '../lib/session.mjs';

const COUNT = 2000;
const PUBLISHERS = 8;

describe('a storm of 2,000 notifications', () => {
  let service;
  let webDriver;
  let dir;
  let driver;

  before(async () => {
    dir = mkdtempSync(path.join(tmpdir(), 'zorvi-e2e-burst-'));
    service = await startService(dir);
    webDriver = await startDriver();
    driver = await openSession(webDriver.url, path.join(dir, 'profile'));
    await driver.manage().setTimeouts({ script: 300000 });
  });

  after(async () => {
    await driver?.quit();
    webDriver?.stop();
    await service?.stop();
    rmSync(dir, { recursive: true, force: true });
  });

  test('all kept, a read answered while the storm is stored, the feed showing the newest', async () => {
    const windows = await windowsByPage(driver);
    await driver.switchTo().window(windows[MAIN]);
    await driver.wait(() => driver.executeScript('return Boolean(window.__zorviRuntime)'), WAIT_MS);
    const channel = await service.createChannel({ title: 'Storm' });
    const viewId = viewIdOf(channel.channel_code);
    checked(
      await runInPage(
        driver,
        `const runtime = window.__zorviRuntime;
         await runtime.channels.subscribe(args[0]);
         await runtime.history.backfill(args[1], 'initial');
         window.__storm = { announced: 0, lastAnnouncedAt: 0 };
         runtime.realtime.subscribe((event) => {
           if (event.type !== 'notification') return;
           window.__storm.announced += 1;
           window.__storm.lastAnnouncedAt = Date.now();
         });`,
        channel.short_code,
        viewId,
      ),
    );
    await driver.wait(
      () => driver.executeScript('return window.__zorviRuntime.realtime.debug.snapshot().serverSubscribedChannelCount === 1'),
      WAIT_MS,
    );
    await goTo(driver, `/v/${viewId}`);

    let next = 0;
    let readAsked = null;
    const publisher = async () => {
      while (next < COUNT) {
        const n = next;
        next += 1;
        const response = await fetch(`${SERVICE_ORIGIN}/${channel.publish_key}`, {
          method: 'POST',
          headers: { 'content-type': 'application/json' },
          body: JSON.stringify({
            data: { title: `Storm ${n}`, body: `node-${n % 40} ${'disk almost full; '.repeat(50)}` },
            controls: { severity: 'warning', level: 2 },
          }),
        });
        assert.equal(response.status, 200, await response.text());
        // Halfway, the page asks for the channel's first page, as a person opening it would.
        if (n === COUNT / 2) {
          readAsked = runInPage(
            driver,
            `const asked = Date.now();
             const page = await window.__zorviRuntime.history.page(args[0], null, 40);
             return { asked, answered: Date.now(), items: page.items.length };`,
            viewId,
          );
        }
      }
    };
    await Promise.all(Array.from({ length: PUBLISHERS }, publisher));
    const read = checked(await readAsked);

    await driver.wait(
      () => driver.executeScript('return window.__storm.announced === arguments[0]', COUNT),
      180000,
      'every notification of the storm announced',
    );
    const storm = await driver.executeScript('return window.__storm');
    assert.ok(
      read.answered < storm.lastAnnouncedAt,
      `the read (asked ${read.asked}, answered ${read.answered}) waited for the storm (stored at ${storm.lastAnnouncedAt})`,
    );
    assert.ok(read.items > 0 && read.items <= 40);

    const summary = checked(await runInPage(driver, 'return window.__zorviRuntime.channels.resolve(args[0]);', viewId));
    assert.equal(summary.notificationCount, COUNT);
    const ids = checked(
      await runInPage(
        driver,
        `const ids = new Set();
         for (let cursor = null; ; ) {
           const page = await window.__zorviRuntime.history.page(args[0], cursor, 200);
           for (const item of page.items) ids.add(item.data.title);
           cursor = page.nextCursor;
           if (cursor === null) return [...ids];
         }`,
        viewId,
      ),
    );
    assert.deepEqual(
      ids.sort(),
      Array.from({ length: COUNT }, (_, n) => `Storm ${n}`).sort(),
    );

    // The feed ends with the newest card on top and keeps one page of cards.
    const newest = checked(
      await runInPage(driver, 'return (await window.__zorviRuntime.history.page(args[0], null, 1)).items[0].data.title;', viewId),
    );
    await driver.wait(
      async () => {
        const [first] = await allByRole(driver, 'article');
        return first !== undefined && (await accessibleText(driver, first)).includes(newest);
      },
      WAIT_MS,
      `the feed's first card "${newest}"`,
    );
    const cards = await allByRole(driver, 'article');
    assert.ok(cards.length <= 40, `${cards.length} cards on screen`);
  });
});
