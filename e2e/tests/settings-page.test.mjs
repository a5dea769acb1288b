// The settings page in the shipped program, against a real zorvi-service:
// launch at login writes and removes the autostart entry, the connection
// debug panel follows its switch, dark theme and Korean apply at once, and a
// backup saved to the download folder restores channels, favourites and
// settings in a fresh data folder.
//
// With ZORVI_E2E_SCREENSHOTS set to a folder, pictures of the page and the
// debug panel are saved there, light and dark, in English and Korean.
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { setSwitch, waitGone, waitRole } from '../lib/a11y.mjs';
import { pictures } from '../lib/pictures.mjs';
import { MAIN, WAIT_MS, importFile, runtimeCall, subscribe, waitSubscribedLive } from '../lib/program.mjs';
import { startService } from '../lib/service.mjs';
import { openSession, startDriver, windowsByPage } from '../lib/session.mjs';

describe('the settings page', () => {
  let service;
  let webDriver;
  let dir;
  let dataDir;
  let driver;
  let picture;
  const channels = {};

  async function startProgram(folder) {
    driver = await openSession(webDriver.url, folder);
    const windows = await windowsByPage(driver);
    await driver.switchTo().window(windows[MAIN]);
    await driver.manage().window().setRect({ width: 1100, height: 800 });
    await driver.wait(() => driver.executeScript('return Boolean(window.__zorviRuntime)'), WAIT_MS);
    picture = pictures(driver, 'settings');
  }

  async function openSettings(heading = 'Settings') {
    await (await waitRole(driver, 'button', heading)).click();
    await waitRole(driver, 'heading', heading);
  }

  const isDark = () => driver.executeScript("return document.documentElement.classList.contains('dark')");

  before(async () => {
    dir = mkdtempSync(path.join(tmpdir(), 'zorvi-e2e-settings-'));
    dataDir = path.join(dir, 'profile');
    service = await startService(dir);
    webDriver = await startDriver();
    await startProgram(dataDir);
    for (const name of ['Deploys', 'Backups']) {
      channels[name] = await service.createChannel({ title: name });
      channels[name].viewId = await subscribe(driver, channels[name], name);
    }
    await waitSubscribedLive(driver, 2);
    await openSettings();
  });

  after(async () => {
    await driver?.quit();
    webDriver?.stop();
    await service?.stop();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  test('launch at login writes the autostart entry under the data folder and removes it', async () => {
    const folder = path.join(dataDir, 'config', 'autostart');
    const entries = () => (existsSync(folder) ? readdirSync(folder).filter((name) => name.endsWith('.desktop')) : []);
    assert.deepEqual(entries(), []);
    await setSwitch(driver, 'Launch at startup', true);
    await driver.wait(() => entries().length === 1, WAIT_MS, 'the autostart entry');
    const entry = readFileSync(path.join(folder, entries()[0]), 'utf8');
    assert.match(entry, /^Exec=.*--autostart.*--data-dir/m);
    await picture.sections('light-en-page', 'main');
    await setSwitch(driver, 'Launch at startup', false);
    await driver.wait(() => entries().length === 0, WAIT_MS, 'the autostart entry removed');
  });

  test('the connection debug panel shows every line while switched on', async () => {
    const panelText = () =>
      driver.executeScript(
        'return document.querySelector(\'[aria-label="Connection debug panel"]\')?.textContent.replace(/\\s+/g, " ") ?? null',
      );
    assert.equal(await panelText(), null);
    await setSwitch(driver, 'Connection debug', true);
    const shown = await driver.wait(panelText, WAIT_MS, 'the debug panel');
    assert.match(shown, /WebSocket · connected/);
    assert.match(shown, /local=2 · server=2 · retry=0/);
    assert.match(shown, /endpoint=ws:\/\/127\.0\.0\.1:8470\/ws/);
    for (const { channel_code: code } of Object.values(channels)) assert.ok(shown.includes(code), code);
    await picture('light-en-debug-panel');
    await setSwitch(driver, 'Connection debug', false);
    await driver.wait(async () => (await panelText()) === null, WAIT_MS, 'the debug panel gone');
  });

  test('dark theme and Korean apply at once', async () => {
    await (await waitRole(driver, 'button', 'Dark')).click();
    await driver.wait(isDark, WAIT_MS, 'the dark theme');
    assert.equal(
      await driver.executeScript("return getComputedStyle(document.querySelector('main')).backgroundColor"),
      'rgb(16, 25, 34)',
    );
    await picture('dark-en-page');

    await (await waitRole(driver, 'button', 'Language', { exact: false })).click();
    await waitRole(driver, 'dialog', 'Language');
    await (await waitRole(driver, 'radio', '한국어', { exact: false })).click();
    await waitGone(driver, 'dialog', 'Language');
    await waitRole(driver, 'heading', '설정');
    assert.equal(await driver.executeScript('return document.documentElement.lang'), 'ko');
    await waitRole(driver, 'switch', '시작 시 실행');
    await picture.sections('dark-ko-page', 'main');
    await setSwitch(driver, '연결 디버그', true);
    await driver.wait(
      () => driver.executeScript('return Boolean(document.querySelector(\'[aria-label="연결 디버그 패널"]\'))'),
      WAIT_MS,
      'the debug panel in Korean',
    );
    await picture('dark-ko-debug-panel');
    await setSwitch(driver, '연결 디버그', false);

    await (await waitRole(driver, 'button', '언어', { exact: false })).click();
    await (await waitRole(driver, 'radio', 'English', { exact: false })).click();
    await waitRole(driver, 'heading', 'Settings');
    // Still dark: the language change kept the theme.
    assert.equal(await isDark(), true);
  });

  test('a backup saved to the downloads restores channels, favourites and settings in a fresh data folder', async () => {
    // What the backup must carry: a favourite, a channel's own rule and a global one.
    await runtimeCall(driver, '(runtime, viewId) => runtime.channels.setFavorite(viewId, true)', channels.Backups.viewId);
    await runtimeCall(
      driver,
      '(runtime, viewId) => runtime.settings.getChannel(viewId).then((s) => runtime.settings.setChannel(viewId, { ...s, mute: true, minRingLevel: 3 }))',
      channels.Deploys.viewId,
    );
    await setSwitch(driver, 'Mute sound', true);

    const downloads = path.join(dataDir, 'downloads');
    for (const expected of [1, 2]) {
      await (await waitRole(driver, 'button', 'Export')).click();
      const notice = await waitRole(driver, 'status', 'Exported 2 channels', { exact: false });
      assert.match(await notice.getText(), /Saved to Downloads/);
      await driver.wait(() => existsSync(downloads) && readdirSync(downloads).length === expected, WAIT_MS);
    }
    // The second export went beside the first rather than over it.
    const files = readdirSync(downloads).sort();
    assert.match(files[0], /^zorvime-web-\d{4}-\d{2}-\d{2} \(1\)\.json$/);
    assert.match(files[1], /^zorvime-web-\d{4}-\d{2}-\d{2}\.json$/);
    const [second, first] = files.map((file) => JSON.parse(readFileSync(path.join(downloads, file), 'utf8')));
    assert.deepEqual(second.channels, first.channels);
    const document = first;
    assert.equal(document.format, 'zorvime-transfer');
    assert.equal(document.themePref, 'dark');
    assert.equal(document.globalSettings.mute, true);
    await picture('dark-en-exported');

    await driver.quit();
    await startProgram(path.join(dir, 'fresh'));
    assert.equal(await isDark(), false);
    await openSettings();
    await importFile(driver, path.join(downloads, files[1]));
    await waitRole(driver, 'status', 'Imported 2 channels');
    await driver.wait(isDark, WAIT_MS, 'the imported theme');
    await picture('dark-en-imported');

    const list = await runtimeCall(
      driver,
      '(runtime) => runtime.channels.list().then((list) => list.map((c) => ({ title: c.title, favorite: c.favorite })))',
    );
    assert.deepEqual(
      list.sort((a, b) => a.title.localeCompare(b.title)),
      [
        { title: 'Backups', favorite: true },
        { title: 'Deploys', favorite: false },
      ],
    );
    const deploys = await runtimeCall(driver, '(runtime, viewId) => runtime.settings.getChannel(viewId)', channels.Deploys.viewId);
    assert.equal(deploys.mute, true);
    assert.equal(deploys.minRingLevel, 3);
    const global = await runtimeCall(driver, '(runtime) => runtime.settings.getGlobal()');
    assert.equal(global.theme, 'dark');
    assert.equal(global.channelDefaults.mute, true);
    // The page shows what was imported.
    assert.equal(await (await waitRole(driver, 'switch', 'Mute sound')).getAttribute('aria-checked'), 'true');
  });
});
