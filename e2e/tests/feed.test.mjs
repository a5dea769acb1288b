// A channel's feed as a person reads it, against a real zorvi-service:
// paging in as the list scrolls, search, delete through the dialog, images
// fetched only once asked for, links opened only after their domain is
// trusted, and a payload full of markup that stays inert text.
//
// Images come from an HTTPS server of this test on the loopback interface; the
// session accepts its self-signed certificate. Opened addresses go to a small
// handler registered as the desktop's default for web addresses, which writes
// them to a file instead of starting a browser.
//
// With ZORVI_E2E_SCREENSHOTS set to a folder, pictures are saved there.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import https from 'node:https';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { deflateSync } from 'node:zlib';
import { after, before, describe, test } from 'node:test';
import { Key } from 'selenium-webdriver';

import { cardOf as feedCard, openFeed } from '../lib/feed.mjs';
import { openedAddresses as openedLinks, useOpener } from '../lib/opener.mjs';
import { byRole, waitGone, waitRole } from '../lib/a11y.mjs';
import { pictures } from '../lib/pictures.mjs';
import { viewIdOf } from '../lib/program.mjs';
import { SERVICE_ORIGIN, startService } from '../lib/service.mjs';
import { openSession, startDriver, windowsByPage } from '../lib/session.mjs';

const WAIT_MS = 10000;
const MAIN = '/index.html';
const POPUP = '/notification-popup';
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// A small gradient picture, so that a loaded thumbnail is plain to see.
function gradientPng(width, height) {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k += 1) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (buffer) => {
    let c = 0xffffffff;
    for (const byte of buffer) c = crcTable[(c ^ byte) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, data) => {
    const length = Buffer.alloc(4);
    length.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
    const sum = Buffer.alloc(4);
    sum.writeUInt32BE(crc(body));
    return Buffer.concat([length, body, sum]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8;
  header[9] = 2;
  const rows = [];
  for (let y = 0; y < height; y += 1) {
    const row = Buffer.alloc(1 + width * 3);
    for (let x = 0; x < width; x += 1) {
      row[1 + x * 3] = Math.round((x / width) * 200) + 30;
      row[2 + x * 3] = Math.round((y / height) * 140) + 80;
      row[3 + x * 3] = 220;
    }
    rows.push(row);
  }
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', deflateSync(Buffer.concat(rows))),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

// An HTTPS server on loopback that counts every request it gets.
async function startImageServer(dir) {
  const key = path.join(dir, 'key.pem');
  const cert = path.join(dir, 'cert.pem');
  execFileSync('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', key, '-out', cert,
    '-days', '1', '-subj', '/CN=127.0.0.1', '-addext', 'subjectAltName=IP:127.0.0.1'], { stdio: 'ignore' });
  const picture = gradientPng(320, 200);
  const requests = [];
  const server = https.createServer({ key: readFileSync(key), cert: readFileSync(cert) }, (request, response) => {
    requests.push(request.url);
    response.writeHead(200, { 'content-type': 'image/png', 'cache-control': 'no-store' });
    response.end(picture);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    origin: `https://127.0.0.1:${server.address().port}`,
    requests,
    stop: () => new Promise((resolve) => server.close(resolve)),
  };
}

describe('the channel feed', () => {
  let service;
  let images;
  let webDriver;
  let dir;
  let driver;
  let windows;
  let channel;
  let viewId;
  let openedLog;
  let restoreEnv = () => undefined;

  const picture = (name) => pictures(driver, 'feed')(name);

  const inWindow = (page) => driver.switchTo().window(windows[page]);
  const runScript = (body, ...args) =>
    driver.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       const runtime = window.__zorviRuntime;
       Promise.resolve().then(async () => { ${body} }).then((value) => done({ value }), (error) => done({ error: String(error) }));`,
      ...args,
    );
  const cardTitles = () =>
    driver.executeScript(
      `return [...document.querySelectorAll('main article.card')].map((card) => card.querySelector('h3')?.textContent.trim() ?? '')`,
    );
  const cardOf = (title) => feedCard(driver, title, WAIT_MS);
  // Scrolls the feed and waits until its cards stop moving: the search bar
  // slides in or out as the feed scrolls, and a click while it does misses.
  const scrollFeed = (to) =>
    driver.executeAsyncScript(
      `const [to, done] = arguments;
       const region = document.querySelector('main section.feed-scroll');
       region.scrollTop = to === 'bottom' ? region.scrollHeight : to;
       region.dispatchEvent(new Event('scroll'));
       let last = null;
       let still = 0;
       const started = performance.now();
       const check = () => {
         const top = region.getBoundingClientRect().top + ':' + region.scrollTop;
         still = top === last ? still + 1 : 0;
         last = top;
         if (still >= 3 || performance.now() - started > 2000) done();
         else requestAnimationFrame(check);
       };
       requestAnimationFrame(check);`,
      to,
    );
  const serviceHistory = async () => {
    const response = await fetch(`${SERVICE_ORIGIN}/api/channel-sync`, {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify({ channel_code: channel.channel_code, limit: 100 }),
    });
    return (await response.json()).items;
  };
  async function openChannel(id = viewId) {
    await inWindow(MAIN);
    await openFeed(driver, id, WAIT_MS);
  }


  // Changes the global settings as the settings page would: `fields` of the
  // record, `defaults` of its channel defaults.
  async function changeSettings(fields, defaults = {}) {
    const changed = await runScript(
      `const [fields, defaults] = arguments;
       const current = await runtime.settings.getGlobal();
       await runtime.settings.setGlobal({ ...current, ...fields, channelDefaults: { ...current.channelDefaults, ...defaults } });`,
      fields,
      defaults,
    );
    assert.equal(changed.error, undefined);
  }
  const darkTheme = () => driver.executeScript('return document.documentElement.classList.contains("dark")');
  async function openRawData(card) {
    await (await waitRole(driver, 'button', 'Notification menu', { within: card })).click();
    await (await waitRole(driver, 'menuitem', 'Raw data')).click();
    return waitRole(driver, 'dialog', 'Raw data viewer');
  }
  const openedAddresses = () => openedLinks(openedLog);
  // The feed's rows in order: each day label with the titles of the cards under it.
  const dayGroups = () =>
    driver.executeScript(`
      const groups = [];
      for (const row of document.querySelectorAll('main ol.feed-cards > li')) {
        const card = row.querySelector('article.card');
        if (!card) groups.push({ day: row.textContent.trim(), titles: [] });
        else groups.at(-1).titles.push(card.querySelector('h3')?.textContent.trim() ?? '');
      }
      return groups;`);

  before(async () => {
    dir = mkdtempSync(path.join(tmpdir(), 'zorvi-e2e-feed-'));
    openedLog = path.join(dir, 'opened.txt');
    restoreEnv = useOpener(dir, openedLog);
    service = await startService(dir);
    images = await startImageServer(dir);
    channel = await service.createChannel({ title: 'Builds', icon: 'construction', accent: 'violet' });
    viewId = viewIdOf(channel.channel_code);
    webDriver = await startDriver();
    driver = await openSession(webDriver.url, path.join(dir, 'profile'), undefined, { acceptInsecureCerts: true });
    windows = await windowsByPage(driver);
    await inWindow(MAIN);
    await driver.manage().window().setRect({ width: 1100, height: 760 });
    await driver.wait(() => driver.executeScript('return Boolean(window.__zorviRuntime)'), WAIT_MS);
    const subscribed = await runScript('return (await runtime.channels.subscribe(arguments[0])).viewId;', channel.channel_code.toUpperCase());
    assert.equal(subscribed.value, viewId, subscribed.error);
  });

  after(async () => {
    await driver?.quit();
    webDriver?.stop();
    await service?.stop();
    await images?.stop();
    restoreEnv();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  test('45 notifications page in as the feed scrolls', async () => {
    for (let n = 1; n <= 45; n += 1) {
      await service.publish(channel.publish_key, {
        data: { title: `Build ${n}`, body: n === 13 ? 'flaky needle test on runner 4' : `Pipeline ${n} passed` },
      });
    }
    // The service has taken them; the feed pages what the program has stored.
    await driver.wait(
      async () => (await runScript('return (await runtime.history.page(arguments[0], null, 100)).items.length;', viewId)).value === 45,
      WAIT_MS,
      'the 45 notifications stored',
    );
    await openChannel();
    await driver.wait(async () => (await cardTitles()).length === 40, WAIT_MS, 'the first page of 40');
    assert.equal((await cardTitles())[0], 'Build 45');
    await scrollFeed('bottom');
    await driver.wait(async () => (await cardTitles()).length === 45, WAIT_MS, 'the second page');
    assert.equal((await cardTitles()).at(-1), 'Build 1');
  });

  test('search narrows the feed and clearing restores it', async () => {
    await scrollFeed(0);
    const field = await waitRole(driver, 'textbox', 'Search notifications');
    await field.sendKeys('needle');
    await driver.wait(async () => (await cardTitles()).join() === 'Build 13', WAIT_MS, 'only the match');
    await picture('search-light-en');
    await (await waitRole(driver, 'button', 'Clear search')).click();
    await driver.wait(async () => (await cardTitles()).length === 45, WAIT_MS, 'the whole feed again');
  });

  test('deleting through the dialog removes the card and leaves the service history alone', async () => {
    const card = await cardOf('Build 44');
    await (await waitRole(driver, 'button', 'Notification menu', { within: card })).click();
    await (await waitRole(driver, 'menuitem', 'Delete')).click();
    const dialog = await waitRole(driver, 'alertdialog', 'Delete notification?');
    await picture('delete-dialog-light-en');
    await (await waitRole(driver, 'button', 'Delete', { within: dialog })).click();
    await waitGone(driver, 'alertdialog', 'Delete notification?');
    await driver.wait(async () => !(await cardTitles()).includes('Build 44'), WAIT_MS, 'the card gone');
    assert.equal((await cardTitles()).length, 44);
    assert.equal((await serviceHistory()).length, 45);
  });

  test('an image attachment is fetched only after "load image preview"', async () => {
    await service.publish(channel.publish_key, {
      data: { title: 'Screenshot of the failing page', body: 'Rendered by the nightly visual check.' },
      controls: { severity: 'warning', level: 3 },
      attachments: [
        { type: 'image', url: `${images.origin}/shot.png`, name: 'shot.png', mime: 'image/png', size: 48213 },
        { type: 'file', url: `${images.origin}/report.pdf`, name: 'report.pdf', mime: 'application/pdf', size: 1843200 },
      ],
    });
    const card = await cardOf('Screenshot of the failing page');
    await sleep(1000);
    assert.deepEqual(images.requests, [], 'nothing fetched before asking');
    assert.ok(await byRole(driver, 'button', 'Download report.pdf', { within: card }));
    await (await waitRole(driver, 'button', 'Load image preview', { within: card })).click();
    await driver.wait(
      () => driver.executeScript('return arguments[0].querySelector("img")?.naturalWidth > 0', card),
      WAIT_MS,
      'the thumbnail loaded',
    );
    assert.deepEqual(images.requests, ['/shot.png']);
    await picture('image-light-en');
    await (await waitRole(driver, 'button', 'Open image 1', { within: card })).click();
    await waitRole(driver, 'dialog', 'Image viewer');
    await picture('image-viewer-light-en');
    await driver.switchTo().activeElement().sendKeys(Key.ESCAPE);
    await waitGone(driver, 'dialog', 'Image viewer');
  });

  test('a link of an untrusted domain asks first, and once trusted reaches the opener', async () => {
    const address = 'https://status.untrusted-example.org/incidents/42';
    await service.publish(channel.publish_key, {
      data: { title: 'Incident opened', body: `Follow ${address} for updates.` },
      controls: { severity: 'critical' },
    });
    const card = await cardOf('Incident opened');
    await (await waitRole(driver, 'link', address, { within: card })).click();
    const dialog = await waitRole(driver, 'dialog', 'Trust this domain?');
    const dialogText = await driver.executeScript('return arguments[0].textContent', dialog);
    assert.ok(dialogText.includes('status.untrusted-example.org') && dialogText.includes(address), dialogText);
    await sleep(500);
    assert.equal(existsSync(openedLog), false, 'nothing opened before the answer');
    await picture('trust-dialog-light-en');
    await (await waitRole(driver, 'button', 'Trust and open', { within: dialog })).click();
    await waitGone(driver, 'dialog', 'Trust this domain?');
    await driver.wait(() => existsSync(openedLog) && readFileSync(openedLog, 'utf8').includes(address), WAIT_MS, 'the address at the opener');
    // Trusted now: the next activation opens at once.
    await (await waitRole(driver, 'link', address, { within: card })).click();
    await driver.wait(() => readFileSync(openedLog, 'utf8').trim().split('\n').length === 2, WAIT_MS, 'opened again');
    assert.equal(await byRole(driver, 'dialog', 'Trust this domain?'), null);
  });

  test('markup and script in a payload stay inert text, in the card and in the popup', async () => {
    const title = '<img src=x onerror="window.__pwned=1">Payload';
    const body =
      '<script>window.__pwned=2</script> [docs](javascript:window.__pwned=3) javascript:window.__pwned=4 \u202Eexe.txt <a href="javascript:window.__pwned=5">x</a>';
    // Away from the channel, so that the popup shows it.
    await driver.executeScript('window.__zorvime_goto("/")');
    await service.publish(channel.publish_key, { data: { title, body } });
    await inWindow(POPUP);
    const popup = await driver.wait(
      () =>
        driver.executeScript(`
          const card = document.querySelector('.card');
          return card && card.querySelector('.title')?.textContent === arguments[0]
            ? { body: card.querySelector('.body').textContent, tags: card.querySelectorAll('img, script, a').length, pwned: typeof window.__pwned }
            : null;`, title),
      WAIT_MS,
      'the popup with the payload',
    );
    assert.deepEqual(popup, { body, tags: 0, pwned: 'undefined' });

    await openChannel();
    const card = await cardOf(title);
    const shown = await driver.executeScript(
      `const card = arguments[0];
       return { body: card.querySelector('p.body').textContent,
                tags: card.querySelectorAll('h3 img, p.body img, script').length,
                links: [...card.querySelectorAll('a')].map((a) => a.getAttribute('href')),
                pwned: typeof window.__pwned };`,
      card,
    );
    assert.deepEqual(shown, { body, tags: 0, links: [], pwned: 'undefined' });
    await picture('markup-light-en');
  });

  test('the raw data dialog under debug mode, gone when debug mode goes off, and the feed in dark', async () => {
    await changeSettings({}, { debugMode: true });
    await scrollFeed(0);
    const card = await cardOf('Incident opened');
    // The feed learns of the change through the runtime's settings event, a
    // moment after the write: the card's data blocks show once it has.
    await waitRole(driver, 'heading', 'Data', { within: card });
    await openRawData(card);
    await picture('raw-data-light-en');
    await driver.switchTo().activeElement().sendKeys(Key.ESCAPE);
    await waitGone(driver, 'dialog', 'Raw data viewer');

    await changeSettings({ theme: 'dark' });
    await driver.wait(darkTheme, WAIT_MS, 'the dark theme');
    await openRawData(card);
    await picture('raw-data-dark-en');
    // Debug mode switched off while the dialog is open takes it away, and the data blocks with it.
    await changeSettings({}, { debugMode: false });
    await waitGone(driver, 'dialog', 'Raw data viewer');
    await waitGone(driver, 'heading', 'Data');
    await picture('feed-dark-en');
    // With the data blocks gone the cards stay where they are, and the click lands on the link.
    await (await waitRole(driver, 'link', 'https://status.untrusted-example.org/incidents/42', { within: card })).click();
    await driver.wait(() => openedAddresses().length === 3, WAIT_MS, 'trusted stays trusted');
    const shot = await cardOf('Screenshot of the failing page');
    await driver.executeScript('arguments[0].scrollIntoView({ block: "start" })', shot);
    await picture('image-dark-en');
  });

  describe('a second channel with notifications of earlier days', () => {
    let operations;
    let operationsView;
    const releaseNotes = 'https://releases.ops-example.net/2.4.1';
    // Local times, as the feed reads them.
    const daysAgo = (days, hours, minutes) => {
      const date = new Date();
      date.setDate(date.getDate() - days);
      date.setHours(hours, minutes, 0, 0);
      return date.getTime();
    };
    const monthDay = (ms) => {
      const date = new Date(ms);
      return `${String(date.getMonth() + 1).padStart(2, '0')}-${String(date.getDate()).padStart(2, '0')}`;
    };
    const yesterdayEvening = daysAgo(1, 18, 40);
    const yesterdayMorning = daysAgo(1, 7, 5);
    const threeDaysAgo = daysAgo(3, 9, 15);

    before(async () => {
      operations = await service.createChannel({ title: 'Operations', icon: 'cloud', accent: 'teal' });
      operationsView = viewIdOf(operations.channel_code);
      // The subscription's own catch-up first: a batch given while it runs would join it and be dropped.
      const subscribed = await runScript(
        `const summary = await runtime.channels.subscribe(arguments[0]);
         await runtime.history.backfill(summary.viewId, 'initial');
         return summary.viewId;`,
        operations.short_code,
      );
      assert.equal(subscribed.value, operationsView, subscribed.error);
      // Notifications of earlier days come in the way missed ones do: through the catch-up.
      const items = [
        {
          notification_id: 'ops-cert',
          created_at_ms: yesterdayEvening,
          data: { title: 'Certificate renews in 7 days', body: 'api.ops-example.net, issued by the internal CA.' },
          controls: { severity: 'warning' },
        },
        {
          notification_id: 'ops-backup',
          created_at_ms: yesterdayMorning,
          data: { title: 'Nightly backup finished', body: '42 databases, 18.4 GB, checked and uploaded.' },
          controls: { severity: 'info', level: 1 },
        },
        {
          notification_id: 'ops-weekly',
          created_at_ms: threeDaysAgo,
          data: { title: 'Weekly report', body: 'Uptime 99.98 %, two incidents, both closed.' },
          attachments: [
            { type: 'file', url: 'https://files.ops-example.net/weekly-report.xlsx', name: 'weekly-report.xlsx',
              mime: 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet', size: 58211 },
          ],
        },
      ];
      const added = await runScript(
        `return runtime.history.backfill(arguments[0], 'manual',
           { items: arguments[1], matched_known_id: true, returnedCount: arguments[1].length, hasMore: false });`,
        operationsView,
        items,
      );
      assert.equal(added.value, items.length, added.error);
      await service.publish(operations.publish_key, {
        data: { title: 'Release 2.4.1 deployed', body: `All regions updated. Release notes: ${releaseNotes}` },
        controls: { severity: 'info' },
      });
      await service.publish(operations.publish_key, {
        data: { title: 'Visual check found differences', body: '3 of 120 pages differ from the approved pictures.' },
        controls: { severity: 'warning', level: 2 },
        attachments: [
          { type: 'image', url: `${images.origin}/diff.png`, name: 'diff.png', mime: 'image/png', size: 48213 },
          { type: 'file', url: `${images.origin}/visual-report.pdf`, name: 'visual-report.pdf', mime: 'application/pdf', size: 1843200 },
        ],
      });
      await service.publish(operations.publish_key, {
        data: { title: 'Disk almost full on db-2', body: '/var/lib/postgresql at 96 %, growing 2 % an hour.' },
        controls: { severity: 'critical', level: 5, ring: 'force' },
      });
    });

    test('earlier days sit under day labels of their own, today under "Today"', async () => {
      await openChannel(operationsView);
      await driver.wait(async () => (await cardTitles()).length === 6, WAIT_MS, 'the six cards');
      assert.deepEqual(await dayGroups(), [
        { day: 'Today', titles: ['Disk almost full on db-2', 'Visual check found differences', 'Release 2.4.1 deployed'] },
        { day: monthDay(yesterdayEvening), titles: ['Certificate renews in 7 days', 'Nightly backup finished'] },
        { day: monthDay(threeDaysAgo), titles: ['Weekly report'] },
      ]);
      const visual = await cardOf('Visual check found differences');
      await (await waitRole(driver, 'button', 'Load image preview', { within: visual })).click();
      await driver.wait(
        () => driver.executeScript('return arguments[0].querySelector("img")?.naturalWidth > 0', visual),
        WAIT_MS,
        'the thumbnail loaded',
      );
      assert.ok(await byRole(driver, 'button', 'Download weekly-report.xlsx'));
      await picture('days-dark-en');
      await scrollFeed('bottom');
      await picture('days-dark-en-older');
      await changeSettings({ theme: 'light' });
      await driver.wait(async () => !(await darkTheme()), WAIT_MS, 'the light theme');
      await picture('days-light-en-older');
      await scrollFeed(0);
      await picture('days-light-en');
    });

    test('"Open once" opens without trusting the domain; "Cancel" opens nothing', async () => {
      const card = await cardOf('Release 2.4.1 deployed');
      const opened = openedAddresses().length;
      await (await waitRole(driver, 'link', releaseNotes, { within: card })).click();
      let dialog = await waitRole(driver, 'dialog', 'Trust this domain?');
      await (await waitRole(driver, 'button', 'Open once', { within: dialog })).click();
      await waitGone(driver, 'dialog', 'Trust this domain?');
      await driver.wait(() => openedAddresses().length === opened + 1, WAIT_MS, 'the address at the opener');
      assert.equal(openedAddresses().at(-1), releaseNotes);
      await changeSettings({ theme: 'dark' });
      await driver.wait(darkTheme, WAIT_MS, 'the dark theme');
      // Not remembered: the next activation asks again.
      await (await waitRole(driver, 'link', releaseNotes, { within: card })).click();
      dialog = await waitRole(driver, 'dialog', 'Trust this domain?');
      await picture('trust-dialog-dark-en');
      await (await waitRole(driver, 'button', 'Cancel', { within: dialog })).click();
      await waitGone(driver, 'dialog', 'Trust this domain?');
      await sleep(500);
      assert.equal(openedAddresses().length, opened + 1);
    });

    test('in Korean, and in a window narrower than two columns', async () => {
      await changeSettings({ language: 'ko', theme: 'light' });
      await driver.wait(
        () => driver.executeScript('return document.documentElement.lang === "ko" && !document.documentElement.classList.contains("dark")'),
        WAIT_MS,
        'Korean in the light theme',
      );
      // The pages are built again in the new language: wait for the feed in it.
      await waitRole(driver, 'textbox', '알림 검색');
      await driver.wait(async () => (await cardTitles()).length === 6, WAIT_MS, 'the six cards');
      const [today] = await dayGroups();
      assert.equal(today.day, '오늘');
      const card = await cardOf('Disk almost full on db-2');
      const time = await driver.executeScript('return arguments[0].querySelector("time").textContent', card);
      assert.match(time, /^오[전후] (0[1-9]|1[0-2]):[0-5]\d$/);
      await picture('days-light-ko');

      await driver.manage().window().setRect({ width: 600, height: 760 });
      // One column: the channel over the list, with a way back to it.
      await waitRole(driver, 'button', '뒤로');
      await picture('days-light-ko-narrow');
      await (await waitRole(driver, 'link', releaseNotes, { within: await cardOf('Release 2.4.1 deployed') })).click();
      const dialog = await waitRole(driver, 'dialog', '이 도메인을 신뢰할까요?');
      await picture('trust-dialog-light-ko-narrow');
      await (await waitRole(driver, 'button', '취소', { within: dialog })).click();
      await waitGone(driver, 'dialog', '이 도메인을 신뢰할까요?');
      await changeSettings({ theme: 'dark' });
      await driver.wait(darkTheme, WAIT_MS, 'the dark theme');
      await picture('days-dark-ko-narrow');
    });
  });
});
