// Every page, sheet, inner sheet and dialog of the main window, light and
// dark, English and Korean, 600 and 1,100 pixels wide, through the layout
// check of lib/layout.mjs: nothing off screen or out of its dialog, no two
// controls on top of each other, the control itself at its centre, no raw
// catalog key, and each open dialog painted on top of what it covers.
// Elements are found by role and by their catalog text in the page's language.
// With ZORVI_E2E_SCREENSHOTS set to a folder, a picture of each view is saved there.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { Key } from 'selenium-webdriver';

import { byRole, waitGone, waitRole } from '../lib/a11y.mjs';
import { catalogNamespaces, layoutProblems } from '../lib/layout.mjs';
import { pictures } from '../lib/pictures.mjs';
import { goTo, MAIN, runtimeCall, subscribe, WAIT_MS } from '../lib/program.mjs';
import { startService } from '../lib/service.mjs';
import { openSession, startDriver, windowsByPage } from '../lib/session.mjs';

describe('the layout of every view', () => {
  let service;
  let webDriver;
  let dir;
  let driver;
  const namespaces = catalogNamespaces();
  const problems = [];

  /** The catalog text of `key` in the page's language. */
  const t = (key) => runtimeCall(driver, '(runtime, key) => runtime.translate(key)', key);
  // With ZORVI_E2E_SCREENSHOTS set, each checked view is also kept as a picture.
  const check = async (state) => {
    problems.push(...(await layoutProblems(driver, state, namespaces)));
    await pictures(driver, 'layout')(state.replace(/\s+/g, '-'));
  };
  const dialogCount = () =>
    driver.executeScript(
      "return [...document.querySelectorAll('[role=dialog], [role=alertdialog]')].filter((el) => !el.closest('[inert], [aria-hidden=\"true\"]') && el.getClientRects().length > 0).length",
    );
  const press = async (role, key, options = {}) => (await waitRole(driver, role, await t(key), options)).click();

  /** Opens what `open` opens on top, checks it (and with `also`), then closes it with Escape. */
  async function checkOnTop(state, open, also = async () => undefined) {
    const before = await dialogCount();
    await open();
    await driver.wait(async () => (await dialogCount()) > before || before === 0, WAIT_MS, `${state} open`);
    await check(state);
    await also();
    await driver.switchTo().activeElement().sendKeys(Key.ESCAPE);
    await driver.wait(async () => (await dialogCount()) === before, WAIT_MS, `${state} closed`);
  }

  before(async () => {
    dir = mkdtempSync(path.join(tmpdir(), 'zorvi-e2e-layout-'));
    service = await startService(dir);
    webDriver = await startDriver();
    driver = await openSession(webDriver.url, path.join(dir, 'data'));
    await driver.switchTo().window((await windowsByPage(driver))[MAIN]);
    await driver.wait(() => driver.executeScript('return Boolean(window.__zorviRuntime)'), WAIT_MS);
    const deploys = await service.createChannel({ title: 'Deploys' });
    const quiet = await service.createChannel({ title: 'Quiet' });
    await subscribe(driver, deploys, 'Deploys');
    await subscribe(driver, quiet, 'Quiet');
    await service.publish(deploys.publish_key, {
      data: { title: 'Disk almost full on web-3', body: '93% used on /var; the nightly backup may fail tonight.' },
      controls: { severity: 'warning', level: 2 },
    });
    await service.publish(deploys.publish_key, { title: '배포 완료', body: '웹 서버 세 대에 새 버전이 늦게 배포되었으면 알려 주세요.' });
    // Markdown with a table and code, and buttons the publisher defined.
    await service.publish(deploys.publish_key, {
      data: {
        title: 'Nightly report',
        body: '## Failed jobs\n\n| job | runner | time |\n|---|---|---:|\n| `e2e` | runner-4 | 12 min |\n| lint | runner-2 | 1 min |\n\n```\nnpm test -- --grep flaky\n```',
        markdown: true,
        actions: [
          { kind: 'view', label: 'Dashboard', url: 'https://dash.layout-example.org/' },
          { kind: 'http', label: 'Restart', url: 'http://127.0.0.1:9/restart' },
        ],
      },
    });
  });

  after(async () => {
    await driver?.quit();
    webDriver?.stop();
    await service?.stop();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  for (const theme of ['light', 'dark']) {
    for (const language of ['en', 'ko']) {
      for (const width of [1100, 600]) {
        const combo = `${theme} ${language} ${width}px`;
        test(combo, async () => {
          await runtimeCall(
            driver,
            '(runtime, theme, language) => runtime.settings.getGlobal().then((global) => runtime.settings.setGlobal({ ...global, theme, language }))',
            theme,
            language,
          );
          await driver.manage().window().setRect({ width, height: 760 });
          await goTo(driver, '/');
          await waitRole(driver, 'link', 'Deploys', { exact: false });
          await check(`${combo} channel list`);
          await checkOnTop(`${combo} add channel`, () => press('button', 'channels.add'));
          await checkOnTop(`${combo} channel actions`, async () =>
            driver.actions().contextClick(await waitRole(driver, 'link', 'Deploys', { exact: false })).perform(),
          );
          // The temporary mute choices open over the channel's actions.
          await driver.actions().contextClick(await waitRole(driver, 'link', 'Deploys', { exact: false })).perform();
          await press('button', 'channelSettings.temporaryMute');
          await waitRole(driver, 'dialog', await t('channelSettings.temporaryMute'));
          await check(`${combo} channel actions mute`);
          await driver.switchTo().activeElement().sendKeys(Key.ESCAPE);
          await waitGone(driver, 'dialog', await t('channelSettings.temporaryMute'));
          await driver.switchTo().activeElement().sendKeys(Key.ESCAPE);
          await driver.wait(async () => (await dialogCount()) === 0, WAIT_MS, 'channel actions closed');

          // Every channel's notifications, each card naming its channel.
          await press('link', 'inbox.title', { exact: false });
          await waitRole(driver, 'button', 'Deploys');
          await check(`${combo} inbox`);
          await goTo(driver, '/');

          await (await waitRole(driver, 'link', 'Deploys', { exact: false })).click();
          await waitRole(driver, 'heading', 'Deploys');
          await waitRole(driver, 'heading', 'Disk almost full on web-3', { exact: false });
          await check(`${combo} channel`);
          // A publisher's request to a host this channel has not reached asks first; closed, nothing is sent.
          await checkOnTop(`${combo} action question`, async () => (await waitRole(driver, 'button', 'Restart')).click());

          await press('button', 'channel.settings');
          await waitRole(driver, 'dialog', await t('channelSettings.title'));
          await check(`${combo} channel settings`);
          await checkOnTop(`${combo} channel sound`, () => press('button', 'channelSettings.notificationSound', { exact: false }));
          await checkOnTop(`${combo} channel mute`, () => press('button', 'channelSettings.temporaryMute', { exact: false }));
          await checkOnTop(
            `${combo} playground`,
            () => press('button', 'channelSettings.playground'),
            async () => {
              // Its two columns stand side by side only where both have room.
              const [sample, title] = await Promise.all(
                ['channel.sampleNotification', 'channelSettings.titleTemplate'].map(async (key) =>
                  driver.executeScript(
                    'const top = [...document.querySelectorAll("[role=dialog]")].find((d) => d.contains(document.activeElement)); const label = [...top.querySelectorAll("label")].find((l) => l.textContent.trim() === arguments[0]); return label.getBoundingClientRect().top',
                    await t(key),
                  ),
                ),
              );
              assert.equal(Math.abs(sample - title) < 4, width === 1100, `side by side at ${width} px: ${sample} ${title}`);
            },
          );
          await checkOnTop(`${combo} highlight editor`, () => press('button', 'channel.addHighlight', { exact: false }));
          // Unsaved changes, then back: the question comes on top of the sheet.
          await (await waitRole(driver, 'textbox', await t('channelSettings.channelTitle'))).sendKeys(' 2');
          await press('button', 'channelSettings.backToChannel');
          await waitRole(driver, 'alertdialog', await t('dialog.saveChangesBeforeClosing'));
          await check(`${combo} unsaved changes`);
          await press('button', 'dialog.closeWithoutSaving');
          await waitGone(driver, 'dialog', await t('channelSettings.title'));

          await goTo(driver, '/settings');
          await waitRole(driver, 'heading', await t('settings.title'));
          await check(`${combo} settings`);
          // The services the channels come from, with the form that changes the default one.
          await driver.executeScript(
            'arguments[0].scrollIntoView({ block: "start" })',
            await waitRole(driver, 'heading', await t('services.title')),
          );
          await press('button', 'services.change');
          await waitRole(driver, 'textbox', await t('services.address'));
          await check(`${combo} settings services`);
          await press('button', 'services.cancel');
          await waitRole(driver, 'button', await t('services.change'));
          await checkOnTop(`${combo} language`, () => press('button', 'settings.language', { exact: false }));
          await checkOnTop(`${combo} settings sound`, () => press('button', 'settings.notificationSound', { exact: false }));
          await checkOnTop(`${combo} settings mute`, () => press('button', 'channelSettings.temporaryMute', { exact: false }));
          assert.equal(await byRole(driver, 'alert', await t('settings.updateFailed'), { exact: false }), null);
          // A path no page answers: the error page in the page's language, and the way back. The
          // texts are read first: the runtime's test handle is not there while the error page is.
          const [notFound, back] = [await t('error.notFound'), await t('error.backToChannels')];
          await driver.executeScript(
            "const a = document.createElement('a'); a.href = '/no-such-page'; document.body.append(a); a.click(); a.remove();",
          );
          await waitRole(driver, 'alert', notFound, { exact: false });
          await check(`${combo} error page`);
          await (await waitRole(driver, 'link', back)).click();
          await waitRole(driver, 'link', 'Deploys', { exact: false });
          await driver.wait(() => driver.executeScript('return Boolean(window.__zorviRuntime)'), WAIT_MS, 'runtime back');
        });
      }
    }
  }

  test('found nothing wrong', () => {
    assert.deepEqual(problems, []);
  });
});
