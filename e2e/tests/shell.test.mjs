// The main window as a person uses it, against a real zorvi-service: adding
// channels through the dialog, rows that follow what is published, opening a
// channel, the actions sheet, the top-most-first Escape, theme and language,
// and the narrow one-column layout. Elements are found by role and name.
//
// With ZORVI_E2E_SCREENSHOTS set to a folder, pictures of the window in each
// state are saved there.
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { Key } from 'selenium-webdriver';

import { allByRole, byRole, waitGone, waitRole } from '../lib/a11y.mjs';
import { pictures } from '../lib/pictures.mjs';
import { viewIdOf } from '../lib/program.mjs';
import { startService } from '../lib/service.mjs';
import { openSession, startDriver, windowsByPage } from '../lib/session.mjs';

const WAIT_MS = 10000;

describe('the main window', () => {
  let service;
  let webDriver;
  let dir;
  let dataDir;
  let driver;
  let deploys;
  let alerts;
  let backups;

  const picture = (name) => pictures(driver, 'main')(name);

  async function applySettings(theme, language) {
    await driver.executeAsyncScript(
      `const [theme, language, done] = arguments;
      const settings = window.__zorviRuntime.settings;
      settings.getGlobal().then((global) => settings.setGlobal({ ...global, theme, language })).then(() => done());`,
      theme,
      language,
    );
  }

  const path_ = async () => new URL(await driver.getCurrentUrl()).pathname;
  const rowOf = (title) => waitRole(driver, 'link', title, { exact: false });
  const rowTexts = (row) =>
    driver.executeScript(
      `const row = arguments[0];
       const text = (selector) => row.querySelector(selector)?.textContent.replace(/\\s+/g, ' ').trim() ?? null;
       return { name: text('.name'), time: text('.time'), preview: text('.preview'), badge: row.querySelector('.count-badge')?.getAttribute('aria-label') ?? null };`,
      row,
    );
  const channelNames = async () => {
    const list = await byRole(driver, 'list', 'Channels');
    if (!list) return [];
    const rows = await allByRole(driver, 'link', null, { within: list });
    return Promise.all(rows.map(async (row) => (await rowTexts(row)).name));
  };

  // Adds a channel through the dialog. A short code names its channel's title, which the
  // dialog fills in once the field is left; for other inputs the title is typed.
  async function addChannel(input, { previewedTitle = null, typedTitle = null } = {}) {
    await (await waitRole(driver, 'button', 'Add channel')).click();
    await waitRole(driver, 'dialog', 'Add channel');
    const field = await waitRole(driver, 'textbox', 'Channel link or code');
    assert.equal(await driver.executeScript('return document.activeElement === arguments[0]', field), true);
    await field.sendKeys(input, Key.TAB);
    const title = await waitRole(driver, 'textbox', 'Title (optional)');
    if (previewedTitle !== null) {
      await driver.wait(async () => (await title.getAttribute('value')) === previewedTitle, WAIT_MS, 'the previewed title');
    }
    if (typedTitle !== null) await title.sendKeys(typedTitle);
    await (await waitRole(driver, 'button', 'Subscribe')).click();
    await waitGone(driver, 'dialog', 'Add channel');
  }

  before(async () => {
    dir = mkdtempSync(path.join(tmpdir(), 'zorvi-e2e-shell-'));
    dataDir = path.join(dir, 'profile');
    service = await startService(dir);
    deploys = await service.createChannel({ title: 'Deploys', icon: 'construction', accent: 'amber' });
    alerts = await service.createChannel({ title: 'Alerts', icon: 'error', accent: 'rose' });
    backups = await service.createChannel({ title: 'Backups' });
    webDriver = await startDriver();
    driver = await openSession(webDriver.url, dataDir);
    const windows = await windowsByPage(driver);
    await driver.switchTo().window(windows['/index.html']);
    await driver.manage().window().setRect({ width: 1100, height: 720 });
  });

  after(async () => {
    await driver?.quit();
    webDriver?.stop();
    await service?.stop();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  test('an empty list says what will appear there', async () => {
    await waitRole(driver, 'complementary', 'Channels');
    const panel = await waitRole(driver, 'complementary', 'Channels');
    await driver.wait(
      async () => (await panel.getText()).includes('Channels you subscribe to will appear here.'),
      WAIT_MS,
      'the empty list',
    );
    assert.ok(await byRole(driver, 'link', 'Zorvi — Channels'));
    await picture('empty-light-en-wide');
  });

  test('a channel is added through the dialog by its short code, and opens', async () => {
    await addChannel(deploys.short_code, { previewedTitle: 'Deploys' });
    const viewId = viewIdOf(deploys.channel_code);
    await driver.wait(async () => (await path_()) === `/v/${viewId}`, WAIT_MS, 'the new channel open');
    await waitRole(driver, 'heading', 'Deploys');
    assert.deepEqual(await channelNames(), ['Deploys']);
  });

  test('a channel is added by its publish URL', async () => {
    // The service names the channel; the dialog fills its title in.
    await addChannel(alerts.publish_url, { previewedTitle: 'Alerts' });
    await waitRole(driver, 'heading', 'Alerts');
    // A bare 32-character lower-case code reads as a publish key; typed in capitals it is the channel's code.
    await addChannel(backups.channel_code.toUpperCase(), { previewedTitle: 'Backups' });
    await waitRole(driver, 'heading', 'Backups');
    assert.deepEqual((await channelNames()).sort(), ['Alerts', 'Backups', 'Deploys']);
  });

  test('a published notification updates its row live: preview, time and unread badge', async () => {
    await (await byRole(driver, 'link', 'Zorvi — Channels')).click();
    await driver.wait(async () => (await path_()) === '/', WAIT_MS);
    await waitRole(driver, 'main');
    await service.publish(alerts.publish_key, {
      data: {
        title: 'Disk almost full',
        body: '93% on /var of db-1,   and growing\n\nevery minute since the nightly batch job started at 02:00; clean up old snapshots or extend the volume',
      },
      controls: { severity: 'warning', level: 2 },
    });
    const row = await rowOf('Alerts');
    const shown = await driver.wait(async () => {
      const texts = await rowTexts(row);
      return texts.badge === 'Unread 1' ? texts : null;
    }, WAIT_MS, 'the unread badge on the row');
    assert.match(shown.time, /^\d\d:\d\d$/);
    assert.ok(shown.preview.startsWith('Disk almost full - 93% on /var of db-1'), shown.preview);
    assert.ok(shown.preview.endsWith('...') && shown.preview.length === 110, shown.preview);
    // The newest notification puts its channel first.
    assert.equal((await channelNames())[0], 'Alerts');
    await service.publish(deploys.publish_key, { title: 'Deploy finished', body: 'web-3 is live' });
    await driver.wait(async () => (await channelNames())[0] === 'Deploys', WAIT_MS, 'Deploys first');
    await picture('list-light-en-wide');
  });

  test('opening the channel clears its unread badge', async () => {
    const row = await rowOf('Alerts');
    await row.click();
    await driver.wait(async () => (await path_()) === `/v/${viewIdOf(alerts.channel_code)}`, WAIT_MS);
    await driver.wait(async () => (await rowTexts(await rowOf('Alerts'))).badge === null, WAIT_MS, 'the badge cleared');
    const main = await waitRole(driver, 'main');
    assert.ok((await main.getText()).includes('Disk almost full'), 'the notification in the feed');
    await picture('channel-light-en-wide');
  });

  test('Escape closes the top-most thing only, and focus returns to the row', async () => {
    const row = await rowOf('Deploys');
    await driver.executeScript('arguments[0].focus()', row);
    await row.sendKeys(Key.chord(Key.SHIFT, Key.F10));
    await waitRole(driver, 'dialog', 'Channel actions');
    await (await waitRole(driver, 'button', 'Temporary mute')).click();
    await waitRole(driver, 'dialog', 'Temporary mute');
    await picture('mute-choices-light-en-wide');
    await driver.switchTo().activeElement().sendKeys(Key.ESCAPE);
    await waitGone(driver, 'dialog', 'Temporary mute');
    assert.ok(await byRole(driver, 'dialog', 'Channel actions'), 'the actions stay open');
    await driver.switchTo().activeElement().sendKeys(Key.ESCAPE);
    await waitGone(driver, 'dialog', 'Channel actions');
    await driver.wait(
      () => driver.executeScript('return document.activeElement?.dataset.viewId === arguments[0]', viewIdOf(deploys.channel_code)),
      WAIT_MS,
      'focus back on the row',
    );
  });

  test('unsubscribing through the actions sheet removes the channel from the list and the channels file', async () => {
    const file = path.join(dataDir, 'config', 'app.zorvi.client', 'zorvime-channels.json');
    assert.ok(JSON.parse(readFileSync(file, 'utf8')).includes(backups.channel_code));
    // A right click on the row; the list may re-render under the pointer, so a stale row is found again.
    await driver.wait(async () => {
      try {
        await driver.actions().contextClick(await rowOf('Backups')).perform();
        return true;
      } catch (error) {
        if (error.name === 'StaleElementReferenceError' || /stale/i.test(error.message)) return false;
        throw error;
      }
    }, WAIT_MS);
    await waitRole(driver, 'dialog', 'Channel actions');
    await picture('actions-light-en-wide');
    await (await waitRole(driver, 'button', 'Unsubscribe')).click();
    const confirm = await waitRole(driver, 'alertdialog');
    await (await waitRole(driver, 'button', 'Unsubscribe', { within: confirm })).click();
    await waitGone(driver, 'alertdialog');
    await driver.wait(async () => !(await channelNames()).includes('Backups'), WAIT_MS, 'the row gone');
    assert.deepEqual((await channelNames()).sort(), ['Alerts', 'Deploys']);
    assert.ok(!JSON.parse(readFileSync(file, 'utf8')).includes(backups.channel_code));
  });

  test('the dark theme and Korean switch the whole window', async () => {
    await applySettings('dark', 'ko');
    await waitRole(driver, 'button', '전체');
    const looks = await driver.executeScript(`
      const root = document.documentElement;
      return { dark: root.classList.contains('dark'), lang: root.lang,
               background: getComputedStyle(document.querySelector('main')).backgroundColor,
               panel: getComputedStyle(document.querySelector('aside')).backgroundColor };`);
    assert.deepEqual(looks, { dark: true, lang: 'ko', background: 'rgb(16, 25, 34)', panel: 'rgb(24, 34, 45)' });
    assert.ok(await byRole(driver, 'button', '채널 추가'));
    assert.ok(await byRole(driver, 'button', '안 읽음'));
    await picture('list-dark-ko-wide');
  });

  test('at 600 pixels the window shows one column with the floating add button', async () => {
    await (await byRole(driver, 'link', 'Zorvi — 채널')).click();
    await driver.manage().window().setRect({ width: 600, height: 760 });
    await driver.wait(async () => (await byRole(driver, 'main')) === null, WAIT_MS, 'the detail area hidden');
    const fab = await waitRole(driver, 'button', '채널 추가');
    assert.equal(await fab.getAttribute('aria-haspopup'), 'dialog');
    await picture('list-dark-ko-narrow');
    // Entering a code is the one way to add a channel here: no menu of one item.
    await fab.click();
    await waitRole(driver, 'dialog', '채널 추가');
    assert.equal(await byRole(driver, 'menu'), null);
    await picture('add-dialog-dark-ko-narrow');
    await driver.switchTo().activeElement().sendKeys(Key.ESCAPE);
    await waitGone(driver, 'dialog', '채널 추가');
    // A channel opens over the list, with a way back.
    await (await rowOf('Deploys')).click();
    await waitRole(driver, 'heading', 'Deploys');
    assert.equal(await byRole(driver, 'complementary'), null);
    await (await waitRole(driver, 'button', '뒤로')).click();
    await waitRole(driver, 'complementary');
  });

  test('back in English and light, wide', async () => {
    // Light in Korean, narrow and wide, on the way back.
    await applySettings('light', 'ko');
    await driver.wait(
      () => driver.executeScript("return !document.documentElement.classList.contains('dark')"),
      WAIT_MS,
      'the light theme',
    );
    await picture('list-light-ko-narrow');
    await driver.manage().window().setRect({ width: 1100, height: 720 });
    await waitRole(driver, 'main');
    await picture('list-light-ko-wide');
    await applySettings('light', 'en');
    await waitRole(driver, 'button', 'All');
    await (await rowOf('Deploys')).click();
    await waitRole(driver, 'heading', 'Deploys');
    await (await waitRole(driver, 'button', 'Favorite channel')).click();
    await waitRole(driver, 'button', 'Unfavorite channel');
    await picture('channel-light-en-favorite');
  });
});
