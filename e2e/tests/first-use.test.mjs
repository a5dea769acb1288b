// What a new user meets first, in the shipped program against a real
// zorvi-service: the codes the service hands out subscribe to the right,
// named channel; a code of no channel is refused with a message; untitled
// channels take the service's title; Korean popups break between words;
// the card, the row, the empty list and the language choices read as they
// should; and a copy that does not update itself says so calmly.
//
// With ZORVI_E2E_SCREENSHOTS set to a folder, pictures of each screen are
// saved there, light and dark, English and Korean.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { Key } from 'selenium-webdriver';

import { accessibleText, byRole, waitGone, waitRole } from '../lib/a11y.mjs';
import { mainWindowShown, requestClose, windowId } from '../lib/desktop.mjs';
import { pictures, useTheme } from '../lib/pictures.mjs';
import { goTo, MAIN, POPUP, runtimeCall, viewIdOf, WAIT_MS, waitSubscribedLive } from '../lib/program.mjs';
import { startService } from '../lib/service.mjs';
import { openSession, startDriver, windowsByPage, zorviBinary } from '../lib/session.mjs';


// Runs in a page: the words of `selector`'s text that the layout splits over two lines.
const BROKEN_WORDS = `
const element = document.querySelector(arguments[0]);
const text = element.firstChild;
const broken = [];
for (const match of text.textContent.matchAll(/\\S+/g)) {
  const range = document.createRange();
  range.setStart(text, match.index);
  range.setEnd(text, match.index + match[0].length);
  const lines = new Set([...range.getClientRects()].map((rect) => Math.round(rect.top)));
  if (lines.size > 1) broken.push(match[0]);
}
return broken;`;

// Runs in a page: the words on the last line of `selector`'s text.
const LAST_LINE_WORDS = `
const element = document.querySelector(arguments[0]);
const text = element.firstChild;
const words = [...text.textContent.matchAll(/\\S+/g)].map((match) => {
  const range = document.createRange();
  range.setStart(text, match.index);
  range.setEnd(text, match.index + match[0].length);
  return { word: match[0], top: Math.round(range.getClientRects()[0].top) };
});
const last = Math.max(...words.map((w) => w.top));
return words.filter((w) => w.top === last).map((w) => w.word);`;

describe('what a new user meets first', () => {
  let service;
  let webDriver;
  let dir;
  let driver;
  let windows;
  let picture;
  let dataDir;

  const inWindow = (page) => driver.switchTo().window(windows[page]);
  const rowNames = () =>
    driver.executeScript("return [...document.querySelectorAll('.row .name')].map((name) => name.textContent.trim())");

  async function setLanguage(language) {
    await runtimeCall(
      driver,
      '(runtime, language) => runtime.settings.getGlobal().then((global) => runtime.settings.setGlobal({ ...global, language }))',
      language,
    );
  }

  /** Types `input` into the add-channel dialog and presses Subscribe. */
  async function addThroughDialog(input) {
    await (await waitRole(driver, 'button', 'Add channel')).click();
    await waitRole(driver, 'dialog', 'Add channel');
    await (await waitRole(driver, 'textbox', 'Channel link or code')).sendKeys(input, Key.TAB);
    await (await waitRole(driver, 'button', 'Subscribe')).click();
  }

  before(async () => {
    dir = mkdtempSync(path.join(tmpdir(), 'zorvi-e2e-first-use-'));
    service = await startService(dir);
    webDriver = await startDriver();
    dataDir = path.join(dir, 'profile');
    driver = await openSession(webDriver.url, dataDir);
    windows = await windowsByPage(driver);
    await inWindow(MAIN);
    await driver.manage().window().setRect({ width: 1100, height: 760 });
    picture = pictures(driver, 'first-use');
  });

  after(async () => {
    // The last test ends the program itself.
    await driver?.quit().catch(() => undefined);
    webDriver?.stop();
    await service?.stop();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  test('the empty list leaves no word alone on its last line', async () => {
    await waitRole(driver, 'complementary');
    const selector = 'aside .empty-line';
    await driver.wait(() => driver.executeScript('return Boolean(document.querySelector(arguments[0]))', selector), WAIT_MS);
    for (const width of [1100, 760]) {
      await driver.manage().window().setRect({ width, height: 760 });
      const last = await driver.executeScript(LAST_LINE_WORDS, selector);
      assert.ok(last.length > 1, `at ${width} px the last line holds only ${JSON.stringify(last)}`);
    }
    await driver.manage().window().setRect({ width: 1100, height: 760 });
    await picture('empty-list');
  });

  test('a code the service never made is refused with a message; nothing is subscribed', async () => {
    const made = await service.createChannel({ title: 'Builds' });
    // A code of no channel, and the API's lower-case code, which reads as a publish key.
    for (const input of ['0123-4567-89AB-CDEF-0123-4567-89AB-CDEF', made.channel_code]) {
      await addThroughDialog(input);
      const alert = await waitRole(driver, 'alert', null, { within: await waitRole(driver, 'dialog', 'Add channel') });
      assert.equal(
        await accessibleText(driver, alert),
        'The service has no channel with this code. Check the link or code you pasted.',
      );
      await picture('add-not-found');
      await (await waitRole(driver, 'button', 'Cancel')).click();
      await waitGone(driver, 'dialog', 'Add channel');
    }
    assert.deepEqual(await runtimeCall(driver, '(runtime) => runtime.channels.list()'), []);
  });

  test('the link and the codes the service hands out subscribe to the channel, named', async () => {
    const byLink = await service.createChannel({ title: 'Deploys' });
    const byCode = await service.createChannel({ title: 'Backups' });
    for (const [input, channel, name] of [
      [byLink.channel_url, byLink, 'Deploys'],
      [byCode.subscribe_code, byCode, 'Backups'],
    ]) {
      await addThroughDialog(input);
      await waitGone(driver, 'dialog', 'Add channel');
      await driver.wait(
        async () => new URL(await driver.getCurrentUrl()).pathname === `/v/${viewIdOf(channel.channel_code)}`,
        WAIT_MS,
        `the channel added by ${input}`,
      );
      await waitRole(driver, 'heading', name);
    }
    await goTo(driver, '/');
    await driver.wait(async () => (await rowNames()).sort().join() === 'Backups,Deploys', WAIT_MS, 'both rows named');
  });

  test('a channel subscribed without a title takes the service\'s', async () => {
    const untitled = await service.createChannel({ title: 'Nightly jobs' });
    await runtimeCall(driver, '(runtime, code) => runtime.channels.subscribe(code).then(() => null)', untitled.subscribe_code);
    await driver.wait(async () => (await rowNames()).includes('Nightly jobs'), WAIT_MS, 'the row named by the service');
    const row = await waitRole(driver, 'link', 'Nightly jobs', { exact: false });
    // A channel without notifications says so once.
    assert.equal(await accessibleText(driver, row), 'Nightly jobs Waiting for first notification');
  });

  test('a card without badges has no empty row above its title', async () => {
    const channel = await service.createChannel({ title: 'Plain' });
    const live = await driver.executeScript('return window.__zorviRuntime.realtime.debug.snapshot().serverSubscribedChannelCount');
    await runtimeCall(driver, '(runtime, code) => runtime.channels.subscribe(code).then(() => null)', channel.subscribe_code);
    // Published once the service delivers the channel live, so both arrive as they would on screen.
    await waitSubscribedLive(driver, live + 1);
    await service.publish(channel.publish_key, { title: 'Backup finished', body: 'All 14 volumes copied.' });
    await service.publish(channel.publish_key, {
      data: { title: 'Backup slow', body: 'Took 3 hours.' },
      controls: { severity: 'warning' },
    });
    await (await waitRole(driver, 'link', 'Plain', { exact: false })).click();
    const tops = async (title) =>
      driver.executeScript(
        `const card = [...document.querySelectorAll('article')].find((a) => a.getAttribute('aria-labelledby') && document.getElementById(a.getAttribute('aria-labelledby')).textContent.trim() === arguments[0]);
         const top = (el) => Math.round(el.getBoundingClientRect().top);
         return { card: top(card), title: top(document.getElementById(card.getAttribute('aria-labelledby'))), time: top(card.querySelector('time')) };`,
        title,
      );
    await waitRole(driver, 'heading', 'Backup finished');
    const plain = await tops('Backup finished');
    const badged = await tops('Backup slow');
    // The plain card's title sits in the row of its time; the badged one's below its badges.
    assert.ok(Math.abs(plain.title - plain.time) <= 6, JSON.stringify(plain));
    assert.ok(badged.title - badged.time >= 14, JSON.stringify(badged));
    await picture('cards');
  });

  test('a Korean popup breaks its body between words', async () => {
    const channel = await service.createChannel({ title: '알림' });
    await runtimeCall(driver, '(runtime, code) => runtime.channels.subscribe(code).then(() => null)', channel.subscribe_code);
    await goTo(driver, '/');
    const subscribed = (await runtimeCall(driver, '(runtime) => runtime.channels.list()')).length;
    await driver.wait(
      () =>
        driver.executeScript(
          'return window.__zorviRuntime.realtime.debug.snapshot().serverSubscribedChannelCount === arguments[0]',
          subscribed,
        ),
      WAIT_MS,
      'the live subscription',
    );
    // Hangul syllables share one width: of two bodies one syllable apart, at
    // least one has a word across the end of its first line.
    for (const [index, lead] of ['', '새'].entries()) {
      const body = lead + Array(14).fill('서버점검').join(' ');
      const title = `점검 안내 ${index + 1}`;
      await inWindow(MAIN);
      await service.publish(channel.publish_key, { title, body });
      await inWindow(POPUP);
      await driver.wait(
        () => driver.executeScript("return document.querySelector('.card .title')?.textContent.trim() === arguments[0]", title),
        WAIT_MS,
        `the popup ${title}`,
      );
      assert.deepEqual(await driver.executeScript(BROKEN_WORDS, '.card .body'), [], title);
      const lines = await driver.executeScript(
        "const body = document.querySelector('.card .body'); return Math.round(body.getBoundingClientRect().height / parseFloat(getComputedStyle(body).lineHeight))",
      );
      assert.ok(lines >= 2, 'the body wraps');
    }
    await inWindow(MAIN);
  });

  test('the settings page: language choices say what they do; the updates section is calm', async () => {
    for (const [language, theme] of [
      ['en', 'light'],
      ['ko', 'dark'],
    ]) {
      await setLanguage(language);
      await useTheme(driver, theme);
      await goTo(driver, '/settings');
      const english = language === 'en';
      const updates = await waitRole(driver, 'region', english ? 'App updates' : '앱 업데이트');
      assert.equal(await byRole(driver, 'alert', null, { within: updates }), null);
      const calm = english
        ? 'This copy of Zorvi is updated the way it was installed'
        : '이 Zorvi는 설치한 방법으로 업데이트됩니다';
      assert.ok((await accessibleText(driver, updates)).includes(calm));
      assert.equal(await byRole(driver, 'button', english ? 'Check for updates' : '업데이트 확인', { within: updates }), null);
      await driver.executeScript('arguments[0].scrollIntoView({ block: "center" })', updates);
      await picture(`updates-${theme}-${language}`);

      await (await waitRole(driver, 'button', english ? 'Language' : '언어', { exact: false })).click();
      const sheet = await waitRole(driver, 'dialog', english ? 'Language' : '언어');
      const details = await driver.executeScript(
        "return [...arguments[0].querySelectorAll('[role=radio]')].map((radio) => radio.textContent.replace(/\\s+/g, ' ').trim())",
        sheet,
      );
      assert.deepEqual(
        details.slice(1),
        english
          ? ['English Show Zorvi in English.', '한국어 Show Zorvi in Korean.']
          : ['English Zorvi을 영어로 표시합니다.', '한국어 Zorvi을 한국어로 표시합니다.'],
      );
      await picture(`language-${theme}-${language}`);
      await driver.switchTo().activeElement().sendKeys(Key.ESCAPE);
      await waitGone(driver, 'dialog', english ? 'Language' : '언어');
    }
    await setLanguage('en');
    await useTheme(driver, 'light');
  });

  test('with no tray on screen the first close says Zorvi keeps running; Quit in the desktop entry ends it', async () => {
    const launch = (...args) => execFileSync(zorviBinary(), ['--data-dir', dataDir, ...args], { stdio: 'ignore', timeout: WAIT_MS });
    await setLanguage('ko');
    await goTo(driver, '/');
    // This desktop (a plain window manager) has no tray host.
    requestClose(windowId('Zorvi'));
    await waitRole(driver, 'alertdialog', 'Zorvi은 계속 실행됩니다');
    assert.ok(mainWindowShown(), 'the window stays while it says so');
    await picture('keeps-running-light-ko');
    await useTheme(driver, 'dark');
    await picture('keeps-running-dark-ko');
    await useTheme(driver, 'light');
    // Pressed from the page: the driver's own click waits for a frame that a hidden window never draws.
    await driver.executeScript('arguments[0].click()', await waitRole(driver, 'button', '확인'));
    await driver.wait(() => !mainWindowShown(), WAIT_MS, 'the window hidden');

    // Launched again, the window comes back; told once, a close now simply hides it.
    launch();
    await driver.wait(() => mainWindowShown(), WAIT_MS, 'the window shown again');
    requestClose(windowId('Zorvi'));
    await driver.wait(() => !mainWindowShown(), WAIT_MS, 'the window hidden at once');
    assert.equal(await byRole(driver, 'alertdialog'), null);

    // The desktop entry's "Quit" action ends the running program.
    launch('--quit');
    await driver.wait(() => windowId('Zorvi') === null, WAIT_MS, 'the program gone');
  });
});
