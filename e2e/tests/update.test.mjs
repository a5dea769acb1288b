// Updates of a user-local install, driven through the updater's bridge
// commands from the main window's page: a release host on loopback offers
// signed releases made for the test, and the program installs them and
// restarts into them, or refuses them and keeps running as it was.
import assert from 'node:assert/strict';
import { copyFileSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, readlinkSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { mainWindowShown } from '../lib/desktop.mjs';
import {
  makeUserInstall,
  manifestFor,
  nextReleaseTree,
  packRelease,
  releaseSettings,
  sizeOf,
  startReleaseHost,
  tamper,
} from '../lib/releases.mjs';
import { invokeIn, openSession, startDriver, windowsByPage } from '../lib/session.mjs';

const MAIN = '/index.html';
const PROGRESS = 'zorvime:updater-progress:e2e';
const settings = releaseSettings();
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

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

async function until(what, condition, ms = 15000) {
  for (let waited = 0; waited < ms; waited += 100) {
    if (await condition()) return;
    await sleep(100);
  }
  assert.fail(`timed out waiting for ${what}`);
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
    releases.next = { ...next, manifest: manifestFor({ version: settings.nextVersion, url: host.url(next.archive), signature: next.signature }) };
    releases.tampered = manifestFor({ version: settings.nextVersion, url: host.url(tampered), signature: next.signature });
    releases.older = manifestFor({ version: olderThan(currentVersion), url: host.url(next.archive), signature: next.signature });
  });

  after(async () => {
    webDriver?.stop();
    await host?.stop();
    if (work) rmSync(work, { recursive: true, force: true });
  });

  // The version the program `binary` answers, from a session of its own.
  async function askVersion(binary) {
    const dataDir = mkdtempSync(path.join(tmpdir(), 'zorvi-e2e-version-'));
    const driver = await openSession(webDriver.url, dataDir, binary);
    try {
      const main = (await windowsByPage(driver))[MAIN];
      const { ok } = await invokeIn(driver, main, 'plugin:app|version');
      return ok;
    } finally {
      await driver.quit();
      rmSync(dataDir, { recursive: true, force: true });
    }
  }

  async function session(dataDir) {
    const driver = await openSession(webDriver.url, dataDir, program);
    return { driver, main: (await windowsByPage(driver))[MAIN] };
  }

  const versionsInstalled = () => readdirSync(path.join(root, 'versions')).sort();
  const current = () => readlinkSync(path.join(root, 'current'));

  test('a manifest offering an older version offers no update', async () => {
    host.state.manifest = releases.older;
    const dataDir = mkdtempSync(path.join(work, 'data-'));
    const { driver, main } = await session(dataDir);
    try {
      assert.deepEqual(await invokeIn(driver, main, 'plugin:updater|check', {}), { ok: null });
      assert.ok(host.state.requests.includes('/linux/stable/latest.json'));
    } finally {
      await driver.quit();
    }
  });

  test('a tampered archive fails the install and the running version keeps running and starting', async () => {
    host.state.manifest = releases.tampered;
    const dataDir = mkdtempSync(path.join(work, 'data-'));
    let { driver, main } = await session(dataDir);
    try {
      const found = await invokeIn(driver, main, 'plugin:updater|check', {});
      assert.equal(found.ok?.version, settings.nextVersion);
      const installed = await invokeIn(driver, main, 'plugin:updater|download_and_install', {
        onEvent: PROGRESS,
        rid: found.ok.rid,
        options: {},
      });
      assert.match(installed.error ?? '', /does not match its signature/);
      assert.equal(current(), `versions/${currentVersion}`);
      assert.deepEqual(versionsInstalled(), [currentVersion]);
      assert.deepEqual(await invokeIn(driver, main, 'plugin:app|version'), { ok: currentVersion });
    } finally {
      await driver.quit();
    }
    ({ driver, main } = await session(dataDir));
    try {
      assert.deepEqual(await invokeIn(driver, main, 'plugin:app|version'), { ok: currentVersion });
    } finally {
      await driver.quit();
    }
  });

  test('the running version finds the next one, installs it with progress and restarts as it', async () => {
    host.state.manifest = releases.next.manifest;
    const dataDir = mkdtempSync(path.join(work, 'data-'));
    const { driver, main } = await session(dataDir);
    const before = programOn(dataDir);
    try {
      const found = await invokeIn(driver, main, 'plugin:updater|check', {});
      assert.equal(found.ok?.version, settings.nextVersion);
      assert.equal(found.ok?.currentVersion, currentVersion);
      assert.equal(typeof found.ok?.rid, 'number');

      await driver.executeScript(
        `window.__progress = [];
         return window.__zorvi.listen(arguments[0], (message) => window.__progress.push(message.payload)).then(() => true);`,
        PROGRESS,
      );
      const installed = await invokeIn(driver, main, 'plugin:updater|download_and_install', {
        onEvent: PROGRESS,
        rid: found.ok.rid,
        options: {},
      });
      assert.deepEqual(installed, { ok: null });
      let progress = [];
      await until('the progress reports', async () => {
        progress = await driver.executeScript('return window.__progress');
        return progress.at(-1)?.event === 'Finished';
      });
      progress = await driver.executeScript('return window.__progress');
      assert.deepEqual(progress[0], { event: 'Started', data: { contentLength: sizeOf(releases.next.archive) } });
      assert.deepEqual(progress.at(-1), { event: 'Finished' });
      const chunks = progress.slice(1, -1);
      assert.ok(chunks.length > 0 && chunks.every((report) => report.event === 'Progress'));
      assert.equal(chunks.reduce((sum, report) => sum + report.data.chunkLength, 0), sizeOf(releases.next.archive));

      assert.equal(current(), `versions/${settings.nextVersion}`);
      // The running version stays until the new one has started.
      assert.deepEqual(versionsInstalled(), [currentVersion, settings.nextVersion].sort());

      // The page goes away with the old program, so the call never answers.
      driver.executeScript("window.__zorvi.invoke('plugin:process|restart', {})").catch(() => {});
      await until('the program to run the new version', () => {
        const now = programOn(dataDir);
        return now?.exe === path.join(root, 'versions', settings.nextVersion, 'bin', 'zorvi');
      });
      const after = programOn(dataDir);
      assert.equal(after.pid, before.pid);
      assert.deepEqual(after.args, before.args);
      await until('the main window', mainWindowShown);

      await until('the old version to go', () => versionsInstalled().length === 1);
      assert.deepEqual(versionsInstalled(), [settings.nextVersion]);
    } finally {
      const running = programOn(dataDir);
      if (running) process.kill(running.pid);
      await until('the program to end', () => programOn(dataDir) === null);
      // The session died with the old image; ending it frees the driver for the next.
      await driver.quit().catch(() => {});
    }
    assert.equal(await askVersion(program), settings.nextVersion);
  });
});

// A version before `version` (0.2.1 → 0.2.0), never a negative number.
function olderThan(version) {
  const [major, minor, patch] = version.split('.').map(Number);
  if (patch > 0) return `${major}.${minor}.${patch - 1}`;
  if (minor > 0) return `${major}.${minor - 1}.9`;
  return `${major - 1}.9.9`;
}
