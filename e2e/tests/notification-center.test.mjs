// The desktop's own notification center in the shipped program: without a
// notification server on the session bus the setting cannot be used and
// Zorvi's popup shows; with the stand-in server the setting turns on, the
// server receives exactly the notifications Zorvi raises (urgency, actions,
// sound hints, markup escaped, the newest replacing the one open) and no
// popup appears; its default action opens the channel in the main window;
// when the server goes away, Zorvi's popup takes over again.
//
// With ZORVI_E2E_SCREENSHOTS set to a folder, pictures of the setting
// (available and not) are saved there, light and dark, in English and Korean.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { setSwitch, waitRole } from '../lib/a11y.mjs';
import { mainWindowShown, startNotificationServer } from '../lib/desktop.mjs';
import { pictures } from '../lib/pictures.mjs';
import { MAIN, WAIT_MS, goTo, recordPopups, runtimeCall, subscribe, waitSubscribedLive } from '../lib/program.mjs';
import { startService } from '../lib/service.mjs';
import { invokeIn, openSession, startDriver, windowsByPage } from '../lib/session.mjs';

const SETTING = "Show notifications in the desktop's notification center";
const UNAVAILABLE = 'This desktop has no notification center running, so Zorvi shows notifications in its own popup.';

describe("the desktop's notification center", () => {
  let service;
  let webDriver;
  let dir;
  let driver;
  let windows;
  let popupsSent;
  let picture;
  let server = null;
  const channels = {};

  const notifies = () => server.calls().filter((call) => call.call === 'Notify');

  async function mainPath() {
    await driver.switchTo().window(windows[MAIN]);
    return new URL(await driver.getCurrentUrl()).pathname;
  }

  /** Waits until the main page's channel list shows `text` as the channel's latest notification. */
  async function listed(name, text) {
    await driver.switchTo().window(windows[MAIN]);
    await driver.wait(
      () =>
        driver.executeScript(
          'return document.querySelector(`.row[data-view-id="${arguments[0]}"] .preview`)?.textContent.trim() === arguments[1]',
          channels[name].viewId,
          text,
        ),
      WAIT_MS,
      `"${text}" listed for ${name}`,
    );
  }

  const setGlobal = (change) =>
    runtimeCall(
      driver,
      '(runtime, change) => runtime.settings.getGlobal().then((global) => runtime.settings.setGlobal({ ...global, ...change }))',
      change,
    );

  /** The setting's section in both themes and both languages. */
  async function picturesOfSetting(state) {
    for (const language of ['en', 'ko']) {
      for (const theme of ['light', 'dark']) {
        await setGlobal({ theme, language });
        // The page takes the new language in its own time.
        await driver.wait(
          () =>
            driver.executeScript(
              `const label = [...document.querySelectorAll('main section h3')].find((h) => h.textContent.trim() === arguments[0]);
               label?.closest('section').scrollIntoView({ block: 'center', behavior: 'instant' });
               return Boolean(label);`,
              language === 'en' ? 'Desktop notification center' : '데스크톱 알림 센터',
            ),
          WAIT_MS,
          `the setting's section in ${language}`,
        );
        await picture(`${state}-${theme}-${language}`);
      }
    }
    await setGlobal({ theme: 'light', language: 'en' });
  }

  before(async () => {
    dir = mkdtempSync(path.join(tmpdir(), 'zorvi-e2e-center-'));
    service = await startService(dir);
    webDriver = await startDriver();
    driver = await openSession(webDriver.url, path.join(dir, 'profile'));
    windows = await windowsByPage(driver);
    await driver.switchTo().window(windows[MAIN]);
    await driver.manage().window().setRect({ width: 1100, height: 800 });
    await driver.wait(() => driver.executeScript('return Boolean(window.__zorviRuntime)'), WAIT_MS);
    picture = pictures(driver, 'notification-center');
    for (const name of ['Deploys', 'Backups']) {
      channels[name] = await service.createChannel({ title: name });
      channels[name].viewId = await subscribe(driver, channels[name], name);
    }
    await waitSubscribedLive(driver, 2);
    popupsSent = await recordPopups(driver, windows);
  });

  after(async () => {
    await server?.stop();
    await driver?.quit();
    webDriver?.stop();
    await service?.stop();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  test("without a notification server the setting cannot be used, and Zorvi's popup shows", async () => {
    await goTo(driver, '/settings');
    const control = await waitRole(driver, 'switch', SETTING);
    assert.equal(await control.getAttribute('aria-checked'), 'false');
    assert.equal(await control.isEnabled(), false);
    assert.ok((await driver.findElement({ css: 'main' }).getText()).includes(UNAVAILABLE));
    await picturesOfSetting('unavailable');

    // Chosen before, on a desktop that had a server: still Zorvi's popup.
    await runtimeCall(driver, (runtime) => runtime.platform.setNotificationCenterChosen(true));
    await goTo(driver, '/');
    await service.publish(channels.Deploys.publish_key, { title: 'No center', body: 'popup instead' });
    await driver.wait(async () => (await popupsSent()).some((popup) => popup.title === 'No center'), WAIT_MS, 'the popup');
    await runtimeCall(driver, (runtime) => runtime.platform.setNotificationCenterChosen(false));
  });

  test('a server coming on the bus makes the setting usable, and it turns on', async () => {
    await goTo(driver, '/settings');
    await waitRole(driver, 'switch', SETTING);
    server = await startNotificationServer(false);
    const control = await driver.wait(
      async () => {
        const found = await waitRole(driver, 'switch', SETTING);
        return (await found.isEnabled()) ? found : null;
      },
      WAIT_MS,
      'the setting usable',
    );
    assert.equal(await control.getAttribute('aria-checked'), 'false');
    assert.ok(!(await driver.findElement({ css: 'main' }).getText()).includes(UNAVAILABLE));
    await setSwitch(driver, SETTING, true);
    await picturesOfSetting('available');
    assert.equal(await runtimeCall(driver, (runtime) => runtime.platform.isNotificationCenterChosen()), true);
  });

  test('the server receives exactly the notifications Zorvi raises, and no popup shows', async () => {
    await goTo(driver, '/');
    const popupsBefore = (await popupsSent()).length;
    await service.publish(channels.Deploys.publish_key, { title: 'Deploy finished', body: '<b>web-3</b> & co are live' });
    await driver.wait(() => notifies().length === 1, WAIT_MS, 'the first notification at the server');
    // One that the rules hide reaches nobody.
    await service.publish(channels.Backups.publish_key, { data: { title: 'Hidden', body: 'kept quiet' }, controls: { show: 'hide' } });
    await listed('Backups', 'Hidden - kept quiet');
    await service.publish(channels.Backups.publish_key, {
      data: { title: 'Backup failed', body: 'db-1: disk full' },
      controls: { severity: 'critical', level: 3 },
    });
    await driver.wait(() => notifies().length === 2, WAIT_MS, 'the second notification at the server');
    await listed('Backups', 'Backup failed - db-1: disk full');

    const [first, second] = notifies();
    assert.equal(first.appName, 'Zorvi');
    assert.match(first.appIcon, /^file:\/\/\/.+\/icons\/zorvi-128\.png$/);
    assert.equal(first.expireTimeout, -1);
    assert.deepEqual(
      notifies().map(({ summary, body, actions, hints, replacesId }) => ({ summary, body, actions, hints, replacesId })),
      [
        {
          summary: 'Deploy finished',
          body: '&lt;b&gt;web-3&lt;/b&gt; &amp; co are live',
          actions: ['default', 'Open Deploys'],
          hints: { urgency: 1, 'desktop-entry': 'app.zorvi.client', 'sound-name': 'message-new-instant' },
          replacesId: 0,
        },
        {
          summary: 'Backup failed',
          body: 'db-1: disk full',
          actions: ['default', 'Open Backups'],
          hints: { urgency: 2, 'desktop-entry': 'app.zorvi.client', 'sound-name': 'message-new-instant' },
          // The newest takes the place of the one still open.
          replacesId: first.id,
        },
      ],
    );
    assert.equal(second.id, first.id);
    assert.equal((await popupsSent()).length, popupsBefore);
  });

  test("its default action opens the channel in Zorvi's main window", async () => {
    const [{ id }] = notifies();
    assert.deepEqual(await invokeIn(driver, windows[MAIN], 'windows_hide_main_window'), { ok: null });
    await driver.wait(() => !mainWindowShown(), WAIT_MS, 'the main window hidden');
    server.invoke(id, 'default');
    await driver.wait(() => mainWindowShown(), WAIT_MS, 'the main window shown');
    await driver.wait(async () => (await mainPath()) === `/v/${channels.Backups.viewId}`, WAIT_MS, 'the channel opened');

    // The server closed it after the click: the next one is a new notification.
    await goTo(driver, '/');
    await service.publish(channels.Deploys.publish_key, { title: 'After the click', body: 'a new one' });
    await driver.wait(() => notifies().length === 3, WAIT_MS, 'the third notification at the server');
    assert.equal(notifies()[2].replacesId, 0);
  });

  test("when the server goes away, Zorvi's popup takes over again", async () => {
    await server.stop();
    server = null;
    await service.publish(channels.Deploys.publish_key, { title: 'Server gone', body: 'back to the popup' });
    await driver.wait(async () => (await popupsSent()).some((popup) => popup.title === 'Server gone'), WAIT_MS, 'the popup');
  });
});
