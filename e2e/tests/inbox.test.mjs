// Every channel's notifications in one list, against a real zorvi-service:
// three channels' notifications newest first, each card naming its channel;
// a search across the channels with a severity filter; the keyboard path
// (j/k and the arrows, Enter, /, Delete); and the list's search, filters and
// place kept through a visit to a channel.
//
// With ZORVI_E2E_SCREENSHOTS set to a folder, pictures are saved there.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { Key } from 'selenium-webdriver';

import { allByRole, waitGone, waitRole } from '../lib/a11y.mjs';
import { pictures } from '../lib/pictures.mjs';
import { MAIN, runtimeCall, subscribe, viewIdOf, waitSubscribedLive, WAIT_MS } from '../lib/program.mjs';
import { startService } from '../lib/service.mjs';
import { openSession, startDriver, windowsByPage } from '../lib/session.mjs';

const FILLERS = 30;

describe('all notifications in one list', () => {
  let service;
  let webDriver;
  let dir;
  let driver;
  let picture;
  const channels = {};

  /** The titles of the cards in the list, top to bottom, with the channel each names. */
  const cards = () =>
    driver.executeScript(`
      return [...document.querySelectorAll('main [data-card] > article')].map((card) => [
        card.querySelector('h3')?.textContent.trim() ?? '',
        card.querySelector('.source button')?.textContent.trim() ?? '',
      ]);`);
  const focused = () =>
    driver.executeScript(`
      const element = document.activeElement;
      return element?.tagName === 'ARTICLE' ? element.querySelector('h3')?.textContent.trim() : element?.tagName;`);
  const path_ = async () => new URL(await driver.getCurrentUrl()).pathname;
  const scroller = () => waitRole(driver, 'region', 'All notifications');
  const openInbox = async () => {
    await (await waitRole(driver, 'link', 'All notifications', { exact: false })).click();
    await driver.wait(async () => (await path_()) === '/inbox', WAIT_MS, 'the inbox route');
  };

  before(async () => {
    dir = mkdtempSync(path.join(tmpdir(), 'zorvi-e2e-inbox-'));
    service = await startService(dir);
    webDriver = await startDriver();
    driver = await openSession(webDriver.url, path.join(dir, 'data'));
    await driver.switchTo().window((await windowsByPage(driver))[MAIN]);
    await driver.wait(() => driver.executeScript('return Boolean(window.__zorviRuntime)'), WAIT_MS);
    await driver.manage().window().setRect({ width: 1100, height: 760 });
    picture = pictures(driver, 'inbox');
    for (const title of ['Builds', 'Alerts', 'Backups']) {
      channels[title] = await service.createChannel({ title });
      await subscribe(driver, channels[title], title);
    }
    await waitSubscribedLive(driver, 3);
  });

  after(async () => {
    await driver?.quit();
    webDriver?.stop();
    await service?.stop();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  test("three channels' notifications newest first, each card naming its channel, which opens it", async () => {
    // Enough older ones in one channel that the list scrolls.
    for (let n = 1; n <= FILLERS; n += 1) {
      await service.publish(channels.Builds.publish_key, { title: `Build ${n} passed`, body: 'all green' });
    }
    await service.publish(channels.Backups.publish_key, { title: 'Backup of disk images done', body: '412 GB' });
    await service.publish(channels.Alerts.publish_key, {
      data: { title: 'Disk almost full on db-1', body: '93% on /var' },
      controls: { severity: 'warning' },
    });
    await service.publish(channels.Builds.publish_key, { title: 'Deploy of web-3 finished', body: 'version 4.2' });
    await driver.wait(
      async () => (await runtimeCall(driver, '(runtime) => runtime.history.inbox(null, 200)')).items.length === FILLERS + 3,
      WAIT_MS,
      'every notification stored',
    );

    await openInbox();
    await waitRole(driver, 'heading', 'Deploy of web-3 finished');
    const shown = await cards();
    assert.deepEqual(shown.slice(0, 4), [
      ['Deploy of web-3 finished', 'Builds'],
      ['Disk almost full on db-1', 'Alerts'],
      ['Backup of disk images done', 'Backups'],
      [`Build ${FILLERS} passed`, 'Builds'],
    ]);
    await picture('list');

    // The channel's name on a card opens that channel.
    const [alertsName] = await allByRole(driver, 'button', 'Alerts');
    await alertsName.click();
    await driver.wait(async () => (await path_()) === `/v/${viewIdOf(channels.Alerts.channel_code)}`, WAIT_MS);
    await waitRole(driver, 'heading', 'Alerts');
  });

  test('keeps its place in the list through a visit to a channel', async () => {
    await openInbox();
    const region = await scroller();
    // The cards below the first screen come in a moment after it.
    await driver.wait(
      () => driver.executeScript('return arguments[0].scrollHeight - arguments[0].clientHeight > 1000', region),
      WAIT_MS,
      'the whole first page drawn',
    );
    await driver.executeScript('arguments[0].scrollTop = 900; arguments[0].dispatchEvent(new Event("scroll"))', region);
    const before = await driver.executeScript('return arguments[0].scrollTop', region);
    assert.ok(before > 800, `scrolled to ${before}`);
    await (await waitRole(driver, 'link', 'Backups', { exact: false })).click();
    await waitRole(driver, 'heading', 'Backups');
    await openInbox();
    await driver.wait(
      async () => Math.abs((await driver.executeScript('return arguments[0].scrollTop', await scroller())) - before) < 2,
      WAIT_MS,
      'the list back where it was',
    );
    await driver.executeScript('arguments[0].scrollTop = 0', await scroller());
  });

  test('moves from card to card by keyboard, opens with Enter, searches with / and asks before deleting', async () => {
    await openInbox();
    // A click on a card puts the keyboard on it.
    await (await waitRole(driver, 'heading', 'Deploy of web-3 finished')).click();
    assert.equal(await focused(), 'Deploy of web-3 finished');
    const press = (key) => driver.switchTo().activeElement().sendKeys(key);
    await press('j');
    assert.equal(await focused(), 'Disk almost full on db-1');
    await press(Key.ARROW_DOWN);
    assert.equal(await focused(), 'Backup of disk images done');
    await press('k');
    await press(Key.ARROW_UP);
    await press('k');
    assert.equal(await focused(), 'Deploy of web-3 finished');
    await press(Key.ARROW_DOWN);

    // Delete asks first; cancelling keeps the card.
    await press(Key.DELETE);
    const dialog = await waitRole(driver, 'alertdialog', 'Delete notification?');
    await picture('delete');
    await (await waitRole(driver, 'button', 'Cancel', { within: dialog })).click();
    await waitGone(driver, 'alertdialog', 'Delete notification?');
    await waitRole(driver, 'heading', 'Disk almost full on db-1');

    await (await waitRole(driver, 'heading', 'Disk almost full on db-1')).click();
    await press('/');
    assert.equal(
      await driver.executeScript('return document.activeElement.getAttribute("placeholder")'),
      'Search all channels',
    );

    await (await waitRole(driver, 'heading', 'Disk almost full on db-1')).click();
    await press(Key.ENTER);
    await driver.wait(async () => (await path_()) === `/v/${viewIdOf(channels.Alerts.channel_code)}`, WAIT_MS);
  });

  test('searches across the channels, filters by severity, and keeps both through a visit to a channel', async () => {
    await openInbox();
    await (await waitRole(driver, 'textbox', 'Search all channels')).sendKeys('DISK');
    await driver.wait(async () => (await cards()).length === 2, WAIT_MS, 'the matches of both channels');
    assert.deepEqual(await cards(), [
      ['Disk almost full on db-1', 'Alerts'],
      ['Backup of disk images done', 'Backups'],
    ]);
    await picture('search');

    await (await waitRole(driver, 'button', 'Warning')).click();
    await driver.wait(async () => (await cards()).length === 1, WAIT_MS, 'the warning alone');
    assert.deepEqual(await cards(), [['Disk almost full on db-1', 'Alerts']]);

    await (await waitRole(driver, 'link', 'Builds', { exact: false })).click();
    await waitRole(driver, 'heading', 'Builds');
    await openInbox();
    await waitRole(driver, 'heading', 'Disk almost full on db-1');
    assert.equal(await (await waitRole(driver, 'textbox', 'Search all channels')).getAttribute('value'), 'DISK');
    assert.equal(await (await waitRole(driver, 'button', 'Warning')).getAttribute('aria-pressed'), 'true');
    assert.deepEqual(await cards(), [['Disk almost full on db-1', 'Alerts']]);
  });
});
