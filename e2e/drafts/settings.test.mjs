// Shaping channels and the global rules from the window, against a real
// zorvi-service: what a channel's settings sheet stores decides the next
// popup (system switch, mute, schedule, keywords, title template, sound), a
// dirty sheet holds navigation behind the discard dialog, and the settings
// page switches launch at login, the theme and the language at once.
//
// Each rule gets a channel of its own, so one test's settings never decide
// another's popups. "No popup" is asserted after a later popup of another
// channel has arrived, never by waiting for nothing.
//
// With ZORVI_E2E_SCREENSHOTS set to a folder, pictures of the sheet, its inner
// sheets, the settings page and the debug panel are saved there, light and dark.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { Key } from 'selenium-webdriver';

import { byRole, waitGone, waitRole } from '../lib/a11y.mjs';
import { startService } from '../lib/service.mjs';
import { openSession, startDriver, windowsByPage } from '../lib/session.mjs';

const MAIN = '/index.html';
const POPUP = '/notification-popup';
const WAIT_MS = 10000;
const viewIdOf = (code) => createHash('sha256').update(code).digest('hex');

describe('channel settings and the settings page', () => {
  let service;
  let webDriver;
  let dir;
  let dataDir;
  let driver;
  let windows;
  const channels = {};

  const shots = process.env.ZORVI_E2E_SCREENSHOTS;
  async function picture(name) {
    if (!shots) return;
    mkdirSync(shots, { recursive: true });
    await new Promise((resolve) => setTimeout(resolve, 400));
    writeFileSync(path.join(shots, `settings-${name}.png`), await driver.takeScreenshot(), 'base64');
  }

  const inWindow = (page) => driver.switchTo().window(windows[page]);

  async function payloadsSent() {
    await inWindow(POPUP);
    const sent = await driver.executeScript('return [...window.__popupsSent]');
    await inWindow(MAIN);
    return sent;
  }

  /** Publishes and waits for the popup payload of `title`. */
  async function popupOf(channel, title, data = {}) {
    await service.publish(channel.publish_key, { data: { title, ...data } });
    return driver.wait(
      async () => (await payloadsSent()).find((payload) => payload.title === title),
      WAIT_MS,
      `a popup "${title}"`,
    );
  }

  /** Publishes `title` on `channel`, which must not pop up, then a marker that must; answers whether `title` did. */
  async function poppedBeforeMarker(channel, title, data = {}) {
    await service.publish(channel.publish_key, { data: { title, ...data } });
    const marker = `marker ${Math.random().toString(36).slice(2)}`;
    await popupOf(channels.marker, marker);
    return (await payloadsSent()).some((payload) => payload.title === title);
  }

  async function subscribe(name) {
    const channel = await service.createChannel({ title: name });
    channels[name] = {
      ...channel,
      viewId: viewIdOf(channel.channel_code),
      name,
    };
    await driver.executeAsyncScript(
      `const [code, title, done] = arguments;
       const runtime = window.__zorviRuntime;
       runtime.channels.subscribe(code)
         .then((summary) => runtime.channels.updateMeta(summary.viewId, { title }))
         .then(() => done(null), (error) => done(String(error)));`,
      channel.channel_code,
      name,
    );
    return channels[name];
  }

  async function openSheet(channel) {
    await (await waitRole(driver, 'link', channel.name, { exact: false })).click();
    await waitRole(driver, 'heading', channel.name);
    await (await waitRole(driver, 'button', 'Channel settings')).click();
    await waitRole(driver, 'dialog', 'Channel settings');
    await waitRole(driver, 'textbox', 'Channel name');
  }

  async function flip(name, want) {
    const control = await waitRole(driver, 'switch', name);
    if ((await control.getAttribute('aria-checked')) !== String(want)) await control.click();
    await driver.wait(async () => (await control.getAttribute('aria-checked')) === String(want), WAIT_MS, `${name} ${want}`);
  }

  async function saveAndClose() {
    await (await waitRole(driver, 'button', 'Save')).click();
    await waitRole(driver, 'status', 'Saved');
    await (await waitRole(driver, 'button', 'Back to channel')).click();
    await waitGone(driver, 'dialog', 'Channel settings');
  }

  before(async () => {
    dir = mkdtempSync(path.join(tmpdir(), 'zorvi-e2e-settings-'));
    dataDir = path.join(dir, 'profile');
    service = await startService(dir);
    webDriver = await startDriver();
    driver = await openSession(webDriver.url, dataDir);
    windows = await windowsByPage(driver);
    await inWindow(POPUP);
    await driver.wait(() => driver.executeScript('return Boolean(window.__zorvi)'), WAIT_MS);
    await driver.executeScript(`
      window.__popupsSent = [];
      return window.__zorvi.listen('zorvime:windows-popup', ({ payload }) => window.__popupsSent.push(payload));`);
    await inWindow(MAIN);
    await driver.manage().window().setRect({ width: 1100, height: 760 });
    await driver.wait(() => driver.executeScript('return Boolean(window.__zorviRuntime)'), WAIT_MS);
    await driver.executeScript('window.__zorviRuntime.settings.getGlobal()');
    for (const name of ['Marker', 'Quiet', 'Hours', 'Keywords', 'Templates', 'Sounds']) await subscribe(name);
    channels.marker = channels.Marker;
    await waitRole(driver, 'link', 'Sounds', { exact: false });
  });

  after(async () => {
    await driver?.quit();
    webDriver?.stop();
    await service?.stop();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  test('system notifications off: stored without a popup; mute sound: a silent popup', async () => {
    const quiet = channels.Quiet;
    await openSheet(quiet);
    await picture('sheet-light');
    await flip('System notifications', false);
    await saveAndClose();
    assert.equal(await poppedBeforeMarker(quiet, 'not shown'), false);
    const stored = await driver.executeAsyncScript(
      `const [viewId, done] = arguments;
       window.__zorviRuntime.history.page(viewId).then((page) => done(page.items.map((item) => item.data.title)));`,
      quiet.viewId,
    );
    assert.ok(stored.includes('not shown'), 'the notification is in the history');

    await openSheet(quiet);
    await flip('System notifications', true);
    await flip('Mute sound', true);
    await saveAndClose();
    const popup = await popupOf(quiet, 'shown silently');
    assert.equal(popup.silent, true);
  });

  test('a schedule that excludes today holds the popup back', async () => {
    const hours = channels.Hours;
    await openSheet(hours);
    await flip('Alert only on schedule', true);
    const today = new Date().toLocaleDateString('en-US', { weekday: 'long' });
    const day = await waitRole(driver, 'button', today);
    if ((await day.getAttribute('aria-pressed')) === 'true') await day.click();
    await driver.wait(async () => (await day.getAttribute('aria-pressed')) === 'false', WAIT_MS);
    await saveAndClose();
    assert.equal(await poppedBeforeMarker(hours, 'outside the schedule'), false);
  });

  test('an excluded keyword holds back a matching notification and not another', async () => {
    const keywords = channels.Keywords;
    await openSheet(keywords);
    // Two areas share the placeholder: required keywords first, excluded second.
    const areas = await driver.executeScript(
      "return [...document.querySelectorAll('textarea')].filter((el) => el.placeholder === 'One per line')",
    );
    assert.equal(areas.length, 2);
    await areas[1].sendKeys('heartbeat, noise');
    // What was typed stays as typed while the parsed list is what gets stored.
    assert.equal(await areas[1].getAttribute('value'), 'heartbeat, noise');
    await saveAndClose();
    assert.equal(await poppedBeforeMarker(keywords, 'heartbeat from db-1'), false);
    await popupOf(keywords, 'disk full on db-1');
  });

  test('a title template renames the popup and the card', async () => {
    const templates = channels.Templates;
    await openSheet(templates);
    const field = await waitRole(driver, 'textbox', 'Title template');
    await field.sendKeys(Key.chord(Key.CONTROL, 'a'), '{{ service.name | upper }} down');
    await (await waitRole(driver, 'button', 'Playground')).click();
    await waitRole(driver, 'dialog', 'Display rules playground');
    await picture('playground-light');
    await (await waitRole(driver, 'button', 'Done')).click();
    await waitGone(driver, 'dialog', 'Display rules playground');
    await saveAndClose();
    await service.publish(templates.publish_key, {
      data: { title: 'raw title', service: { name: 'db' } },
    });
    await driver.wait(
      async () => (await payloadsSent()).some((payload) => payload.title === 'DB down'),
      WAIT_MS,
      'the rendered popup title',
    );
    await driver.wait(
      async () =>
        driver.executeScript(
          "return [...document.querySelectorAll('main .title')].some((el) => el.textContent.trim() === 'DB down')",
        ),
      WAIT_MS,
      'the rendered card title',
    );
  });

  test('a chosen sound reaches the host with the popup', async () => {
    const sounds = channels.Sounds;
    await openSheet(sounds);
    await (
      await waitRole(driver, 'button', 'Notification sound Default', {
        exact: false,
      })
    ).click();
    await waitRole(driver, 'dialog', 'Notification sound');
    await picture('sound-light');
    await (await waitRole(driver, 'radio', 'Alarm', { exact: false })).click();
    await (await waitRole(driver, 'button', 'Close')).click();
    await waitGone(driver, 'dialog', 'Notification sound');
    await saveAndClose();
    const popup = await popupOf(sounds, 'with the alarm');
    assert.equal(popup.sound, 'alarm');
  });

  test('inner sheets: highlight editor, appearance and QR code', async () => {
    await openSheet(channels.Sounds);
    await (await waitRole(driver, 'button', 'Add highlight')).click();
    await waitRole(driver, 'dialog', 'Highlight');
    await (await waitRole(driver, 'textbox', 'Phrase')).sendKeys('error\\s+\\d+');
    await flip('Regular expression', true);
    await picture('highlight-light');
    await (await waitRole(driver, 'button', 'Save highlight')).click();
    await waitGone(driver, 'dialog', 'Highlight');
    await waitRole(driver, 'button', 'Highlight rule 1');

    await (await waitRole(driver, 'button', 'Appearance', { exact: false })).click();
    await waitRole(driver, 'dialog', 'Choose appearance');
    await picture('appearance-light');
    await (await waitRole(driver, 'button', 'Done')).click();
    await (await waitRole(driver, 'button', 'QR')).click();
    await waitRole(driver, 'dialog', 'QR code');
    await waitRole(driver, 'img', null).catch(() => null);
    await picture('qr-light');
    await (await waitRole(driver, 'button', 'Close QR code')).click();
    await waitGone(driver, 'dialog', 'QR code');
  });

  test('leaving a dirty sheet by another channel asks first', async () => {
    // The sheet is still open from the test before, with an unsaved rule.
    await waitRole(driver, 'dialog', 'Channel settings');
    await (await waitRole(driver, 'link', 'Quiet', { exact: false })).click();
    await waitRole(driver, 'alertdialog', 'Save changes before closing?');
    await picture('discard-light');
    await (await waitRole(driver, 'button', 'Close without saving')).click();
    await waitGone(driver, 'dialog', 'Channel settings');
    await waitRole(driver, 'heading', 'Quiet');
  });

  test('launch at login writes and removes the autostart entry', async () => {
    await (await waitRole(driver, 'button', 'Settings')).click();
    await waitRole(driver, 'heading', 'Settings');
    const folder = path.join(dataDir, 'config', 'autostart');
    const entry = () => (existsSync(folder) ? readdirSync(folder).filter((name) => name.endsWith('.desktop')) : []);
    await flip('Launch at startup', true);
    await driver.wait(() => entry().length === 1, WAIT_MS, 'the autostart entry');
    const text = readFileSync(path.join(folder, entry()[0]), 'utf8');
    assert.match(text, /--autostart/);
    await flip('Launch at startup', false);
    await driver.wait(() => entry().length === 0, WAIT_MS, 'the autostart entry removed');
    await picture('page-light');
  });

  test('dark theme and Korean apply at once', async () => {
    await (await waitRole(driver, 'button', 'Dark')).click();
    await driver.wait(() => driver.executeScript("return document.documentElement.classList.contains('dark')"), WAIT_MS);
    await picture('page-dark');
    await (await waitRole(driver, 'button', 'Language', { exact: false })).click();
    await waitRole(driver, 'dialog', 'Language');
    await (await waitRole(driver, 'radio', '한국어', { exact: false })).click();
    await waitRole(driver, 'heading', '설정');
    await (await waitRole(driver, 'button', '언어', { exact: false })).click();
    await (await waitRole(driver, 'radio', 'English', { exact: false })).click();
    await waitRole(driver, 'heading', 'Settings');
  });

  test('the connection debug panel shows while switched on', async () => {
    await flip('Connection debug', true);
    const panelText = () =>
      driver.executeScript('return document.querySelector(\'[aria-label="Connection debug panel"]\')?.textContent ?? null');
    const shown = await driver.wait(panelText, WAIT_MS, 'the debug panel');
    assert.match(shown, /endpoint=ws:\/\/127\.0\.0\.1:8470\/ws/);
    assert.match(shown, /WebSocket · connected/);
    await picture('debug-dark');
    await flip('Connection debug', false);
    assert.equal(await panelText(), null);
    await openSheet(channels.Templates);
    await picture('sheet-dark');
    await (await waitRole(driver, 'button', 'Back to channel')).click();
    assert.equal(await byRole(driver, 'dialog', 'Channel settings'), null);
  });
});
