// Alerts that wait for the person, in the shipped program: a channel set to
// keep alerting (in its settings sheet) gets a critical notification; its
// popup stays on screen past the usual few seconds and the host plays the
// channel's sound again at the interval; the main window lists it under
// "Waiting for you". The program is ended and started again: the popup is
// back and the sound goes on, also with the main window closed to the tray.
// Acknowledge all on the tray, or Acknowledge on the popup, stops it all.
//
// The tray icon asks for attention and its menu offers "Acknowledge all",
// read over the bus by a stand-in tray host as a desktop's panel reads it.
//
// The host's sound calls are read from its timeline (ZORVI_TIMELINE). A
// minute of the interval is shortened to a few seconds through the setting
// only a WebDriver session reads.
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { By } from 'selenium-webdriver';

import { byRole, setSwitch, waitGone, waitRole } from '../lib/a11y.mjs';
import {
  clickTrayMenuItem,
  geometry,
  mainWindowShown,
  screenshot,
  startTrayHost,
  trayItemProperty,
  trayMenu,
  windowId,
} from '../lib/desktop.mjs';
import { goTo, MAIN, POPUP, runtimeCall, subscribe, WAIT_MS, waitSubscribedLive } from '../lib/program.mjs';
import { pictures, useTheme } from '../lib/pictures.mjs';
import { startService } from '../lib/service.mjs';
import { openSession, startDriver, windowsByPage } from '../lib/session.mjs';

const MINUTE_MS = 4000;
const POPUP_TITLE = 'Zorvi notification';
const AUTO_DISMISS_MS = 5000;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

describe('alerts that wait', () => {
  let dir;
  let service;
  let webDriver;
  let driver;
  let windows;
  let channel;
  let timeline;
  let picture;
  let tray;
  const shots = process.env.ZORVI_E2E_SCREENSHOTS;

  const inWindow = (page) => driver.switchTo().window(windows[page]);
  const popupMapped = () => {
    const id = windowId(POPUP_TITLE);
    return id !== null && geometry(id).mapped;
  };

  /** When the host started each sound, on the wall clock. */
  const soundTimes = () =>
    readFileSync(timeline, 'utf8')
      .split('\n')
      .map((line) => /^zorvi-timeline (\S+) host sound /.exec(line))
      .filter(Boolean)
      .map((match) => Number(match[1]));

  async function waitSounds(count, label) {
    await driver.wait(async () => soundTimes().length >= count, 3 * MINUTE_MS, label);
    return soundTimes();
  }

  async function popupCard() {
    await inWindow(POPUP);
    return driver.executeScript(`
      const card = document.querySelector('.card');
      return card && { title: card.querySelector('.title')?.textContent.trim(), waiting: card.dataset.waiting !== undefined };`);
  }

  /** The program's tray item, the newest one registered: each start registers its own. */
  async function trayItem(count) {
    await driver.wait(() => tray.items().length >= count, WAIT_MS, 'the tray item registered');
    return tray.items().at(-1);
  }

  /** The tray's attention state and its visible menu, once they show `waiting`. */
  async function trayShowing(item, waiting) {
    const state = () => ({
      status: /'(\w+)'/.exec(trayItemProperty(item, 'Status'))[1],
      menu: trayMenu(item).filter((entry) => entry.visible).map((entry) => entry.label),
    });
    await driver.wait(
      () => (state().status === 'NeedsAttention') === waiting,
      WAIT_MS,
      `the tray ${waiting ? 'asking' : 'no longer asking'} for attention`,
    );
    return state();
  }

  async function startProgram() {
    driver = await openSession(webDriver.url, path.join(dir, 'profile'));
    windows = await windowsByPage(driver);
    await inWindow(MAIN);
    await driver.manage().window().setRect({ width: 1100, height: 760 });
    await driver.wait(() => driver.executeScript('return Boolean(window.__zorviRuntime)'), WAIT_MS);
    picture = pictures(driver, 'waiting');
  }

  async function popupPictures(name) {
    if (!shots) return;
    screenshot(geometry(windowId(POPUP_TITLE)), path.join(shots, `waiting-popup-${name}.png`));
  }

  async function setLanguage(language) {
    await runtimeCall(
      driver,
      '(runtime, language) => runtime.settings.getGlobal().then((global) => runtime.settings.setGlobal({ ...global, language }))',
      language,
    );
    await driver.wait(() => driver.executeScript('return document.documentElement.lang === arguments[0]', language), WAIT_MS);
  }

  before(async () => {
    dir = mkdtempSync(path.join(tmpdir(), 'zorvi-e2e-waiting-'));
    timeline = path.join(dir, 'timeline.txt');
    writeFileSync(timeline, '');
    // The driver starts the program with its own environment.
    process.env.ZORVI_TIMELINE = timeline;
    service = await startService(dir);
    channel = await service.createChannel({ title: 'Pager' });
    tray = await startTrayHost();
    webDriver = await startDriver();
    await startProgram();
    await driver.executeScript('localStorage.setItem("zorvi.automation.repeatMinuteMs", arguments[0])', String(MINUTE_MS));
    // The runtime reads the minute when it is made: the page starts again with it.
    await driver.navigate().refresh();
    await driver.wait(() => driver.executeScript('return Boolean(window.__zorviRuntime)'), WAIT_MS);
    await subscribe(driver, channel, 'Pager');
    await waitSubscribedLive(driver, 1);
  });

  after(async () => {
    await driver?.quit();
    webDriver?.stop();
    await service?.stop();
    await tray?.stop();
    delete process.env.ZORVI_TIMELINE;
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  test('the channel sheet turns it on, from critical, every minute', async () => {
    await (await waitRole(driver, 'link', 'Pager', { exact: false })).click();
    await (await waitRole(driver, 'button', 'Channel settings')).click();
    const sheet = await waitRole(driver, 'dialog', 'Channel settings');
    assert.equal(await byRole(driver, 'radiogroup', 'Minimum severity'), null);
    await setSwitch(driver, 'Keep alerting until I respond', true);
    const severity = await waitRole(driver, 'radiogroup', 'Minimum severity', { within: sheet });
    assert.equal(await (await waitRole(driver, 'radio', 'Critical', { within: severity })).getAttribute('aria-checked'), 'true');
    const repeat = await waitRole(driver, 'radiogroup', 'Repeat the sound every', { within: sheet });
    await (await waitRole(driver, 'radio', '1 minute', { within: repeat })).click();
    await (await waitRole(driver, 'button', 'Save')).click();
    await waitRole(driver, 'status', 'Saved');
    await (await waitRole(driver, 'button', 'Back to channel')).click();
    await waitGone(driver, 'dialog', 'Channel settings');
    // The pages are built anew for a language: the sheet is opened again in each.
    const names = { en: ['Channel settings', 'Back to channel'], ko: ['채널 설정', '채널로 돌아가기'] };
    for (const [language, theme] of [['en', 'light'], ['en', 'dark'], ['ko', 'light'], ['ko', 'dark']]) {
      if (!shots) break;
      const [sheetName, back] = names[language];
      await setLanguage(language);
      await useTheme(driver, theme);
      await (await waitRole(driver, 'button', sheetName)).click();
      await waitRole(driver, 'dialog', sheetName);
      await driver.executeScript('document.querySelector(".keep-alerting").scrollIntoView({ block: "center" })');
      await picture(`setting-${language}-${theme}`);
      await (await waitRole(driver, 'button', back)).click();
      await waitGone(driver, 'dialog', sheetName);
    }
    await setLanguage('en');
    await useTheme(driver, 'light');
    const stored = await runtimeCall(driver, '(runtime, viewId) => runtime.settings.getChannel(viewId)', await driver.executeScript('return location.pathname.slice(3)'));
    assert.deepEqual(
      [stored.keepAlerting, stored.keepAlertingMinSeverity, stored.keepAlertingRepeatMinutes],
      [true, 'critical', 1],
    );
    // A channel on screen raises no popups.
    await goTo(driver, '/');
  });

  test('a critical notification stays on screen and rings again at the interval', async () => {
    await service.publish(channel.publish_key, { data: { title: 'Primary database down', body: 'db-1 does not answer' }, controls: { severity: 'critical' } });
    await driver.wait(async () => (await popupCard())?.title === 'Primary database down' && popupMapped(), WAIT_MS, 'the waiting popup');
    assert.equal((await popupCard()).waiting, true);
    const [shownAt] = await waitSounds(1, 'the popup sound');
    await sleep(AUTO_DISMISS_MS + 1500);
    assert.ok(popupMapped(), 'the popup outlives the usual display time');
    const times = await waitSounds(3, 'two repeats');
    assert.ok(times[1] - shownAt >= MINUTE_MS * 0.9, `first repeat after ${times[1] - shownAt} ms`);
    assert.ok(times[2] - times[1] >= MINUTE_MS * 0.9, `second repeat after ${times[2] - times[1]} ms`);

    const item = await trayItem(1);
    assert.deepEqual(await trayShowing(item, true), {
      status: 'NeedsAttention',
      menu: ['Acknowledge all', 'Open Zorvi', 'Quit'],
    });
    assert.match(trayItemProperty(item, 'XAyatanaLabel'), /'1'/);

    await inWindow(MAIN);
    const list = await waitRole(driver, 'region', 'Waiting for you');
    if (shots) {
      await popupPictures('en');
      for (const theme of ['light', 'dark']) {
        await useTheme(driver, theme);
        await picture(`list-en-${theme}`);
      }
      await useTheme(driver, 'light');
    }
    // The row opens the channel, whose card offers Acknowledge; the alert still waits.
    await (await waitRole(driver, 'link', 'Primary database down', { exact: false, within: list })).click();
    const card = await driver.wait(
      () => driver.findElements(By.css('article.card')).then((cards) => cards[0]),
      WAIT_MS,
      'the card',
    );
    await waitRole(driver, 'button', 'Acknowledge', { within: card });
    await picture('card-en-light');
    await goTo(driver, '/');
    await waitRole(driver, 'region', 'Waiting for you');
    if (shots) {
      await setLanguage('ko');
      for (const theme of ['light', 'dark']) {
        await useTheme(driver, theme);
        await picture(`list-ko-${theme}`);
      }
      // The popup page takes the language when it loads: the restart below shows it in Korean.
      await useTheme(driver, 'light');
    }
  });

  test("after a restart the popup is back and the sound goes on; the tray's Acknowledge all stops it", async () => {
    await driver.quit();
    const before = soundTimes().length;
    const items = tray.items().length;
    await startProgram();
    await driver.wait(async () => (await popupCard())?.title === 'Primary database down' && popupMapped(), WAIT_MS, 'the popup back');
    if (shots) {
      await popupPictures('ko');
      await inWindow(MAIN);
      await setLanguage('en');
    }
    // Closed to the tray, as while the person is away, the main window still keeps time.
    await inWindow(MAIN);
    await driver.executeScript("return window.__zorvi.invoke('windows_hide_main_window', {})");
    await driver.wait(() => !mainWindowShown(), WAIT_MS, 'the main window hidden');
    const hiddenAt = soundTimes().length;
    const hidden = await waitSounds(hiddenAt + 2, 'repeats with the main window hidden');
    assert.ok(hidden.at(-1) - hidden.at(-2) < MINUTE_MS * 1.5, `a repeat after ${hidden.at(-1) - hidden.at(-2)} ms while hidden`);
    assert.ok(hidden.length > before);
    const item = await trayItem(items + 1);
    await trayShowing(item, true);

    // Its words follow the language, which the pictures above may have changed meanwhile.
    const entry = await driver.wait(
      () => trayMenu(item).find((found) => found.visible && found.label === 'Acknowledge all'),
      WAIT_MS,
      'Acknowledge all on the tray menu',
    );
    clickTrayMenuItem(item, entry.id);
    await driver.wait(() => !popupMapped(), WAIT_MS, 'the popup gone');
    assert.deepEqual(await trayShowing(item, false), { status: 'Active', menu: ['Open Zorvi', 'Quit'] });
    const answered = soundTimes().length;
    await inWindow(MAIN);
    await waitGone(driver, 'region', 'Waiting for you');
    await sleep(2.5 * MINUTE_MS);
    assert.equal(soundTimes().length, answered, 'no sound after acknowledging');
    assert.ok(!popupMapped());
  });

  test('Acknowledge on the popup answers it: no sound after', async () => {
    await service.publish(channel.publish_key, { data: { title: 'Disk full on db-2' }, controls: { severity: 'critical' } });
    await driver.wait(async () => (await popupCard())?.title === 'Disk full on db-2' && popupMapped(), WAIT_MS, 'the popup');
    await inWindow(POPUP);
    await driver.findElement(By.css('.card .acknowledge')).click();
    await driver.wait(() => !popupMapped(), WAIT_MS, 'the popup gone');
    const answered = soundTimes().length;
    await sleep(2.5 * MINUTE_MS);
    assert.equal(soundTimes().length, answered, 'no sound after acknowledging');
    assert.equal(await trayShowing(tray.items().at(-1), false).then((state) => state.status), 'Active');
  });
});
