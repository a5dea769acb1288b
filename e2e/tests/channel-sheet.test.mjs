// A channel's settings sheet in the shipped program, against a real
// zorvi-service: what the sheet stores decides the next popup (the system
// switch, mute, a schedule, keywords, a title template, the sound) and the
// card (template, highlight rules), and a sheet with unsaved changes holds
// navigation behind the discard dialog.
//
// Each rule gets a channel of its own, so one test's settings never decide
// another's popups. "No popup" is asserted once a later popup of another
// channel has arrived, never by waiting for nothing.
//
// With ZORVI_E2E_SCREENSHOTS set to a folder, pictures of every section of
// the sheet and of its inner sheets are saved there, light and dark Korean.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { accessibleText, byRole, setSwitch, waitGone, waitRole } from '../lib/a11y.mjs';
import { pictures } from '../lib/pictures.mjs';
import { MAIN, WAIT_MS, goTo, recordPopups, runtimeCall, subscribe, waitSubscribedLive } from '../lib/program.mjs';
import { startService } from '../lib/service.mjs';
import { openSession, startDriver, windowsByPage } from '../lib/session.mjs';

const NAMES = ['Marker', 'Quiet', 'Hours', 'Keywords', 'Templates', 'Highlights', 'Sounds'];

describe('the channel settings sheet', () => {
  let service;
  let webDriver;
  let dir;
  let driver;
  let popupsSent;
  let picture;
  const channels = {};

  /** Publishes and waits until the host has sent the popup titled `title`; gives its payload. */
  async function popupOf(channel, title, data = {}) {
    await service.publish(channel.publish_key, { data: { title, ...data } });
    // A popup on screen may hold the next one back for its few seconds.
    return driver.wait(
      async () => (await popupsSent()).find((payload) => payload.title === title),
      2 * WAIT_MS,
      `a popup "${title}"`,
    );
  }

  /** Publishes `title` on `channel`, then a marker on another channel; whether `title` popped up before it. */
  async function poppedBeforeMarker(channel, title, data = {}) {
    await service.publish(channel.publish_key, { data: { title, ...data } });
    await popupOf(channels.Marker, `marker ${Math.random().toString(36).slice(2)}`);
    return (await popupsSent()).some((payload) => payload.title === title);
  }

  const sheet = () => waitRole(driver, 'dialog', 'Channel settings');

  async function openSheet(name) {
    // A notification that just arrived moves its row to the top a moment
    // later: the row is clicked once it stands still, as a person would.
    const row = await driver.wait(async () => {
      try {
        const found = await waitRole(driver, 'link', name, { exact: false });
        const before = await found.getRect();
        await new Promise((resolve) => setTimeout(resolve, 200));
        return (await found.getRect()).y === before.y ? found : null;
      } catch {
        return null;
      }
    }, WAIT_MS, `the row of ${name} standing still`);
    await row.click();
    await waitRole(driver, 'heading', name);
    await (await waitRole(driver, 'button', 'Channel settings')).click();
    await sheet();
    await waitRole(driver, 'textbox', 'Channel name');
  }

  /** Saves, closes and leaves the channel's page: a channel on screen raises no popups. */
  async function saveAndLeave() {
    await (await waitRole(driver, 'button', 'Save')).click();
    await waitRole(driver, 'status', 'Saved');
    await (await waitRole(driver, 'button', 'Back to channel')).click();
    await waitGone(driver, 'dialog', 'Channel settings');
    await goTo(driver, '/');
  }

  /** Opens the channel `name` once its row shows the notification `title`, and waits for its card. */
  async function openCard(name, title) {
    // A new notification moves its row to the top: clicked before, the click could meet another row.
    const row = await driver.wait(
      async () => {
        const found = await byRole(driver, 'link', name, { exact: false });
        return found && (await accessibleText(driver, found)).includes(title) ? found : null;
      },
      WAIT_MS,
      `the row of ${name} showing "${title}"`,
    );
    await row.click();
    await driver.wait(
      async () =>
        (await driver.executeScript(
          "return [...document.querySelectorAll('article.card h3.title')].map((el) => el.textContent.trim())",
        )).includes(title),
      WAIT_MS,
      `the card "${title}"`,
    );
  }

  async function closeInner(dialogName, closeName) {
    const dialog = await waitRole(driver, 'dialog', dialogName);
    await (await waitRole(driver, 'button', closeName, { within: dialog })).click();
    await waitGone(driver, 'dialog', dialogName);
  }

  before(async () => {
    dir = mkdtempSync(path.join(tmpdir(), 'zorvi-e2e-sheet-'));
    service = await startService(dir);
    webDriver = await startDriver();
    driver = await openSession(webDriver.url, path.join(dir, 'profile'));
    const windows = await windowsByPage(driver);
    popupsSent = await recordPopups(driver, windows);
    await driver.switchTo().window(windows[MAIN]);
    await driver.manage().window().setRect({ width: 1100, height: 760 });
    picture = pictures(driver, 'sheet');
    await driver.wait(() => driver.executeScript('return Boolean(window.__zorviRuntime)'), WAIT_MS);
    for (const name of NAMES) {
      channels[name] = await service.createChannel({ title: name });
      await subscribe(driver, channels[name], name);
    }
    await waitSubscribedLive(driver, NAMES.length);
    await waitRole(driver, 'link', NAMES.at(-1), { exact: false });
  });

  after(async () => {
    await driver?.quit();
    webDriver?.stop();
    await service?.stop();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  test('system notifications off: stored without a popup; "Mute sound": a silent popup', async () => {
    await openSheet('Quiet');
    await picture.sections('light', '[role=dialog]');
    await setSwitch(driver, 'System notifications', false);
    // Everything below the system switch follows it.
    assert.equal(await (await waitRole(driver, 'switch', 'Mute sound')).isEnabled(), false);
    await saveAndLeave();
    assert.equal(await poppedBeforeMarker(channels.Quiet, 'not shown'), false);
    const viewId = await runtimeCall(
      driver,
      '(runtime, code) => runtime.channels.list().then((list) => list.find((c) => c.title === code).viewId)',
      'Quiet',
    );
    const stored = await runtimeCall(
      driver,
      '(runtime, viewId) => runtime.history.page(viewId, null, 25).then((page) => page.items.map((item) => item.data.title))',
      viewId,
    );
    assert.deepEqual(stored, ['not shown']);

    await openSheet('Quiet');
    await setSwitch(driver, 'System notifications', true);
    await setSwitch(driver, 'Mute sound', true);
    await saveAndLeave();
    const popup = await popupOf(channels.Quiet, 'shown silently');
    assert.equal(popup.silent, true);
  });

  test('a schedule that leaves out today holds the popup back', async () => {
    await openSheet('Hours');
    await setSwitch(driver, 'Alert only on schedule', true);
    const today = new Date().toLocaleDateString('en-US', { weekday: 'long' });
    const day = await waitRole(driver, 'button', today);
    // Weekdays are on at first.
    if ((await day.getAttribute('aria-pressed')) === 'true') await day.click();
    await driver.wait(async () => (await day.getAttribute('aria-pressed')) === 'false', WAIT_MS);
    await saveAndLeave();
    assert.equal(await poppedBeforeMarker(channels.Hours, 'outside the schedule'), false);
  });

  test('an excluded keyword holds back a matching notification and not another', async () => {
    await openSheet('Keywords');
    const area = await waitRole(driver, 'textbox', 'Excluded keywords');
    await area.sendKeys('heartbeat, noise');
    // What was typed stays as typed; the parsed list is what is stored.
    assert.equal(await area.getAttribute('value'), 'heartbeat, noise');
    await saveAndLeave();
    assert.equal(await poppedBeforeMarker(channels.Keywords, 'heartbeat from db-1'), false);
    await popupOf(channels.Keywords, 'disk full on db-1');
  });

  test('a title template renames the popup and the card', async () => {
    await openSheet('Templates');
    const template = await waitRole(driver, 'textbox', 'Title template');
    // In place of the default, which shows the payload's title.
    await template.clear();
    await template.sendKeys('{{ service.name | upper }} down');
    assert.equal(await template.getAttribute('value'), '{{ service.name | upper }} down');
    await (await waitRole(driver, 'button', 'Playground')).click();
    await waitRole(driver, 'dialog', 'Display rules playground');
    await picture('light-playground');
    await closeInner('Display rules playground', 'Done');
    await saveAndLeave();
    await service.publish(channels.Templates.publish_key, {
      data: { title: 'raw title', service: { name: 'db' } },
    });
    const popup = await driver.wait(
      async () => (await popupsSent()).find((payload) => payload.channelTitle === 'Templates'),
      2 * WAIT_MS,
      'the popup of the channel',
    );
    assert.equal(popup.title, 'DB down');
    await openCard('Templates', 'DB down');
    await goTo(driver, '/');
  });

  test('a pattern highlight colours the words it matches in the card', async () => {
    await openSheet('Highlights');
    await (await waitRole(driver, 'button', 'Add highlight')).click();
    await waitRole(driver, 'dialog', 'Highlight');
    await (await waitRole(driver, 'textbox', 'Phrase')).sendKeys('error\\s+\\d+');
    await (await waitRole(driver, 'radio', 'Rose')).click();
    await setSwitch(driver, 'Regular expression', true);
    await picture('light-highlight-editor');
    await (await waitRole(driver, 'button', 'Save highlight')).click();
    await waitGone(driver, 'dialog', 'Highlight');
    await waitRole(driver, 'button', 'Highlight rule 1');
    await saveAndLeave();

    await service.publish(channels.Highlights.publish_key, {
      data: { title: 'Nightly build', body: 'error 42 in step 3, then error 7; no error here' },
    });
    await openCard('Highlights', 'Nightly build');
    // Pattern rules run in a worker; their marks follow the text.
    const marks = await driver.wait(
      async () => {
        const found = await driver.executeScript(
          `return [...document.querySelectorAll('article.card mark')].map((mark) => ({
             text: mark.textContent,
             background: getComputedStyle(mark).backgroundColor,
           }))`,
        );
        return found.length > 0 ? found : null;
      },
      WAIT_MS,
      'marked words in the card',
    );
    assert.deepEqual(
      marks.map((mark) => mark.text),
      ['error 42', 'error 7'],
    );
    // Rose (#f43f5e) shows through the mark: red well above green and blue, and not transparent.
    for (const { background } of marks) {
      // "rgba(r, g, b, a)" or, for a mixed colour, "color(srgb r g b / a)" with parts from 0 to 1.
      const numbers = background.match(/[\d.]+/g).map(Number);
      const scale = background.startsWith('color(') ? 255 : 1;
      const [red, green, blue] = numbers.slice(0, 3).map((part) => part * scale);
      const alpha = numbers[3] ?? 1;
      assert.ok(alpha > 0 && red > green + 40 && red > blue + 20, background);
    }
    await picture('light-highlighted-card');
    await goTo(driver, '/');
  });

  test('a chosen sound goes to the host with the popup', async () => {
    await openSheet('Sounds');
    await (await waitRole(driver, 'button', 'Notification sound', { exact: false })).click();
    await waitRole(driver, 'dialog', 'Notification sound');
    await picture('light-sound');
    await (await waitRole(driver, 'radio', 'Happy Bells', { exact: false })).click();
    await closeInner('Notification sound', 'Close');
    await saveAndLeave();
    const popup = await popupOf(channels.Sounds, 'with happy bells');
    assert.equal(popup.sound, 'happy_bells_notification');
    assert.equal(popup.silent, false);
  });

  test('inner sheets: appearance and the QR code', async () => {
    await openSheet('Sounds');
    await (await waitRole(driver, 'button', 'Appearance', { exact: false })).click();
    await waitRole(driver, 'dialog', 'Choose appearance');
    await picture('light-appearance');
    await closeInner('Choose appearance', 'Done');
    await (await waitRole(driver, 'button', 'QR')).click();
    const qr = await waitRole(driver, 'dialog', 'QR code');
    await driver.wait(
      () => driver.executeScript("const img = arguments[0].querySelector('img'); return Boolean(img?.complete && img.naturalWidth)", qr),
      WAIT_MS,
      'the QR code image',
    );
    assert.equal(await driver.executeScript("return arguments[0].querySelector('img').naturalWidth", qr), 320);
    await picture('light-qr');
    await closeInner('QR code', 'Close QR code');
  });

  test('leaving a sheet with unsaved changes for another channel asks first', async () => {
    // Still open from the test before; an unsaved name makes it dirty.
    await sheet();
    await (await waitRole(driver, 'textbox', 'Channel name')).sendKeys(' (edited)');
    await (await waitRole(driver, 'link', 'Quiet', { exact: false })).click();
    await waitRole(driver, 'alertdialog', 'Save changes before closing?');
    await picture('light-discard');
    await (await waitRole(driver, 'button', 'Close without saving')).click();
    await waitGone(driver, 'dialog', 'Channel settings');
    await waitRole(driver, 'heading', 'Quiet');
    assert.equal(await byRole(driver, 'link', 'Sounds (edited)', { exact: false }), null);
  });

  test('dark and Korean', async () => {
    await runtimeCall(
      driver,
      "(runtime) => runtime.settings.getGlobal().then((global) => runtime.settings.setGlobal({ ...global, theme: 'dark', language: 'ko' }))",
    );
    await waitRole(driver, 'button', '채널 설정');
    await (await waitRole(driver, 'button', '채널 설정')).click();
    await waitRole(driver, 'dialog', '채널 설정');
    await picture.sections('dark-ko', '[role=dialog]');
    await (await waitRole(driver, 'button', '강조 추가')).click();
    await waitRole(driver, 'dialog', '강조');
    await picture('dark-ko-highlight-editor');
    await closeInner('강조', '강조 편집기 닫기');
    await (await waitRole(driver, 'button', '채널로 돌아가기')).click();
    await waitGone(driver, 'dialog', '채널 설정');
  });
});
