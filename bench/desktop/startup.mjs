// Cold start and idle memory of the desktop program, beside a minimal GTK +
// WebKitGTK program that loads one page (built here from a few lines of C).
//
//   cold start: from the process's start (its start time in /proc) to the
//               main page's first contentful paint. Both programs run the
//               same way, without a driver: zorvi started with ZORVI_TIMELINE
//               set writes its host marks and its pages' marks (paint timing
//               among them) to standard error, and the baseline writes the
//               same stages the same way. All marks are on the wall clock.
//   stages:     the median time of each mark after the process's start, with
//               the ratio for the stages both programs have.
//   idle RSS:   5 s after start, of the host process and of its whole tree
//               (the web and network processes); PSS shares common pages fairly
//   two baselines: the bare program as it comes (the engine's compositing
//               mode on) and the same program drawn without it, as zorvi
//               draws its pages; each start of the three takes turns.
//
// Usage (inside tests/gtk/desktop-session):
//   node bench/desktop/startup.mjs build/release/bin/zorvi [runs]
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

import { COMPOSITING_SWITCH, PAGE_MARK_SCRIPT, buildBaseline, drawnLikeZorvi, readTimeline } from '../lib/baseline.mjs';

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
static gboolean mapped(GtkWidget *w, GdkEvent *e, gpointer d) { mark("main", "window mapped"); return FALSE; }
static void changed(WebKitWebView *v, WebKitLoadEvent e, gpointer d) {
  if (e == WEBKIT_LOAD_COMMITTED) mark("main", "page committed");
  if (e == WEBKIT_LOAD_FINISHED) mark("main", "page loaded");
}
int main(int argc, char **argv) {
  mark("host", "main");
  gtk_init(&argc, &argv);
  mark("host", "toolkit ready");
  WebKitUserContentManager *m = page_marks();
  GtkWidget *w = gtk_window_new(GTK_WINDOW_TOPLEVEL), *v = webkit_web_view_new_with_user_content_manager(m);
  gtk_window_set_default_size(GTK_WINDOW(w), 800, 600);
  gtk_container_add(GTK_CONTAINER(w), v);
  g_signal_connect(w, "map-event", G_CALLBACK(mapped), NULL);
  g_signal_connect(v, "load-changed", G_CALLBACK(changed), NULL);
  mark("host", "windows created");
  gtk_widget_show_all(w);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(v), argv[1], "http://localhost/");
  gtk_main();
}`;
const baselinePage = `<!doctype html><title>baseline</title><h1>One page</h1><script>${PAGE_MARK_SCRIPT}
new PerformanceObserver((list) => { for (const e of list.getEntries()) pageMark('main', e.name, e.startTime); })
  .observe({ type: 'paint', buffered: true });</script>`;

const FIRST_PAINT = 'main first-contentful-paint';

// Starts a program that writes timeline lines to `stream` and collects its
// marks ("<window> <stage>" → ms after the process's start) until the main
// page's first contentful paint, then ends it.
async function timedStart(binary, args, stream, env = process.env) {
  const child = spawn(binary, args, { stdio: ['ignore', 'pipe', 'pipe'], env });
  const marks = new Map();
  const started = startedAt(child.pid);
  const painted = new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`${binary}: no first paint within 30 s`)), 30000);
    readTimeline(child[stream], (at, window, stage) => {
      const key = `${window} ${stage}`;
      if (!marks.has(key)) marks.set(key, at - started);
      if (key === FIRST_PAINT) {
        clearTimeout(timer);
        resolve();
      }
    });
  });
  try {
    await painted;
    // The popup window's page and the runtime's start may come just after.
    await sleep(1500);
  } finally {
    child.kill();
    await new Promise((resolve) => child.once('exit', resolve));
  }
  return marks;
}

async function idleMemory(binary, args, env) {
  const child = spawn(binary, args, { stdio: 'ignore', env });
  await sleep(5000);
  const figures = memory(child.pid);
  child.kill();
  await new Promise((resolve) => child.once('exit', resolve));
  return figures;
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const summary = (values) =>
  `median ${median(values).toFixed(0)} ms, min ${Math.min(...values).toFixed(0)} ms, max ${Math.max(...values).toFixed(0)} ms`;
const mib = (kb) => `${(kb / 1024).toFixed(1)} MiB`;

try {
  const baseline = buildBaseline(work, 'baseline', baselineSource);
  // zorvi draws its pages without the engine's compositing mode (unless the
  // environment says otherwise); the bare program as it comes draws with it,
  // so it also runs a second time drawn the way zorvi draws.
  const { [COMPOSITING_SWITCH]: _, ...plainEnv } = process.env;
  const bare = { binary: baseline, args: () => [baselinePage], stream: 'stdout' };
  const programs = [
    {
      name: 'zorvi',
      binary: zorvi,
      args: (folder) => ['--data-dir', path.join(work, folder)],
      stream: 'stderr',
      env: { ...plainEnv, ZORVI_TIMELINE: '1' },
    },
    { name: 'baseline', ...bare, env: plainEnv },
    { name: 'baseline, no compositing', ...bare, env: drawnLikeZorvi(plainEnv) },
  ];
  const starts = programs.map(() => []);
  for (let run = 0; run < runs; run++) {
    for (const [index, program] of programs.entries()) {
      starts[index].push(await timedStart(program.binary, program.args(`start-${run}`), program.stream, program.env));
    }
    console.error(`run ${run + 1}: ${programs.map((p, i) => `${p.name} ${starts[i].at(-1).get(FIRST_PAINT).toFixed(0)} ms`).join(', ')}`);
  }
  const memories = [];
  for (const program of programs) memories.push(await idleMemory(program.binary, program.args('idle'), program.env));

  const times = starts.map((marks) => marks.map((m) => m.get(FIRST_PAINT)));
  console.log(`cold start to first paint, ${runs} runs each`);
  for (const [index, program] of programs.entries()) console.log(`  ${program.name.padEnd(25)} ${summary(times[index])}`);
  for (const index of [1, 2]) {
    console.log(`  ratio of medians, zorvi / ${programs[index].name}: ${(median(times[0]) / median(times[index])).toFixed(2)}`);
  }
  console.log('stages, median ms after the process started (zorvi | baseline | ratio | baseline, no compositing | ratio)');
  const stageMedian = (all, key) => {
    const values = all.map((marks) => marks.get(key)).filter((value) => value !== undefined);
    return values.length ? median(values) : undefined;
  };
  const keys = [...new Set(starts[0].flatMap((marks) => [...marks.keys()]))];
  for (const key of keys.sort((a, b) => stageMedian(starts[0], a) - stageMedian(starts[0], b))) {
    const ours = stageMedian(starts[0], key);
    const cells = [1, 2].map((index) => {
      const theirs = stageMedian(starts[index], key);
      return `${theirs?.toFixed(0).padStart(6) ?? '     -'} | ${theirs ? (ours / theirs).toFixed(2) : '    '}`;
    });
    console.log(`  ${key.padEnd(44)} ${ours.toFixed(0).padStart(6)} | ${cells.join(' | ')}`);
  }
  console.log('idle memory after 5 s');
  for (const [index, program] of programs.entries()) {
    const m = memories[index];
    console.log(`  ${program.name.padEnd(25)} host RSS ${mib(m.hostRss)}, tree of ${m.processes}: RSS ${mib(m.treeRss)}, PSS ${mib(m.treePss)}`);
  }
  for (const index of [1, 2]) {
    console.log(`  PSS ratio, zorvi / ${programs[index].name}: ${(memories[0].treePss / memories[index].treePss).toFixed(2)}`);
  }
} finally {
  rmSync(work, { recursive: true, force: true });
}
