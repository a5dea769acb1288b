// "plugin:process|restart" re-runs the program in place: the same process
// with its original arguments, fresh web processes, the main window back.
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { test } from 'node:test';

import { mainWindowShown } from '../lib/desktop.mjs';
import { openSession, startDriver, windowsByPage } from '../lib/session.mjs';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const processes = () =>
  readdirSync('/proc')
    .filter((name) => /^\d+$/.test(name))
    .map((name) => {
      try {
        const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
        const args = readFileSync(`/proc/${name}/cmdline`, 'utf8').split('\0').filter(Boolean);
        return { pid: Number(name), ppid: Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]), args };
      } catch {
        return null;
      }
    })
    .filter((p) => p && p.args.length > 0);
test('a restart re-runs the program with its original arguments', async () => {
  const webDriver = await startDriver();
  const dataDir = mkdtempSync(path.join(tmpdir(), 'zorvi-e2e-restart-'));
  let host;
  try {
    const driver = await openSession(webDriver.url, dataDir);
    host = processes().find((p) => p.args.includes(dataDir));
    const webProcesses = () => processes().filter((p) => p.ppid === host.pid).map((p) => p.pid);
    const before = webProcesses();
    assert.ok(before.length > 0);

    await driver.switchTo().window((await windowsByPage(driver))['/index.html']);
    // The page goes away with the old image, so the call never answers.
    driver.executeScript("window.__zorvi.invoke('plugin:process|restart', {})").catch(() => {});

    let after = before;
    for (let tries = 0; tries < 100 && !(after.length > 0 && after.every((pid) => !before.includes(pid))); tries++) {
      await sleep(100);
      after = webProcesses();
    }
    assert.ok(after.length > 0 && after.every((pid) => !before.includes(pid)), 'new web processes');
    const again = processes().find((p) => p.pid === host.pid);
    assert.deepEqual(again.args, host.args);
    let shown = false;
    for (let tries = 0; tries < 100 && !shown; tries++) {
      shown = mainWindowShown();
      if (!shown) await sleep(100);
    }
    assert.ok(shown, 'the main window is shown again');
  } finally {
    if (host) process.kill(host.pid);
    webDriver.stop();
    rmSync(dataDir, { recursive: true, force: true });
  }
});
