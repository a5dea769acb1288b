// Channels of two services in one program: the default service on loopback,
// and another in a network namespace of its own on a private test address,
// over TLS with a certificate from a CA made here. The program trusts that CA
// the way the system trusts any: it runs in a mount namespace of its own where
// the system's CA bundle carries the test CA as well (and /etc/hosts names the
// service); verification itself stays as it is.
//
// A link of the other service adds its channel (the dialog names the host
// first); a publish on each service pops up; the other service killed shows as
// reconnecting in Settings → Services while the default keeps delivering; back
// again, what was published meanwhile is caught up without popping up; an
// export imported into a fresh profile restores both services' channels.
// Changing the default service checks the address first: no answer, a refused
// certificate and a host that is no Zorvi service change nothing.
//
// With ZORVI_E2E_SCREENSHOTS set to a folder, pictures of the dialog, the
// mixed list and the Services section are saved there, light and dark,
// English and Korean.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { chmodSync, mkdtempSync, readFileSync, readlinkSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { Key } from 'selenium-webdriver';

import { byRole, waitRole } from '../lib/a11y.mjs';
import { picturesInBothThemes } from '../lib/pictures.mjs';
import { MAIN, WAIT_MS, goTo, importFile, recordPopups, runtimeCall, subscribe } from '../lib/program.mjs';
import { spawnService, startService } from '../lib/service.mjs';
import { openSession, startDriver, windowsByPage } from '../lib/session.mjs';

const OTHER_HOST = 'notify.test';
const OTHER_ADDRESS = '10.231.0.2';
const OTHER_ORIGIN = `https://${OTHER_HOST}:8443`;
const OTHER_LABEL = `${OTHER_HOST}:8443`;
const ROGUE_ORIGIN = 'https://127.0.0.2:8443';

const run = (command, args) => execFileSync(command, args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });

function canMakeNamespaces() {
  try {
    run('unshare', ['--net', '--mount', 'true']);
    return true;
  } catch {
    return false;
  }
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

describe('channels of two services', { skip: !canMakeNamespaces() && 'cannot make namespaces here' }, () => {
  let dir;
  let home;
  let other = null;
  let rogue = null;
  let holder;
  let notService;
  let webDriver;
  let driver;
  let windows;
  let popupsSent;
  let wrapper;
  let token;
  const channels = {};

  const inNs = (...args) => run('nsenter', ['-t', String(holder.pid), '-n', '--', ...args]);
  const curl = (...args) =>
    run('curl', ['-s', '--cacert', path.join(dir, 'ca.pem'), '--resolve', `${OTHER_HOST}:8443:${OTHER_ADDRESS}`, ...args]);
  const otherArgs = () => [
    '--db',
    path.join(dir, 'other.db'),
    '--tls-cert',
    path.join(dir, 'server.pem'),
    '--tls-key',
    path.join(dir, 'server.key'),
    '--public-url',
    OTHER_ORIGIN,
    '--admin-token-file',
    path.join(dir, 'token'),
  ];
  const startOther = async () => {
    other = await spawnService(`${OTHER_ADDRESS}:8443`, otherArgs(), ['nsenter', '-t', String(holder.pid), '-n', '--']);
  };
  /** Publishes on the other service: from this network, or (`inside`) from the service's own. */
  const publishOther = (publishUrl, title, inside = false) => {
    const args = ['-X', 'POST', publishUrl, '-H', 'content-type: application/json', '-d', JSON.stringify({ title })];
    const sent = inside
      ? inNs('curl', '-s', '--cacert', path.join(dir, 'ca.pem'), '--resolve', `${OTHER_HOST}:8443:${OTHER_ADDRESS}`, ...args)
      : curl(...args);
    const answer = JSON.parse(sent);
    assert.equal(answer.ok, true, `publishing ${title} on the other service`);
  };

  /** The Services section as the runtime tells it: host → [channels, state]. */
  const services = () =>
    runtimeCall(driver, '(runtime) => runtime.services.list()').then((list) =>
      Object.fromEntries(list.map((service) => [service.host, [service.channelCount, service.state, service.isDefault]])),
    );

  async function startProgram(folder) {
    driver = await openSession(webDriver.url, folder, wrapper);
    windows = await windowsByPage(driver);
    await driver.switchTo().window(windows[MAIN]);
    await driver.manage().window().setRect({ width: 1100, height: 800 });
    await driver.wait(() => driver.executeScript('return Boolean(window.__zorviRuntime)'), WAIT_MS);
  }

  async function setLanguage(language) {
    await runtimeCall(
      driver,
      '(runtime, language) => runtime.settings.getGlobal().then((global) => runtime.settings.setGlobal({ ...global, language }))',
      language,
    );
  }

  /**
   * Pictures in both themes, in English and then in Korean. A language change
   * redraws the page from the start, so `redo(language)` brings back what the
   * pictures show.
   */
  async function picturesInBothLanguages(name, redo) {
    await picturesInBothThemes(driver, 'services', `${name}-en`);
    await setLanguage('ko');
    await redo('ko');
    await picturesInBothThemes(driver, 'services', `${name}-ko`);
    await setLanguage('en');
    await redo('en');
  }

  const SETTINGS_TEXTS = {
    en: { services: 'Services', change: 'Change', field: 'Service address', check: 'Check and save' },
    ko: { services: '서비스', change: '변경', field: '서비스 주소', check: '확인 후 저장' },
  };

  async function openSettings() {
    await (await waitRole(driver, 'button', 'Settings')).click();
    await waitRole(driver, 'heading', 'Services');
  }

  /** Scrolls the Services section to the top of the settings page, once the page shows it in `language`. */
  async function showServices(language = 'en') {
    await waitRole(driver, 'heading', SETTINGS_TEXTS[language].services);
    await driver.executeScript(
      `[...document.querySelectorAll('section h3')].find((h) => h.textContent.trim() === arguments[0])
         ?.closest('section').scrollIntoView({ block: 'start', behavior: 'instant' })`,
      SETTINGS_TEXTS[language].services,
    );
  }

  /** Asks Settings → Services to make `address` the default service. */
  async function checkAddress(address, language = 'en') {
    const texts = SETTINGS_TEXTS[language];
    // After a refusal the form stays open with the address to correct.
    const change = await byRole(driver, 'button', texts.change);
    if (change) await change.click();
    const field = await waitRole(driver, 'textbox', texts.field);
    await field.clear();
    await field.sendKeys(address);
    await (await waitRole(driver, 'button', texts.check)).click();
  }

  const pageText = () => driver.executeScript('return document.body.innerText.replace(/\\s+/g, " ")');
  const pageSays = (text) =>
    driver
      .wait(async () => (await pageText()).includes(text), WAIT_MS)
      .catch(async () => assert.fail(`"${text}" is not on the page: ${await pageText()}`));

  before(async () => {
    dir = mkdtempSync(path.join(tmpdir(), 'zorvi-e2e-services-'));
    // A CA the program is made to trust, and one it is not.
    const certificates = `
      set -e
      cd "$1"
      openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key -out ca.pem -days 2 -subj /CN=zorvi-test-ca
      openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout server.key -out server.csr -subj /CN=${OTHER_HOST}
      printf 'subjectAltName=DNS:${OTHER_HOST},IP:${OTHER_ADDRESS}\\n' >ext
      openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile ext -out server.pem
      openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout rogue-ca.key -out rogue-ca.pem -days 2 -subj /CN=zorvi-untrusted-ca
      openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout rogue.key -out rogue.csr -subj /CN=127.0.0.2
      printf 'subjectAltName=IP:127.0.0.2\\n' >rogue-ext
      openssl x509 -req -in rogue.csr -CA rogue-ca.pem -CAkey rogue-ca.key -CAcreateserial -days 2 -extfile rogue-ext -out rogue.pem
      chmod 600 server.key rogue.key`;
    run('bash', ['-c', certificates, 'certificates', dir]);
    token = randomBytes(24).toString('hex');
    writeFileSync(path.join(dir, 'token'), `${token}\n`, { mode: 0o600 });
    writeFileSync(
      path.join(dir, 'ca-bundle.crt'),
      readFileSync('/etc/ssl/certs/ca-certificates.crt', 'utf8') + readFileSync(path.join(dir, 'ca.pem'), 'utf8'),
    );
    writeFileSync(path.join(dir, 'hosts'), `${readFileSync('/etc/hosts', 'utf8')}\n${OTHER_ADDRESS} ${OTHER_HOST}\n`);
    // The program in a mount namespace of its own, where the system's CA
    // bundle and host table are the test's.
    wrapper = path.join(dir, 'zorvi');
    writeFileSync(
      wrapper,
      `#!/bin/sh
exec unshare --mount -- /bin/sh -c 'mount --bind "$0" /etc/ssl/certs/ca-certificates.crt && mount --bind "$1" /etc/hosts && shift && exec "$@"' \\
  '${path.join(dir, 'ca-bundle.crt')}' '${path.join(dir, 'hosts')}' '${process.env.ZORVI_BIN}' "$@"
`,
    );
    chmodSync(wrapper, 0o755);

    // The other service's network: a namespace joined to this one by a veth pair.
    holder = spawn('unshare', ['--net', 'sleep', '600'], { stdio: 'ignore' });
    const own = readlinkSync('/proc/self/ns/net');
    for (let waited = 0; readlinkSync(`/proc/${holder.pid}/ns/net`) === own; waited += 20) {
      if (waited > 5000) throw new Error('the service namespace was not made');
      await sleep(20);
    }
    run('ip', ['link', 'add', 'zsvc0', 'type', 'veth', 'peer', 'name', 'eth0', 'netns', String(holder.pid)]);
    run('ip', ['addr', 'add', '10.231.0.1/24', 'dev', 'zsvc0']);
    run('ip', ['link', 'set', 'zsvc0', 'up']);
    inNs('ip', 'addr', 'add', `${OTHER_ADDRESS}/24`, 'dev', 'eth0');
    inNs('ip', 'link', 'set', 'eth0', 'up');
    inNs('ip', 'link', 'set', 'lo', 'up');

    home = await startService(dir);
    await startOther();
    rogue = await spawnService('127.0.0.2:8443', [
      '--db',
      path.join(dir, 'rogue.db'),
      '--tls-cert',
      path.join(dir, 'rogue.pem'),
      '--tls-key',
      path.join(dir, 'rogue.key'),
    ]);
    notService = createServer((request, response) => response.writeHead(200, { 'content-type': 'text/html' }).end('<p>hello</p>'));
    await new Promise((resolve) => notService.listen(8481, '127.0.0.1', resolve));

    channels.deploys = await home.createChannel({ title: 'Deploys' });
    channels.family = JSON.parse(
      curl('-X', 'POST', `${OTHER_ORIGIN}/api/channels`, '-H', `Authorization: Bearer ${token}`, '-d', '{"title":"Family"}'),
    );
    assert.equal(channels.family.ok, true, 'a channel on the other service');

    webDriver = await startDriver();
    await startProgram(path.join(dir, 'profile'));
    popupsSent = await recordPopups(driver, windows);
    channels.deploys.viewId = await subscribe(driver, channels.deploys, 'Deploys');
  });

  after(async () => {
    await driver?.quit().catch(() => undefined);
    webDriver?.stop();
    await home?.stop();
    await other?.stop();
    await rogue?.stop();
    notService?.close();
    holder?.kill();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  /** Pastes `link` into the add-channel dialog (named in the page's language) and waits for the service's host. */
  async function pasteLink(link, names) {
    await (await waitRole(driver, 'button', names.add)).click();
    await waitRole(driver, 'dialog', names.add);
    await (await waitRole(driver, 'textbox', names.field)).sendKeys(link, Key.TAB);
    await waitRole(driver, 'status', names.from, { exact: false });
  }

  test('a link of the other service adds its channel, named with its host', async () => {
    const english = { add: 'Add channel', field: 'Channel link or code', from: `from ${OTHER_LABEL}` };
    // A language change redraws the page without the dialog: each language pastes the link anew.
    await setLanguage('ko');
    await pasteLink(channels.family.channel_url, { add: '채널 추가', field: '채널 링크 또는 코드', from: `${OTHER_LABEL}에서` });
    await picturesInBothThemes(driver, 'services', 'add-channel-ko');
    await driver.switchTo().activeElement().sendKeys(Key.ESCAPE);
    await setLanguage('en');
    await pasteLink(channels.family.channel_url, english);
    await picturesInBothThemes(driver, 'services', 'add-channel-en');
    await (await waitRole(driver, 'button', 'Subscribe')).click();
    await driver.wait(
      async () => (await services())[OTHER_LABEL]?.[1] === 'connected',
      WAIT_MS,
      'the other service connected',
    );
    const list = await runtimeCall(
      driver,
      '(runtime) => runtime.channels.list().then((list) => list.map((c) => [c.title, c.serviceHost, c.registrationUrl]))',
    );
    assert.deepEqual(
      list.sort(),
      [
        ['Deploys', null, `http://127.0.0.1:8470/${channels.deploys.channel_code}`],
        ['Family', OTHER_LABEL, `${OTHER_ORIGIN}/${channels.family.channel_code}`],
      ],
    );
    channels.family.viewId = (
      await runtimeCall(driver, '(runtime) => runtime.channels.list().then((l) => l.find((c) => c.title === "Family").viewId)')
    );
    const stored = await driver.executeScript('return localStorage.getItem("zorvi.channelServices")');
    assert.deepEqual(JSON.parse(stored), { [channels.family.channel_code]: OTHER_ORIGIN });
    // Adding opens the channel; a channel on screen raises no popups, so the list is shown instead.
    await goTo(driver, '/');
    await picturesInBothLanguages('mixed-list', () => pageSays(OTHER_LABEL));
  });

  test('a publish on each service pops up', async () => {
    popupsSent = await recordPopups(driver, windows);
    await home.publish(channels.deploys.publish_key, { title: 'Deploy finished' });
    publishOther(channels.family.publish_url, 'Dinner at seven');
    await driver.wait(
      async () => {
        const titles = (await popupsSent()).map((payload) => payload.title);
        return titles.includes('Deploy finished') && titles.includes('Dinner at seven');
      },
      WAIT_MS,
      'a popup from each service',
    );
  });

  test('the other service gone shows reconnecting while the default keeps delivering; back, it catches up quietly', async () => {
    await openSettings();
    await showServices();
    await pageSays('1 channel · Connected');
    await picturesInBothLanguages('settings-connected', showServices);
    popupsSent = await recordPopups(driver, windows);
    await other.stop();
    await driver.wait(async () => (await services())[OTHER_LABEL]?.[1] === 'reconnecting', WAIT_MS, 'reconnecting');
    await pageSays('Reconnecting: the service does not answer');
    await home.publish(channels.deploys.publish_key, { title: 'Still here' });
    await driver.wait(
      async () => (await popupsSent()).some((payload) => payload.title === 'Still here'),
      WAIT_MS,
      'the default service delivering meanwhile',
    );
    await picturesInBothLanguages('settings-reconnecting', showServices);
    popupsSent = await recordPopups(driver, windows);

    // Back up, but out of the program's reach until three were published:
    // those can only come by catch-up.
    run('ip', ['link', 'set', 'zsvc0', 'down']);
    await startOther();
    const missed = ['Missed one', 'Missed two', 'Missed three'];
    for (const title of missed) publishOther(channels.family.publish_url, title, true);
    const before = (await popupsSent()).length;
    run('ip', ['link', 'set', 'zsvc0', 'up']);
    await driver.wait(async () => (await services())[OTHER_LABEL]?.[1] === 'connected', 60000, 'connected again');
    await driver.wait(
      async () => {
        const page = await runtimeCall(driver, '(runtime, viewId) => runtime.history.page(viewId)', channels.family.viewId);
        const titles = page.items.map((item) => item.data.title);
        return missed.every((title) => titles.includes(title));
      },
      WAIT_MS,
      'the missed notifications caught up',
    );
    await sleep(1000);
    const popped = (await popupsSent()).slice(before).map((payload) => payload.title);
    assert.deepEqual(popped.filter((title) => missed.includes(title)), [], 'caught-up notifications do not pop up');
  });

  test('changing the default service checks it first; each refusal has its own message and changes nothing', async () => {
    const cases = [
      ['no-such-host.invalid', 'No answer from this address', 'unreachable'],
      [ROGUE_ORIGIN, 'certificate is not one this system trusts', 'certificate-refused'],
      ['http://127.0.0.1:8481', 'Something answers at this address, but it is not a Zorvi service.', 'not-a-service'],
      ['ftp://example.org', 'This is not a service address.', 'bad-address'],
    ];
    for (const [address, message, name] of cases) {
      await checkAddress(address);
      const alert = await waitRole(driver, 'alert', message, { exact: false, timeout: 15000 });
      assert.ok(alert);
      if (name === 'certificate-refused') {
        await showServices();
        await picturesInBothLanguages('settings-certificate-refused', async (language) => {
          await showServices(language);
          await checkAddress(address, language);
          const refusal = language === 'en' ? message : '이 서비스의 인증서는';
          await waitRole(driver, 'alert', refusal, { exact: false, timeout: 15000 });
        });
      }
      const now = await services();
      assert.deepEqual(now['127.0.0.1:8470'].slice(2), [true], `${name}: the default service unchanged`);
    }
    await (await waitRole(driver, 'button', 'Cancel')).click();
    // No channel was moved: the program's own storage still names only the other service's channel.
    const stored = await driver.executeScript('return [localStorage.getItem("zorvi.defaultService"), localStorage.getItem("zorvi.channelServices")]');
    assert.equal(stored[0], null);
    assert.deepEqual(JSON.parse(stored[1]), { [channels.family.channel_code]: OTHER_ORIGIN });
  });

  test('an export imported into a fresh profile restores both services\u2019 channels', async () => {
    const exported = await runtimeCall(driver, '(runtime) => runtime.settings.exportBundle()');
    const family = exported.channels.find((entry) => entry.channelCode === channels.family.channel_code);
    assert.equal(family.service.sync_origin, OTHER_ORIGIN);
    assert.equal(exported.channels.find((entry) => entry.channelCode === channels.deploys.channel_code).service, undefined);
    const file = path.join(dir, 'backup.json');
    writeFileSync(file, JSON.stringify(exported));
    await driver.quit();
    await startProgram(path.join(dir, 'fresh'));
    await openSettings();
    await importFile(driver, file);
    // Nothing is imported, nor any service asked, before the file's services are named.
    await pageSays(`This file follows channels on ${OTHER_LABEL}.`);
    assert.deepEqual(Object.keys(await services()), ['127.0.0.1:8470']);
    await driver.executeScript(
      "document.querySelector('.import-confirm').scrollIntoView({ block: 'center', behavior: 'instant' })",
    );
    // Only in English: a language change would redraw the page without the file waiting.
    await picturesInBothThemes(driver, 'services', 'import-confirm-en');
    await (await waitRole(driver, 'button', 'Import and connect')).click();
    await waitRole(driver, 'status', 'Imported 2 channels');
    await driver.wait(
      async () => {
        const now = await services();
        return now[OTHER_LABEL]?.[1] === 'connected' && now['127.0.0.1:8470']?.[0] === 1;
      },
      WAIT_MS,
      'both services in use in the fresh profile',
    );
    const list = await runtimeCall(
      driver,
      '(runtime) => runtime.channels.list().then((list) => list.map((c) => [c.title, c.serviceHost]))',
    );
    assert.deepEqual(list.sort(), [
      ['Deploys', null],
      ['Family', OTHER_LABEL],
    ]);
    // The imported channel of the other service delivers.
    await goTo(driver, '/');
    popupsSent = await recordPopups(driver, windows);
    publishOther(channels.family.publish_url, 'After the import');
    await driver.wait(
      async () => (await popupsSent()).some((payload) => payload.title === 'After the import'),
      WAIT_MS,
      'a popup from the imported channel',
    );
  });
});
