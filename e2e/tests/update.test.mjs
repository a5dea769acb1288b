// Updates of a user-local install as a person meets them: a release host on
// loopback offers signed releases made for the test; the update prompt rises
// by itself, installs from its own button with progress and the program
// restarts as the new version; a tampered release fails in the prompt and on
// the settings page's update panel while the running version keeps running
// and starting; an older release is no update. Elements are found by role
// and name.
//
// With ZORVI_E2E_SCREENSHOTS set to a folder, pictures of the prompt and the
// panel in each state, light and dark, are saved there.
import assert from 'node:assert/strict';
import { copyFileSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, readlinkSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { accessibleText, byRole, waitGone, waitRole } from '../lib/a11y.mjs';
import { mainWindowShown } from '../lib/desktop.mjs';
import { picturesInBothThemes, picturesWanted } from '../lib/pictures.mjs';
import {
  makeUserInstall,
  manifestFor,
  MANIFEST_PATH,
  nextReleaseTree,
  packRelease,
  releaseSettings,
  startReleaseHost,
  tamper,
} from '../lib/releases.mjs';
import { invokeIn, openSession, startDriver, windowsByPage } from '../lib/session.mjs';

const MAIN = '/index.html';
const WAIT_MS = 15000;
const PROMPT = 'Zorvi update available';
const settings = releaseSettings();
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const shoot = (driver, name) => picturesInBothThemes(driver, 'update', name);

// The running program a session started on `dataDir`, by its arguments.
function programOn(dataDir) {
  for (const name of readdirSync('/proc').filter((entry) => /^\d+$/.test(entry))) {
    try {
      const args = readFileSync(`/proc/${name}/cmdline`, 'utf8').split('\0').filter(Boolean);
      if (args.includes(dataDir) && args.includes('--automation')) {
        return { pid: Number(name), args, exe: readlinkSync(`/proc/${name}/exe`) };
      }
    } catch {
      // gone while looking
    }
  }
  return null;
}

async function until(what, condition, ms = WAIT_MS) {
  for (let waited = 0; waited < ms; waited += 100) {
    if (await condition()) return;
    await sleep(100);
  }
  assert.fail(`timed out waiting for ${what}`);
}

// The prompt as it rises by itself, with its text checked.
async function promptFor(driver, version) {
  const prompt = await waitRole(driver, 'dialog', PROMPT, { timeout: WAIT_MS });
  const description = await driver.executeScript(
    `const id = arguments[0].getAttribute('aria-describedby');
     return document.getElementById(id)?.textContent.trim() ?? null;`,
    prompt,
  );
  assert.equal(description, `Version ${version} is ready to download and install.`);
  return prompt;
}

const within = (element) => ({ within: element });

// The update panel on the settings page, opened from the side panel.
async function openPanel(driver) {
  await (await waitRole(driver, 'button', 'Settings')).click();
  const panel = await waitRole(driver, 'region', 'App updates', { timeout: WAIT_MS });
  await driver.executeScript('arguments[0].scrollIntoView({ block: "center" })', panel);
  return panel;
}

// The panel's rows ({"Current version": "0.2.1", …}) and its text.
async function panelState(driver, panel) {
  return driver.executeScript(
    `const panel = arguments[0];
     const rows = Object.fromEntries([...panel.querySelectorAll('dt')].map((term) =>
       [term.textContent.trim(), term.nextElementSibling.textContent.trim()]));
     return { rows, text: panel.textContent.replace(/\\s+/g, ' ').trim() };`,
    panel,
  );
}

async function panelSays(driver, panel, text) {
  await driver.wait(async () => (await panelState(driver, panel)).text.includes(text), WAIT_MS, `the panel saying "${text}"`);
}

describe('updates of a user-local install', { skip: settings ? false : 'this build publishes real releases' }, () => {
  let work;
  let root;
  let program;
  let host;
  let webDriver;
  const currentVersion = settings?.version;
  const releases = {};

  before(async () => {
    work = mkdtempSync(path.join(tmpdir(), 'zorvi-e2e-update-'));
    root = path.join(work, 'home', 'zorvi');
    webDriver = await startDriver();
    // The build's own version, installed as a user would.
    program = makeUserInstall(settings, root, currentVersion);

    const published = path.join(work, 'published');
    const tree = path.join(work, 'next-tree');
    nextReleaseTree(settings, tree);
    const next = packRelease(settings, tree, settings.nextVersion, path.join(published, 'linux', settings.nextVersion));
    const tampered = path.join(published, 'linux', 'tampered', path.basename(next.archive));
    mkdirSync(path.dirname(tampered));
    copyFileSync(next.archive, tampered);
    tamper(tampered);
    host = await startReleaseHost(settings, published);
    releases.next = manifestFor({ version: settings.nextVersion, url: host.url(next.archive), signature: next.signature });
    releases.tampered = manifestFor({ version: settings.nextVersion, url: host.url(tampered), signature: next.signature });
    releases.older = manifestFor({ version: olderThan(currentVersion), url: host.url(next.archive), signature: next.signature });
  });

  after(async () => {
    webDriver?.stop();
    await host?.stop();
    if (work) rmSync(work, { recursive: true, force: true });
  });

  async function session(dataDir, binary = program) {
    const driver = await openSession(webDriver.url, dataDir, binary);
    await driver.switchTo().window((await windowsByPage(driver))[MAIN]);
    await driver.manage().window().setRect({ width: 960, height: 680 });
    return driver;
  }

  const appVersion = async (driver) =>
    (await invokeIn(driver, await driver.getWindowHandle(), 'plugin:app|version')).ok;
  const manifestAsks = () => host.state.requests.filter((request) => request === MANIFEST_PATH).length;
  const versionsInstalled = () => readdirSync(path.join(root, 'versions')).sort();
  const current = () => readlinkSync(path.join(root, 'current'));

  test('an older release is no update: the panel\'s check says the program is up to date', async () => {
    // The check at start finds no manifest, so the panel starts from its failure.
    host.state.manifest = null;
    const asked = manifestAsks();
    const driver = await session(mkdtempSync(path.join(work, 'data-')));
    try {
      await until('the check at start', () => manifestAsks() === asked + 1);
      const panel = await openPanel(driver);
      const failure = await waitRole(driver, 'alert', null, { ...within(panel), timeout: WAIT_MS });
      assert.equal(await accessibleText(driver, failure), 'Update failed Could not check for updates.');

      host.state.manifest = releases.older;
      await (await waitRole(driver, 'button', 'Try again', within(panel))).click();
      await panelSays(driver, panel, 'Zorvi is up to date.');
      assert.equal(manifestAsks(), asked + 2);
      const { rows } = await panelState(driver, panel);
      assert.equal(rows['Current version'], currentVersion);
      assert.equal(rows['Latest version'], currentVersion);
      assert.notEqual(rows['Last checked'], 'Not checked yet');
      assert.equal(await byRole(driver, 'alert', null, within(panel)), null);
      assert.equal(await byRole(driver, 'button', 'Update and restart', within(panel)), null);

      // The check button asks again and keeps saying so.
      const check = await waitRole(driver, 'button', 'Check for updates', within(panel));
      await check.click();
      await until('the forced check', () => manifestAsks() === asked + 3);
      await driver.wait(async () => (await check.isEnabled()) && (await accessibleText(driver, check)) === 'Check for updates', WAIT_MS);
      await panelSays(driver, panel, 'Zorvi is up to date.');
      assert.equal(await byRole(driver, 'dialog', PROMPT), null);
      await shoot(driver, 'panel-up-to-date');
    } finally {
      await driver.quit();
    }
  });

  test('a tampered release fails in the prompt and the panel; the running version keeps running and starting', async () => {
    host.state.manifest = releases.tampered;
    const dataDir = mkdtempSync(path.join(work, 'data-'));
    let driver = await session(dataDir);
    try {
      const prompt = await promptFor(driver, settings.nextVersion);
      await shoot(driver, 'prompt-available');
      await (await waitRole(driver, 'button', 'Update and restart', within(prompt))).click();
      const failure = await waitRole(driver, 'alert', null, { ...within(prompt), timeout: WAIT_MS });
      assert.equal(await accessibleText(driver, failure), 'Update failed Could not install the update.');
      const retry = await waitRole(driver, 'button', 'Try again', within(prompt));
      assert.equal(await retry.isEnabled(), true);
      await shoot(driver, 'prompt-error');

      assert.equal(current(), `versions/${currentVersion}`);
      assert.deepEqual(versionsInstalled(), [currentVersion]);
      assert.equal(await appVersion(driver), currentVersion);

      await (await waitRole(driver, 'button', 'Later', within(prompt))).click();
      await waitGone(driver, 'dialog', PROMPT);
      const panel = await openPanel(driver);
      const panelFailure = await waitRole(driver, 'alert', null, within(panel));
      assert.equal(await accessibleText(driver, panelFailure), 'Update failed Could not install the update.');
      assert.ok(await byRole(driver, 'button', 'Try again', within(panel)));
      await shoot(driver, 'panel-error');
    } finally {
      await driver.quit();
    }

    // The same install starts again as it was, and the found release is offered again at once.
    driver = await session(dataDir);
    try {
      assert.equal(await appVersion(driver), currentVersion);
      const prompt = await promptFor(driver, settings.nextVersion);
      await (await waitRole(driver, 'button', 'Later', within(prompt))).click();
      await waitGone(driver, 'dialog', PROMPT);

      const panel = await openPanel(driver);
      await panelSays(driver, panel, 'A new version is available.');
      const { rows } = await panelState(driver, panel);
      assert.equal(rows['Current version'], currentVersion);
      assert.equal(rows['Latest version'], settings.nextVersion);
      await shoot(driver, 'panel-available');

      // The panel's own install fails the same way, and says so.
      await (await waitRole(driver, 'button', 'Update and restart', within(panel))).click();
      const failure = await waitRole(driver, 'alert', null, { ...within(panel), timeout: WAIT_MS });
      assert.equal(await accessibleText(driver, failure), 'Update failed Could not install the update.');
      assert.equal(current(), `versions/${currentVersion}`);
      assert.deepEqual(versionsInstalled(), [currentVersion]);
    } finally {
      await driver.quit();
    }
  });

  test('the prompt installs the next version with progress and the program restarts as it', async () => {
    host.state.manifest = releases.next;
    // Slow enough that the download's progress can be seen (and pictured).
    host.state.downloadMs = picturesWanted() ? 8000 : 3000;
    const dataDir = mkdtempSync(path.join(work, 'data-'));
    const driver = await session(dataDir);
    const before = programOn(dataDir);
    try {
      const prompt = await promptFor(driver, settings.nextVersion);
      // Every value the progress bar takes, however briefly.
      await driver.executeScript(`
        window.__progressSeen = [];
        new MutationObserver(() => {
          const bar = document.querySelector('[role="progressbar"]');
          const value = bar?.getAttribute('aria-valuenow');
          if (value != null && window.__progressSeen.at(-1) !== Number(value)) window.__progressSeen.push(Number(value));
        }).observe(document.body, { subtree: true, childList: true, attributes: true });`);
      await (await waitRole(driver, 'button', 'Update and restart', within(prompt))).click();

      await waitRole(driver, 'progressbar', 'Downloading update…', within(prompt));
      // While it downloads, the prompt's three actions wait.
      for (const name of ['Skip this version', 'Later', 'Downloading update…']) {
        const button = await byRole(driver, 'button', name, within(prompt));
        assert.ok(button, name);
        assert.equal(await button.isEnabled(), false, name);
      }
      await until('a part of the download shown', async () => {
        const seen = await driver.executeScript('return window.__progressSeen');
        return seen.some((value) => value > 0 && value < 1);
      });
      const seen = await driver.executeScript('return window.__progressSeen');
      assert.deepEqual(seen, [...seen].sort((a, b) => a - b), 'the bar only moves forward');
      await shoot(driver, 'prompt-downloading');

      await until('the program to run the new version', () => {
        const now = programOn(dataDir);
        return now?.exe === path.join(root, 'versions', settings.nextVersion, 'bin', 'zorvi');
      }, 60000);
      const after = programOn(dataDir);
      assert.equal(after.pid, before.pid);
      assert.deepEqual(after.args, before.args);
      await until('the main window', mainWindowShown);
      assert.equal(current(), `versions/${settings.nextVersion}`);
      await until('the old version to go', () => versionsInstalled().length === 1);
      assert.deepEqual(versionsInstalled(), [settings.nextVersion]);
    } finally {
      host.state.downloadMs = 0;
      const running = programOn(dataDir);
      if (running) process.kill(running.pid);
      await until('the program to end', () => programOn(dataDir) === null);
      // The session died with the old image; ending it frees the driver for the next.
      await driver.quit().catch(() => {});
    }

    // The program now starts as the new version, and knows it is up to date.
    const again = await session(dataDir);
    try {
      assert.equal(await appVersion(again), settings.nextVersion);
      const panel = await openPanel(again);
      await again.wait(
        async () => (await panelState(again, panel)).rows['Current version'] === settings.nextVersion,
        WAIT_MS,
        'the panel showing the new version',
      );
      assert.equal(await byRole(again, 'dialog', PROMPT), null);
    } finally {
      await again.quit();
    }
  });
});

// A version before `version` (0.2.1 → 0.2.0), never a negative number.
function olderThan(version) {
  const [major, minor, patch] = version.split('.').map(Number);
  if (patch > 0) return `${major}.${minor}.${patch - 1}`;
  if (minor > 0) return `${major}.${minor - 1}.9`;
  return `${major - 1}.9.9`;
}
