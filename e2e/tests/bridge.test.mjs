// The shipped program driven through WebKitWebDriver: its two windows, the
// bridge from a real page to the host's commands and files, the permission
// rule by window, and the web profile kept across runs.
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { invokeIn, openSession, startDriver, windowsByPage } from '../lib/session.mjs';

const MAIN = '/index.html';
const POPUP = '/notification-popup';

describe('zorvi under WebDriver', () => {
  let webDriver;
  let dataDir;
  let driver;
  let windows;

  before(async () => {
    webDriver = await startDriver();
    dataDir = mkdtempSync(path.join(tmpdir(), 'zorvi-e2e-'));
    driver = await openSession(webDriver.url, dataDir);
    windows = await windowsByPage(driver);
  });

  after(async () => {
    await driver?.quit();
    webDriver?.stop();
    if (dataDir) rmSync(dataDir, { recursive: true, force: true });
  });

  test('both windows are window handles at their pages', async () => {
    assert.deepEqual(Object.keys(windows).sort(), [MAIN, POPUP].sort());
    await driver.switchTo().window(windows[MAIN]);
    assert.equal(await driver.getCurrentUrl(), 'zorvi://localhost/index.html');
    assert.equal(await driver.executeScript('return window.__zorvi.label'), 'main');
    await driver.switchTo().window(windows[POPUP]);
    assert.equal(await driver.executeScript('return window.__zorvi.label'), 'notification-popup');
  });

  test('a subscription from the page is written to the channels file', async () => {
    const code = '0123456789abcdef0123456789abcdef';
    const result = await invokeIn(driver, windows[MAIN], 'channels_subscribe', {
      channelCode: `  ${code} `,
      title: 'From the page',
    });
    assert.deepEqual(result, { ok: [code] });
    const file = path.join(dataDir, 'config', 'app.zorvi.client', 'zorvime-channels.json');
    assert.deepEqual(JSON.parse(readFileSync(file, 'utf8')), [code]);
    assert.deepEqual(await invokeIn(driver, windows[POPUP], 'channels_list'), { ok: [code] });
  });

  test('unknown commands and main-only commands from the popup are refused', async () => {
    const cases = [
      [MAIN, 'channels_nope', 'Command channels_nope not found'],
      [MAIN, 'Channels_list', 'Command Channels_list not found'],
      [POPUP, 'plugin:autostart|is_enabled', 'Command plugin:autostart|is_enabled not allowed by ACL'],
      [POPUP, 'plugin:opener|open_url', 'Command plugin:opener|open_url not allowed by ACL'],
      [POPUP, 'plugin:process|restart', 'Command plugin:process|restart not allowed by ACL'],
    ];
    for (const [page, cmd, text] of cases) {
      assert.deepEqual(await invokeIn(driver, windows[page], cmd, { url: 'https://example.org/' }), {
        error: text,
      }, `${cmd} from ${page}`);
    }
    assert.deepEqual(await invokeIn(driver, windows[MAIN], 'plugin:autostart|is_enabled'), { ok: false });
  });

  test('arguments nested deeper than the host takes are answered with its error, every time', async () => {
    const contract = JSON.parse(readFileSync(new URL('../../contract/bridge.json', import.meta.url), 'utf8'));
    const { tooDeepError } = contract.limits;
    await driver.switchTo().window(windows[MAIN]);
    // Built in the page: WebDriver's own serialisation would give up on them first.
    const answers = await driver.executeScript(
      `const nested = (levels) => {
         let value = 'core';
         for (let i = 0; i < levels; i += 1) value = [value];
         return value;
       };
       const call = (levels) => window.__zorvi.invoke('greet', { name: 'x', deep: nested(levels) }).then(
         (value) => ({ ok: value }),
         (error) => ({ error: error.message }));
       const settled = (levels) => Promise.race([
         call(levels),
         new Promise((resolve) => setTimeout(() => resolve({ unsettled: levels }), 5000))]);
       return Promise.all([62, 63, 100000, 100000, 100000].map(settled));`,
    );
    assert.deepEqual(answers, [
      { ok: "Hello, x! You've been greeted from the Zorvi host!" },
      { error: tooDeepError },
      { error: tooDeepError },
      { error: tooDeepError },
      { error: tooDeepError },
    ]);
    // The host gives the same answer to a message that skips the page's check.
    const fromHost = await driver.executeScript(
      `let deep = 'core';
       for (let i = 0; i < 100; i += 1) deep = [deep];
       return Promise.resolve(window.webkit.messageHandlers.zorvi.postMessage({ cmd: 'greet', args: { name: 'x', deep } }))
         .then((value) => ({ ok: value }), (error) => ({ error: String(error.message ?? error) }));`,
    );
    assert.deepEqual(fromHost, { error: tooDeepError });
  });
});

describe('the web profile across runs', () => {
  let webDriver;
  let dataDir;

  before(async () => {
    webDriver = await startDriver();
    dataDir = mkdtempSync(path.join(tmpdir(), 'zorvi-e2e-profile-'));
  });

  after(() => {
    webDriver?.stop();
    if (dataDir) rmSync(dataDir, { recursive: true, force: true });
  });

  test('local storage written in one run is there in the next', async () => {
    const value = `kept ${Date.now()}`;
    let driver = await openSession(webDriver.url, dataDir);
    try {
      await driver.switchTo().window((await windowsByPage(driver))[MAIN]);
      await driver.executeScript("localStorage.setItem('zorvi.e2e-kept', arguments[0])", value);
    } finally {
      await driver.quit();
    }
    driver = await openSession(webDriver.url, dataDir);
    try {
      // The other window shares the profile too.
      await driver.switchTo().window((await windowsByPage(driver))[POPUP]);
      assert.equal(await driver.executeScript("return localStorage.getItem('zorvi.e2e-kept')"), value);
    } finally {
      await driver.quit();
    }
  });
});
