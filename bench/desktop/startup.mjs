// Cold start and idle memory of the desktop program, beside a minimal GTK +
// WebKitGTK program that loads one page (built here from a few lines of C).
//
//   cold start: from the process's start (its start time in /proc) to the
//               main page's first contentful paint, which the page reports
//               (performance paint timing, on the same wall clock)
//   idle RSS:   5 s after start, of the host process and of its whole tree
//               (the web and network processes); PSS shares common pages fairly
//
// Usage (inside tests/gtk/desktop-session, after `npm ci` in e2e/):
//   node bench/desktop/startup.mjs build/release/bin/zorvi [runs]
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

import { openSession, startDriver } from '../../e2e/lib/session.mjs';

const zorvi = path.resolve(process.argv[2] ?? 'build/release/bin/zorvi');
const runs = Number(process.argv[3] ?? 5);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const work = mkdtempSync(path.join(tmpdir(), 'zorvi-bench-'));

// ---- process facts from /proc
const clockTicks = Number(execFileSync('getconf', ['CLK_TCK']).toString());
const bootTime = Number(/^btime (\d+)$/m.exec(readFileSync('/proc/stat', 'utf8'))[1]);
const statFields = (pid) => {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  return stat.slice(stat.lastIndexOf(')') + 2).split(' '); // fields from the 3rd on
};
// Wall-clock ms at which the process started (10 ms resolution).
const startedAt = (pid) => (bootTime + Number(statFields(pid)[19]) / clockTicks) * 1000;
const children = (pid) =>
  readdirSync('/proc')
    .filter((name) => /^\d+$/.test(name))
    .filter((name) => {
      try {
        return Number(statFields(name)[1]) === pid;
      } catch {
        return false;
      }
    })
    .map(Number);
// The one process whose arguments include `argument` (a run's own data folder).
const processWithArgument = (argument) => {
  const found = readdirSync('/proc').filter((name) => {
    try {
      return /^\d+$/.test(name) && readFileSync(`/proc/${name}/cmdline`, 'utf8').split('\0').includes(argument);
    } catch {
      return false;
    }
  });
  if (found.length !== 1) throw new Error(`expected one process with ${argument}, found ${found.length}`);
  return Number(found[0]);
};
const tree = (pid) => [pid, ...children(pid).flatMap(tree)];
const kib = (pid, file, key) => {
  const match = new RegExp(`^${key}:\\s+(\\d+) kB`, 'm').exec(readFileSync(`/proc/${pid}/${file}`, 'utf8'));
  return match ? Number(match[1]) : 0;
};
const memory = (pid) => {
  const all = tree(pid);
  const sum = (file, key) => all.reduce((total, p) => total + kib(p, file, key), 0);
  return {
    processes: all.length,
    hostRss: kib(pid, 'status', 'VmRSS'),
    treeRss: sum('status', 'VmRSS'),
    treePss: sum('smaps_rollup', 'Pss'),
  };
};

// ---- the baseline: one window, one web view, one page that reports its paint
const baselineSource = `
#include <webkit2/webkit2.h>
static gboolean painted(WebKitUserContentManager *m, JSCValue *v, WebKitScriptMessageReply *r, gpointer d) {
  char *text = jsc_value_to_string(v); printf("%s\\n", text); fflush(stdout); g_free(text);
  webkit_script_message_reply_return_value(r, v); return TRUE;
}
int main(int argc, char **argv) {
  gtk_init(&argc, &argv);
  WebKitUserContentManager *m = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(m, "paint", NULL);
  g_signal_connect(m, "script-message-with-reply-received::paint", G_CALLBACK(painted), NULL);
  GtkWidget *w = gtk_window_new(GTK_WINDOW_TOPLEVEL), *v = webkit_web_view_new_with_user_content_manager(m);
  gtk_window_set_default_size(GTK_WINDOW(w), 800, 600);
  gtk_container_add(GTK_CONTAINER(w), v);
  gtk_widget_show_all(w);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(v), argv[1], "http://localhost/");
  gtk_main();
}`;
const baselinePage = `<!doctype html><title>baseline</title><h1>One page</h1><script>
new PerformanceObserver((list) => { for (const e of list.getEntries()) if (e.name === 'first-contentful-paint')
  webkit.messageHandlers.paint.postMessage(performance.timeOrigin + e.startTime); })
  .observe({ type: 'paint', buffered: true });</script>`;

function buildBaseline() {
  writeFileSync(path.join(work, 'baseline.c'), baselineSource);
  const flags = execFileSync('pkg-config', ['--cflags', '--libs', 'webkit2gtk-4.1']).toString().trim().split(/\s+/);
  execFileSync('cc', ['-O2', '-o', path.join(work, 'baseline'), path.join(work, 'baseline.c'), ...flags]);
  return path.join(work, 'baseline');
}

async function baselineStart(binary) {
  const child = spawn(binary, [baselinePage], { stdio: ['ignore', 'pipe', 'ignore'] });
  const paintedAt = await new Promise((resolve) => child.stdout.once('data', (d) => resolve(Number(d.toString()))));
  const result = paintedAt - startedAt(child.pid);
  child.kill();
  await new Promise((resolve) => child.once('exit', resolve));
  return result;
}

async function idleMemory(binary, args) {
  const child = spawn(binary, args, { stdio: 'ignore' });
  await sleep(5000);
  const figures = memory(child.pid);
  child.kill();
  await new Promise((resolve) => child.once('exit', resolve));
  return figures;
}

// zorvi's page is the real client; its paint is read from the page through
// WebDriver, the host itself being left exactly as shipped.
async function zorviStart(driverUrl, run) {
  const dataDir = path.join(work, `start-${run}`);
  const driver = await openSession(driverUrl, dataDir, zorvi);
  try {
    const pid = processWithArgument(dataDir);
    for (const handle of await driver.getAllWindowHandles()) {
      await driver.switchTo().window(handle);
      if (new URL(await driver.getCurrentUrl()).pathname === '/index.html') break;
    }
    const paintedAt = await driver.wait(
      () =>
        driver.executeScript(`const paint = performance.getEntriesByName('first-contentful-paint')[0];
          return paint ? performance.timeOrigin + paint.startTime : null;`),
      20000,
    );
    return paintedAt - startedAt(pid);
  } finally {
    await driver.quit();
  }
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const summary = (values) =>
  `median ${median(values).toFixed(0)} ms, min ${Math.min(...values).toFixed(0)} ms, max ${Math.max(...values).toFixed(0)} ms`;
const mib = (kb) => `${(kb / 1024).toFixed(1)} MiB`;

try {
  const baseline = buildBaseline();
  const webDriver = await startDriver();
  const zorviTimes = [];
  const baselineTimes = [];
  for (let run = 0; run < runs; run++) {
    zorviTimes.push(await zorviStart(webDriver.url, run));
    baselineTimes.push(await baselineStart(baseline));
    console.error(`run ${run + 1}: zorvi ${zorviTimes.at(-1).toFixed(0)} ms, baseline ${baselineTimes.at(-1).toFixed(0)} ms`);
  }
  webDriver.stop();
  const zorviMemory = await idleMemory(zorvi, ['--data-dir', path.join(work, 'idle')]);
  const baselineMemory = await idleMemory(baseline, [baselinePage]);

  console.log(`cold start to first paint, ${runs} runs each`);
  console.log(`  zorvi     ${summary(zorviTimes)}`);
  console.log(`  baseline  ${summary(baselineTimes)}`);
  console.log('idle memory after 5 s');
  for (const [name, m] of [['zorvi', zorviMemory], ['baseline', baselineMemory]]) {
    console.log(`  ${name.padEnd(9)} host RSS ${mib(m.hostRss)}, tree of ${m.processes}: RSS ${mib(m.treeRss)}, PSS ${mib(m.treePss)}`);
  }
} finally {
  rmSync(work, { recursive: true, force: true });
}
