// Rich notifications in the shipped program, against a real zorvi-service:
// a body its publisher marked as Markdown renders as structure on the card
// (hostile pieces in it stay inert) and as plain words in the popup; the
// publisher's action buttons open their links through the link rules and send
// their requests from the host to a web server of this test on loopback,
// asking the first time a channel reaches a host and not again; pressed in
// the popup, they do the same and take the popup away.
//
// Opened addresses go to a small handler registered as the desktop's default
// for web addresses, which writes them to a file instead of starting a browser.
//
// With ZORVI_E2E_SCREENSHOTS set to a folder, pictures are saved there.
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import http from 'node:http';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { cardOf as feedCard, openFeed } from '../lib/feed.mjs';
import { catalogNamespaces, layoutProblems } from '../lib/layout.mjs';
import { openedAddresses as openedLinks, useOpener } from '../lib/opener.mjs';
import { byRole, waitGone, waitRole } from '../lib/a11y.mjs';
import { geometry, mainWindowShown, screenshot, windowId } from '../lib/desktop.mjs';
import { picturesEveryWay, picturesWanted } from '../lib/pictures.mjs';
import { viewIdOf } from '../lib/program.mjs';
import { startService } from '../lib/service.mjs';
import { openSession, startDriver, windowsByPage } from '../lib/session.mjs';

const WAIT_MS = 10000;
const MAIN = '/index.html';
const POPUP = '/notification-popup';
const POPUP_TITLE = 'Zorvi notification';
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// A web server on loopback that records every request; /away redirects to
// the same server under another host name.
async function startActionServer() {
  const requests = [];
  const server = http.createServer((request, response) => {
    let body = '';
    request.on('data', (chunk) => (body += chunk));
    request.on('end', () => {
      requests.push({ method: request.method, url: request.url, headers: request.headers, body });
      if (request.url === '/away') {
        response.writeHead(302, { location: `http://localhost:${server.address().port}/stolen` });
      } else {
        response.writeHead(200, { 'content-type': 'text/plain', 'set-cookie': 'session=from-the-action-server' });
      }
      response.end('ok');
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    origin: `http://127.0.0.1:${server.address().port}`,
    other: `http://localhost:${server.address().port}`,
    requests,
    stop: () => new Promise((resolve) => server.close(resolve)),
  };
}

const REPORT = [
  '# Nightly report',
  '',
  'All **42** jobs ran; *two* need a look. See [the runbook](https://docs.rich-example.org/runbook).',
  '',
  '| Job | Result | Time |',
  '| --- | --- | --- |',
  '| build-web | passed | 3m 12s |',
  '| e2e-popup | failed | 6m 40s |',
  '',
  '```',
  'FAIL e2e/popup.test.mjs',
  '  expected the popup on screen within 10000 ms',
  '```',
  '',
  '> Retried once; failed again.',
  '',
  '- check runner 4',
  '- `npm test` locally',
  '',
  '![trend chart](https://docs.rich-example.org/trend.png)',
  '',
  '<script>window.__pwned = 1</script> <img src=x onerror="window.__pwned = 2">',
  '[bad](javascript:window.__pwned=3) [data](data:text/html,<b>x</b>) [file](file:///etc/passwd)',
].join('\n');

describe('rich notifications', () => {
  let service;
  let server;
  let webDriver;
  let dir;
  let driver;
  let windows;
  let channel;
  let viewId;
  let openedLog;
  let restoreEnv = () => undefined;

  const inWindow = (page) => driver.switchTo().window(windows[page]);
  const openedAddresses = () => openedLinks(openedLog);
  const requestsTo = (url) => server.requests.filter((request) => request.url === url);
  const popupMapped = () => {
    const id = windowId(POPUP_TITLE);
    return id !== null && geometry(id).mapped;
  };

  const publish = (data) => service.publish(channel.publish_key, { data });

  async function openChannel() {
    await inWindow(MAIN);
    await openFeed(driver, viewId, WAIT_MS);
  }


  const cardOf = (title) => feedCard(driver, title, WAIT_MS);

  const statusOf = (card, label) =>
    driver.executeScript(
      `const item = [...arguments[0].querySelectorAll('.actions li')].find((li) => li.querySelector('button').textContent.trim() === arguments[1]);
       return item?.querySelector('.status')?.textContent.trim() ?? null;`,
      card,
      label,
    );

  // Waits for the popup titled `title` on screen, and returns what it shows.
  async function shownPopup(title) {
    await inWindow(POPUP);
    return driver.wait(async () => {
      const card = await driver.executeScript(`
        const card = document.querySelector('.card');
        return card && {
          title: card.querySelector('.title')?.textContent.trim(),
          body: card.querySelector('.body')?.textContent.trim(),
          buttons: [...card.querySelectorAll('.actions button')].map((button) => button.textContent.trim()),
        };`);
      return card?.title === title && popupMapped() ? card : null;
    }, WAIT_MS, `the popup "${title}" on screen`);
  }

  async function pressInPopup(label) {
    await inWindow(POPUP);
    await (await waitRole(driver, 'button', label)).click();
    await driver.wait(() => !popupMapped(), WAIT_MS, 'the popup gone');
  }

  async function popupPicture(name) {
    if (!picturesWanted()) return;
    const folder = process.env.ZORVI_E2E_SCREENSHOTS;
    mkdirSync(folder, { recursive: true });
    await sleep(400);
    screenshot(geometry(windowId(POPUP_TITLE)), path.join(folder, `rich-${name}.png`));
  }

  before(async () => {
    dir = mkdtempSync(path.join(tmpdir(), 'zorvi-e2e-rich-'));
    openedLog = path.join(dir, 'opened.txt');
    restoreEnv = useOpener(dir, openedLog);
    service = await startService(dir);
    server = await startActionServer();
    channel = await service.createChannel({ title: 'Nightly', icon: 'construction', accent: 'violet' });
    viewId = viewIdOf(channel.channel_code);
    webDriver = await startDriver();
    driver = await openSession(webDriver.url, path.join(dir, 'profile'));
    windows = await windowsByPage(driver);
    await inWindow(MAIN);
    await driver.manage().window().setRect({ width: 1100, height: 800 });
    await driver.wait(() => driver.executeScript('return Boolean(window.__zorviRuntime)'), WAIT_MS);
    const subscribed = await driver.executeAsyncScript(
      `const [code, done] = arguments;
       window.__zorviRuntime.channels.subscribe(code).then((summary) => done(summary.viewId), (error) => done(String(error)));`,
      channel.subscribe_code,
    );
    assert.equal(subscribed, viewId);
    await driver.wait(
      () => driver.executeScript('return window.__zorviRuntime.realtime.debug.snapshot().serverSubscribedChannelCount === 1'),
      WAIT_MS,
      'the service confirming the subscription',
    );
  });

  after(async () => {
    await driver?.quit();
    webDriver?.stop();
    await service?.stop();
    await server?.stop();
    restoreEnv();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  test('a Markdown card shows its structure, keeps hostile pieces inert and opens links through the trust rule', async () => {
    await openChannel();
    await publish({ title: 'Nightly report', body: REPORT, markdown: true });
    let card = await cardOf('Nightly report');
    const shown = await driver.executeScript(
      `const body = arguments[0].querySelector('.markdown');
       const texts = (selector) => [...body.querySelectorAll(selector)].map((node) => node.textContent.trim());
       const pre = body.querySelector('pre');
       return {
         heading: texts('h1'),
         strong: texts('strong'),
         headers: texts('th'),
         cells: texts('td'),
         code: texts('pre code'),
         codeFont: getComputedStyle(pre).fontFamily.includes('monospace'),
         codeScrolls: getComputedStyle(pre).overflowX,
         quote: texts('blockquote'),
         items: texts('li'),
         links: [...body.querySelectorAll('a')].map((a) => a.getAttribute('href')),
         unsafe: body.querySelectorAll('script, img, iframe, [onerror], [onclick]').length,
         pwned: typeof window.__pwned,
       };`,
      card,
    );
    assert.deepEqual(shown, {
      heading: ['Nightly report'],
      strong: ['42'],
      headers: ['Job', 'Result', 'Time'],
      cells: ['build-web', 'passed', '3m 12s', 'e2e-popup', 'failed', '6m 40s'],
      code: ['FAIL e2e/popup.test.mjs\n  expected the popup on screen within 10000 ms'],
      codeFont: true,
      codeScrolls: 'auto',
      quote: ['Retried once; failed again.'],
      items: ['check runner 4', 'npm test locally'],
      links: ['https://docs.rich-example.org/runbook'],
      unsafe: 0,
      pwned: 'undefined',
    });
    // The image waits to be asked for, as attachments do.
    assert.ok(await byRole(driver, 'button', 'Show image: trend chart', { within: card }));
    // Another language draws the feed anew: the card is found again each time.
    await picturesEveryWay(driver, 'rich', 'markdown-card', {
      before: async () =>
        driver.executeScript('arguments[0].scrollIntoView({ block: "start" })', await cardOf('Nightly report')),
    });
    card = await cardOf('Nightly report');
    assert.deepEqual(await layoutProblems(driver, 'Markdown card', catalogNamespaces()), []);

    await (await waitRole(driver, 'link', 'the runbook', { within: card })).click();
    const dialog = await waitRole(driver, 'dialog', 'Trust this domain?');
    await sleep(300);
    assert.deepEqual(openedAddresses(), [], 'nothing opened before the answer');
    await (await waitRole(driver, 'button', 'Open once', { within: dialog })).click();
    await waitGone(driver, 'dialog', 'Trust this domain?');
    await driver.wait(() => openedAddresses().length === 1, WAIT_MS, 'the link at the opener');
    assert.deepEqual(openedAddresses(), ['https://docs.rich-example.org/runbook']);
  });

  test('card actions: three valid ones shown, a view through the link rules, http confirmed the first time only', async () => {
    await publish({
      title: 'Deploy stuck',
      body: 'web-2 waits for a restart.',
      actions: [
        { kind: 'view', label: 'Sneaky', url: 'javascript:window.__pwned=4' },
        { kind: 'view', label: 'Dashboard', url: 'https://dash.rich-example.org/web-2' },
        { kind: 'broadcast', label: 'Unknown', url: 'https://dash.rich-example.org/' },
        { kind: 'view', label: 'Local file', url: 'file:///etc/passwd' },
        { kind: 'http', label: 'Restart', url: `${server.origin}/restart`, headers: { 'X-Reason': 'stuck' }, body: 'now' },
        { kind: 'http', label: 'Hand over', url: `${server.origin}/away`, method: 'GET' },
        { kind: 'view', label: 'Fourth', url: 'https://dash.rich-example.org/4' },
      ],
    });
    let card = await cardOf('Deploy stuck');
    const labels = await driver.executeScript(
      `return [...arguments[0].querySelectorAll('.actions button')].map((button) => button.textContent.trim())`,
      card,
    );
    assert.deepEqual(labels, ['Dashboard', 'Restart', 'Hand over']);

    // The first request to a host waits for the person's word.
    await (await waitRole(driver, 'button', 'Restart', { within: card })).click();
    const ask = await waitRole(driver, 'dialog', 'Let this channel send requests?');
    const asked = await driver.executeScript('return arguments[0].textContent', ask);
    assert.ok(asked.includes(new URL(server.origin).host), asked);
    await sleep(300);
    assert.deepEqual(server.requests, [], 'nothing sent before the answer');
    await driver.executeScript('arguments[0].scrollIntoView({ block: "center" })', card);
    await (await waitRole(driver, 'button', 'Allow and send', { within: ask })).click();
    await waitGone(driver, 'dialog', 'Let this channel send requests?');
    await driver.wait(async () => (await statusOf(card, 'Restart')) === 'Done', WAIT_MS, 'Restart done');
    const [restart] = requestsTo('/restart');
    assert.equal(restart.method, 'POST');
    assert.equal(restart.headers['x-reason'], 'stuck');
    assert.equal(restart.body, 'now');
    assert.equal(restart.headers.cookie, undefined);
    assert.equal(restart.headers.origin, undefined);

    // Confirmed once: again at once, and the cookie the server set is not sent back.
    await (await waitRole(driver, 'button', 'Restart', { within: card })).click();
    await driver.wait(() => requestsTo('/restart').length === 2, WAIT_MS, 'the second restart');
    assert.equal(await byRole(driver, 'dialog', 'Let this channel send requests?'), null);
    assert.equal(requestsTo('/restart')[1].headers.cookie, undefined);

    // A redirect to another host is not followed, and says so.
    await (await waitRole(driver, 'button', 'Hand over', { within: card })).click();
    await driver.wait(
      async () => (await statusOf(card, 'Hand over')) === 'Stopped: it redirects to another host',
      WAIT_MS,
      'the redirect refused',
    );
    assert.deepEqual(requestsTo('/stolen'), []);
    await picturesEveryWay(driver, 'rich', 'card-actions', {
      before: async () =>
        driver.executeScript('arguments[0].scrollIntoView({ block: "center" })', await cardOf('Deploy stuck')),
    });
    card = await cardOf('Deploy stuck');
    assert.deepEqual(await layoutProblems(driver, 'card actions', catalogNamespaces()), []);

    await (await waitRole(driver, 'button', 'Dashboard', { within: card })).click();
    const trust = await waitRole(driver, 'dialog', 'Trust this domain?');
    await (await waitRole(driver, 'button', 'Trust and open', { within: trust })).click();
    await driver.wait(() => openedAddresses().includes('https://dash.rich-example.org/web-2'), WAIT_MS, 'the dashboard opened');
    assert.equal(await driver.executeScript('return typeof window.__pwned'), 'undefined');
  });

  test('popup actions do what they say and take the popup away; a new host asks in the main window once', async () => {
    // Away from the channel, so that its notifications pop up.
    await inWindow(MAIN);
    await driver.executeScript('window.__zorvime_goto("/")');
    const actions = [
      { kind: 'http', label: 'Deploy again', url: `${server.origin}/deploy`, body: 'web-2' },
      { kind: 'view', label: 'Dashboard', url: 'https://dash.rich-example.org/web-2?from=popup' },
      { kind: 'http', label: 'Acknowledge', url: `${server.other}/ack` },
    ];
    const raise = async (title) => {
      await publish({ title, body: 'Deploy **failed** on `web-2`', markdown: true, actions });
      return shownPopup(title);
    };

    assert.deepEqual(await raise('Deploy failed'), {
      title: 'Deploy failed',
      body: 'Deploy failed on web-2',
      buttons: ['Deploy again', 'Dashboard', 'Acknowledge'],
    });
    await popupPicture('popup-actions');
    await pressInPopup('Deploy again');
    await driver.wait(() => requestsTo('/deploy').length === 1, WAIT_MS, 'the deploy request');
    assert.equal(requestsTo('/deploy')[0].body, 'web-2');

    await raise('Deploy failed again');
    await pressInPopup('Dashboard');
    await driver.wait(
      () => openedAddresses().includes('https://dash.rich-example.org/web-2?from=popup'),
      WAIT_MS,
      'the trusted link opened',
    );

    // A host this channel has not reached yet: the main window asks, once.
    await raise('Still failing');
    await pressInPopup('Acknowledge');
    await inWindow(MAIN);
    await driver.wait(
      async () => new URL(await driver.getCurrentUrl()).pathname === `/v/${viewId}` && mainWindowShown(),
      WAIT_MS,
      'the main window at the channel',
    );
    const ask = await waitRole(driver, 'dialog', 'Let this channel send requests?');
    assert.deepEqual(requestsTo('/ack'), []);
    // In Korean too, with every layout check, in the layout test.
    await picturesEveryWay(driver, 'rich', 'popup-action-confirm', { languages: ['en'] });
    assert.deepEqual(await layoutProblems(driver, 'action host question', catalogNamespaces()), []);
    await (await waitRole(driver, 'button', 'Allow and send', { within: ask })).click();
    await driver.wait(() => requestsTo('/ack').length === 1, WAIT_MS, 'the acknowledgement');
    const card = await cardOf('Still failing');
    await driver.wait(async () => (await statusOf(card, 'Acknowledge')) === 'Done', WAIT_MS, 'its result on the card');

    await driver.executeScript('window.__zorvime_goto("/")');
    await raise('Failing for good');
    await pressInPopup('Acknowledge');
    await driver.wait(() => requestsTo('/ack').length === 2, WAIT_MS, 'the second acknowledgement');
    await inWindow(MAIN);
    assert.equal(await byRole(driver, 'dialog', 'Let this channel send requests?'), null);
  });

  test('the hosts a channel may reach are listed in its sheet and can be taken back', async () => {
    await openChannel();
    await (await waitRole(driver, 'button', 'Channel settings')).click();
    await waitRole(driver, 'button', `Remove ${new URL(server.other).host}`);
    await waitRole(driver, 'button', `Remove ${new URL(server.origin).host}`);
    const remove = await waitRole(driver, 'button', `Remove ${new URL(server.other).host}`);
    await picturesEveryWay(driver, 'rich', 'sheet-action-hosts', {
      before: () => driver.executeScript('arguments[0].closest("section").scrollIntoView({ block: "center" })', remove),
      languages: ['en'],
    });
    await remove.click();
    await waitGone(driver, 'button', `Remove ${new URL(server.other).host}`);
    const hosts = await driver.executeAsyncScript(
      `const [viewId, done] = arguments;
       window.__zorviRuntime.actions.confirmedHosts(viewId).then(done, (error) => done(String(error)));`,
      viewId,
    );
    assert.deepEqual(hosts, [new URL(server.origin).host]);
  });
});
