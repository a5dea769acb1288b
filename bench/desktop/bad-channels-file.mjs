// Start-up when the channels file is not what it should be: a named pipe in
// its place, or a list of 50 MB, beside a start with a good list. For each: the time from the process's start
// to the main page's first paint, what the host answers channels_list with
// and how long that takes, the host's resident memory 5 s after start, and
// the text the channel list shows.
//
// Usage (inside tests/gtk/desktop-session, after `npm ci` in e2e/):
//   node bench/desktop/bad-channels-file.mjs build/release/bin/zorvi
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

import { invokeIn, openSession, startDriver, windowsByPage } from '../../e2e/lib/session.mjs';

const zorvi = path.resolve(process.argv[2] ?? 'build/release/bin/zorvi');
const work = mkdtempSync(path.join(tmpdir(), 'zorvi-bad-file-'));
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const clockTicks = Number(execFileSync('getconf', ['CLK_TCK']).toString());
const bootTime = Number(/^btime (\d+)$/m.exec(readFileSync('/proc/stat', 'utf8'))[1]);
const startedAt = (pid) => {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  return (bootTime + Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[19]) / clockTicks) * 1000;
};
const hostWith = (argument) =>
  Number(
    readdirSync('/proc').find((name) => {
      try {
        return /^\d+$/.test(name) && readFileSync(`/proc/${name}/cmdline`, 'utf8').split('\0').includes(argument);
      } catch {
        return false;
      }
    }),
  );
const rssMiB = (pid) => Number(/^VmRSS:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) / 1024;

const cases = {
  // The same start with a good file, for comparison: the driver's session
  // costs start-up time of its own.
  'a list of two codes': (file) => writeFileSync(file, `["${'0'.repeat(32)}", "${'1'.repeat(32)}"]\n`),
  'a named pipe': (file) => execFileSync('mkfifo', [file]),
  'a 50 MB list': (file) => {
    const code = `  "${'0123456789abcdef'.repeat(2)}",\n`;
    writeFileSync(file, `[\n${code.repeat(Math.ceil(50e6 / code.length))}  "last"\n]`);
  },
};

const webDriver = await startDriver();
try {
  for (const [name, make] of Object.entries(cases)) {
    const dataDir = path.join(work, name.replace(/\W+/g, '-'));
    const folder = path.join(dataDir, 'config', 'app.zorvi.client');
    mkdirSync(folder, { recursive: true });
    make(path.join(folder, 'zorvime-channels.json'));
    const driver = await openSession(webDriver.url, dataDir, zorvi);
    try {
      const pid = hostWith(dataDir);
      const main = (await windowsByPage(driver))['/index.html'];
      await driver.switchTo().window(main);
      const paintedAt = await driver.wait(
        () =>
          driver.executeScript(`const paint = performance.getEntriesByName('first-contentful-paint')[0];
            return paint ? performance.timeOrigin + paint.startTime : null;`),
        20000,
      );
      const asked = Date.now();
      const answer = await invokeIn(driver, main, 'channels_list');
      const answeredMs = Date.now() - asked;
      await sleep(Math.max(0, startedAt(pid) + 5000 - Date.now()));
      const shown = await driver.executeScript('return document.body.innerText');
      console.log(`${name}:`);
      console.log(`  first paint ${(paintedAt - startedAt(pid)).toFixed(0)} ms after start`);
      console.log(`  channels_list → ${JSON.stringify(answer)} in ${answeredMs} ms`);
      console.log(`  host RSS 5 s after start ${rssMiB(pid).toFixed(1)} MiB`);
      console.log(`  page text: ${JSON.stringify(shown.replace(/\s+/g, ' ').slice(0, 200))}`);
    } finally {
      await driver.quit();
    }
  }
} finally {
  webDriver.stop();
  rmSync(work, { recursive: true, force: true });
}
