// The road of one notification through the shipped program: a channel made on
// a real zorvi-service is added on the main window's page; what the service
// publishes reaches the popup window at the bottom-right of the work area; a
// newer one replaces it; a click opens the channel in the main window;
// closing the popup window dismisses its popup; the desktop's do-not-disturb
// holds popups back unless the channel is urgent.
//
// With ZORVI_E2E_SCREENSHOTS set to a folder, the popups of each severity are
// also saved there as PNG pictures of the screen.
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { By, until } from 'selenium-webdriver';

import { waitRole } from '../lib/a11y.mjs';
import { geometry, requestClose, screenshot, startNotificationServer, windowId, workArea } from '../lib/desktop.mjs';
import { viewIdOf } from '../lib/program.mjs';
import { startService } from '../lib/service.mjs';
import { openSession, startDriver, windowsByPage } from '../lib/session.mjs';

const MAIN = '/index.html';
const POPUP = '/notification-popup';
const POPUP_TITLE = 'Zorvi notification';
const POPUP_SIZE = { width: 380, height: 156 };
const MARGIN = 16;
const WAIT_MS = 10000;

describe('the road of one notification', () => {
  let service;
  let webDriver;
  let dir;
  let driver;
  let windows;
  let channel;
  let viewId;

  const inWindow = (page) => driver.switchTo().window(windows[page]);
  const popupWindow = () => windowId(POPUP_TITLE);
  const popupMapped = () => {
    const id = popupWindow();
    return id !== null && geometry(id).mapped;
  };

  // The card as the popup page shows it, or null without one.
  async function popupCard() {
    await inWindow(POPUP);
    return driver.executeScript(`
      const card = document.querySelector('.card');
      if (!card) return null;
      const text = (selector) => card.querySelector(selector)?.textContent.trim() ?? null;
      return {
        tone: card.dataset.tone,
        channel: text('.channel-name'),
        title: text('.title'),
        body: text('.body'),
        badges: [...card.querySelectorAll('.badge')].map((badge) => badge.textContent.trim()),
        strip: getComputedStyle(card.querySelector('.strip')).backgroundColor,
      };`);
  }

  // Waits until the popup window is on screen with the card of `title`.
  async function shownPopup(title) {
    return driver.wait(async () => {
      const card = await popupCard();
      return card?.title === title && popupMapped() ? card : null;
    }, WAIT_MS, `a popup titled "${title}" on screen`);
  }

  // Every payload the host sent to the popup page since the start.
  async function payloadsSent() {
    await inWindow(POPUP);
    return driver.executeScript('return [...window.__popupsSent]');
  }

  const popupsSent = async () => (await payloadsSent()).map((payload) => payload.title);

  // Records the host's events to a window's page, from now on.
  async function recordEvents(page, event) {
    await inWindow(page);
    await driver.wait(() => driver.executeScript('return Boolean(window.__zorvi)'), WAIT_MS);
    await driver.executeScript(
      `const [event] = arguments;
       window.__events ??= {};
       window.__events[event] = [];
       return window.__zorvi.listen(event, ({ payload }) => window.__events[event].push(payload));`,
      event,
    );
  }

  async function eventsIn(page, event) {
    await inWindow(page);
    return driver.executeScript('return window.__events[arguments[0]]', event);
  }

  // Text content in the main window: WebDriver's visible text reads some
  // rendered rows as empty.
  async function mainTexts(selector) {
    await inWindow(MAIN);
    return driver.executeScript(
      'return [...document.querySelectorAll(arguments[0])].map((node) => node.textContent.trim())',
      selector,
    );
  }

  async function mainPath() {
    await inWindow(MAIN);
    return new URL(await driver.getCurrentUrl()).pathname;
  }

  async function goMain(to) {
    await inWindow(MAIN);
    await driver.executeScript('window.__zorvime_goto(arguments[0])', to);
    await driver.wait(async () => (await mainPath()) === to, WAIT_MS, `the main window at ${to}`);
  }

  // Clears the screen, unless the popup already went by itself.
  async function dismissPopup() {
    await inWindow(POPUP);
    if (popupMapped()) await driver.findElement(By.css('.card .dismiss')).click();
    await driver.wait(() => !popupMapped(), WAIT_MS, 'the popup window hidden');
  }

  before(async () => {
    dir = mkdtempSync(path.join(tmpdir(), 'zorvi-e2e-popup-'));
    service = await startService(dir);
    channel = await service.createChannel({ title: 'Deploys', icon: 'construction', accent: 'amber' });
    viewId = viewIdOf(channel.channel_code);
    webDriver = await startDriver();
    driver = await openSession(webDriver.url, path.join(dir, 'profile'));
    windows = await windowsByPage(driver);

    await inWindow(POPUP);
    await driver.wait(() => driver.executeScript('return Boolean(window.__zorvi)'), WAIT_MS);
    await driver.executeScript(`
      window.__popupsSent = [];
      return window.__zorvi.listen('zorvime:windows-popup', ({ payload }) => window.__popupsSent.push(payload));`);
  });

  after(async () => {
    await driver?.quit();
    webDriver?.stop();
    await service?.stop();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  test('a channel added by its short code on the main page is followed live', async () => {
    await inWindow(MAIN);
    await (await waitRole(driver, 'button', 'Add channel')).click();
    await (await waitRole(driver, 'textbox', 'Channel link or code')).sendKeys(channel.short_code);
    await (await waitRole(driver, 'button', 'Subscribe')).click();
    await driver.wait(until.elementLocated(By.css(`.row[data-view-id="${viewId}"]`)), WAIT_MS);
    assert.deepEqual(await mainTexts('.row .name'), ['Deploys']);
    // Published from now on, a notification reaches this client live.
    await driver.wait(
      () => driver.executeScript('return window.__zorviRuntime.realtime.debug.snapshot().serverSubscribedChannelCount === 1'),
      WAIT_MS,
      'the service confirming the subscription',
    );
    // Adding opens the channel; a channel on screen raises no popups, so the list is shown instead.
    await goMain('/');
  });

  test('a published notification pops up at the bottom-right of the work area', async () => {
    await service.publish(channel.publish_key, { title: 'Deploy finished', body: 'web-3 is live' });
    const card = await shownPopup('Deploy finished');
    assert.deepEqual(card, {
      tone: 'neutral',
      channel: 'Deploys',
      title: 'Deploy finished',
      body: 'web-3 is live',
      badges: [],
      strip: 'rgb(250, 250, 250)',
    });

    const area = workArea();
    const { mapped, ...placed } = geometry(popupWindow());
    assert.ok(mapped);
    assert.deepEqual(placed, {
      x: area.x + area.width - POPUP_SIZE.width - MARGIN,
      y: area.y + area.height - POPUP_SIZE.height - MARGIN,
      ...POPUP_SIZE,
    });
  });

  test('a newer notification replaces the one on screen', async () => {
    await service.publish(channel.publish_key, { title: 'Second deploy', body: 'web-4 is live' });
    await shownPopup('Second deploy');
    assert.deepEqual(await popupsSent(), ['Deploy finished', 'Second deploy']);
  });

  test('a click on the card hides the popup and opens the channel in the main window', async () => {
    await inWindow(POPUP);
    await driver.findElement(By.css('.card .open')).click();
    await driver.wait(() => !popupMapped(), WAIT_MS, 'the popup window hidden');
    await driver.wait(async () => (await mainPath()) === `/v/${viewId}`, WAIT_MS, 'the main window at the channel');

    await driver.wait(async () => (await mainTexts('article.card h3.title')).length > 0, WAIT_MS, 'the channel page');
    assert.deepEqual(await mainTexts('main h1'), ['Deploys']);
    assert.deepEqual(await mainTexts('article.card h3.title'), ['Second deploy', 'Deploy finished']);
  });

  test('each severity has its own card', async () => {
    // Off the channel's page: a channel on screen raises no popups.
    await goMain('/');
    const shots = process.env.ZORVI_E2E_SCREENSHOTS;
    if (shots) mkdirSync(shots, { recursive: true });
    const cases = [
      { severity: 'info', controls: {}, tone: 'neutral', badges: [], strip: 'rgb(250, 250, 250)' },
      {
        severity: 'warning',
        controls: { severity: 'warning', level: 2 },
        tone: 'warning',
        badges: ['WARNING', 'Lv.2'],
        strip: 'rgb(245, 158, 11)',
      },
      {
        severity: 'critical',
        controls: { severity: 'critical', level: 3, ring: 'silent' },
        tone: 'critical',
        badges: ['CRITICAL', 'SILENT', 'Lv.3'],
        strip: 'rgb(220, 38, 38)',
      },
    ];
    for (const { severity, controls, ...expected } of cases) {
      const title = `Disk usage ${severity}`;
      await service.publish(channel.publish_key, {
        data: { title, body: 'db-1 /var is at 91 % and still growing' },
        controls,
      });
      const card = await shownPopup(title);
      assert.deepEqual(
        { tone: card.tone, badges: card.badges, strip: card.strip },
        expected,
        severity,
      );
      if (shots) {
        await driver.wait(
          () => driver.executeScript(
            "return document.querySelector('.card').getAnimations().every((a) => a.playState === 'finished')",
          ),
          WAIT_MS,
        );
        screenshot(geometry(popupWindow()), path.join(shots, `popup-${severity}.png`));
      }
    }
    await dismissPopup();
  });

  test('a close request on the popup window hides it and dismisses its popup', async () => {
    await recordEvents(POPUP, 'zorvime:window-close-requested');
    await recordEvents(MAIN, 'zorvime:windows-popup-dismissed');
    await service.publish(channel.publish_key, { title: 'Closing time', body: 'closed by the window manager' });
    await shownPopup('Closing time');
    const { popupId } = (await payloadsSent()).at(-1);

    requestClose(popupWindow());
    await driver.wait(() => !popupMapped(), WAIT_MS, 'the popup window hidden');
    await driver.wait(
      async () => (await eventsIn(MAIN, 'zorvime:windows-popup-dismissed')).some((event) => event.popupId === popupId),
      WAIT_MS,
      'the main window told of the dismissal',
    );
    assert.deepEqual(await eventsIn(POPUP, 'zorvime:window-close-requested'), [null]);
  });

  test('do-not-disturb holds popups back unless the channel is always urgent', async () => {
    const server = await startNotificationServer(true);
    try {
      const before = await popupsSent();
      await service.publish(channel.publish_key, { title: 'Quiet hours', body: 'held back' });
      // Once the main page lists it, its popup has been asked for and refused.
      await driver.wait(
        async () => (await mainTexts(`.row[data-view-id="${viewId}"] .preview`))[0] === 'Quiet hours - held back',
        WAIT_MS,
        'the notification in the channel list',
      );
      assert.equal(popupMapped(), false);

      await inWindow(MAIN);
      await driver.executeScript(
        `const [viewId] = arguments;
         const settings = window.__zorviRuntime.settings;
         return settings.getChannel(viewId).then((current) => settings.setChannel(viewId, { ...current, alwaysUrgent: true }));`,
        viewId,
      );
      await service.publish(channel.publish_key, { title: 'Server down', body: 'passes do-not-disturb' });
      await shownPopup('Server down');
      assert.deepEqual(await popupsSent(), [...before, 'Server down']);
    } finally {
      await server.stop();
    }
  });
});
