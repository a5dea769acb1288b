// Publish → popup on screen: the time from a publisher's POST to the
// zorvi-service until the popup page in the real popup window has painted the
// card, beside a bare WebSocket echo (ping → pong) between the main window's
// page and the same service: what the road adds on top of one round trip.
//
//   publish → painted: Date.now() in this process before the POST; the popup
//       page stamps its "card painted" mark two animation frames after the
//       card entered its document (the frame with the card has been painted)
//       and the program writes it to its timeline file, where this bench
//       reads it. Both clocks are the machine's wall clock. Nothing asks the
//       program through the driver while a popup is on its way: each such
//       question runs script in the popup page and work in the host, the very
//       processes being measured (the bare programs below are never asked
//       either).
//   publish answered:  the POST alone, until the service's answer.
//   echo:              in the main window's page, send {"type":"ping"} on a
//       WebSocket to the service's /ws and wait for its pong; each sample is
//       the mean of 20 consecutive round trips (the page's clock has 1 ms steps).
//
// Each popup is dismissed (its × button) and gone from the screen, and the
// program has had 250 ms to finish what that popup left to do, before the
// next publish: every figure is a popup onto an empty screen and a quiet
// program.
//
// Beside zorvi's window stages, a bare GTK + WebKitGTK program (built here
// from a few lines of C) with a hidden popup-like window (the same size and
// window hints) holding a loaded page: told on its standard input, it hands
// the page an event and shows the window, as zorvi does; the page puts a card
// in and stamps two animation frames later. Two of them run: one whose card
// comes plain, one whose card has the arrival animation zorvi's card has
// (opacity and a slide over 0.18 s), since what the card is changes when the
// engine draws its first frames. Their popups take turns with zorvi's, one at
// a time, so all meet the same load. Each program's stages are ms after its
// window was asked to map, on the same wall clock. They draw as zorvi does,
// without the engine's compositing mode.
//
// Usage (the pages reach the service at 127.0.0.1:8470, so run it on a
// loopback network of its own, after `npm ci` in e2e/):
//   tests/gtk/private-network tests/gtk/desktop-session \
//     node bench/popup/latency.mjs build/release [count]
import { spawn } from 'node:child_process';
import { closeSync, mkdtempSync, openSync, readFileSync, readSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

import { geometry, windowId } from '../../e2e/lib/desktop.mjs';
import { SERVICE_ORIGIN, startService } from '../../e2e/lib/service.mjs';
import { openSession, startDriver, windowsByPage } from '../../e2e/lib/session.mjs';
import { PAGE_MARK_SCRIPT, TIMELINE_LINE, buildBaseline, drawnLikeZorvi, readTimeline, timelineReader } from '../lib/baseline.mjs';

const build = path.resolve(process.argv[2] ?? 'build/release');
const count = Number(process.argv[3] ?? 50);
const warmUp = 5;
process.env.ZORVI_BIN ??= path.join(build, 'bin', 'zorvi');
process.env.ZORVI_SERVICE_BIN ??= path.join(build, 'service', 'zorvi-service');

const WAIT_MS = 10000;
const ECHO_RUN = 20;
const QUIET_MS = 250;
const work = mkdtempSync(path.join(tmpdir(), 'zorvi-bench-popup-'));
// The program (started by the driver, which passes its environment on)
// appends its timeline marks here: the road's stages for every popup.
const timelineFile = path.join(work, 'timeline.txt');
process.env.ZORVI_TIMELINE = timelineFile;

// The stages of one popup, in the order they happen.
const ROAD = [
  'main notify received',
  'main popup requested',
  'host popup show received',
  'host do-not-disturb answered',
  'host popup shown',
  'notification-popup popup event received',
  'notification-popup window mapped',
  'notification-popup card painted',
];

// The window stages both programs have, as ms after the window was asked to
// map ("host popup shown"); zorvi's popup page marks under its window label.
const WINDOW_STAGES = [
  ['show command received', 'host popup show received'],
  ['popup page: event received', 'popup event received'],
  ['window mapped', 'window mapped'],
  ['card painted', 'card painted'],
];
const SHOWN = 'host popup shown';
const zorviKey = (stage) => (stage.startsWith('host ') ? stage : `notification-popup ${stage}`);
const bareKey = (stage) => (stage.startsWith('host ') ? stage : `popup ${stage}`);

// ---- the bare popup: a hidden, realised, undecorated always-on-top window
// that takes no focus, with a transparent web view; "show <n>" on standard
// input hands its page the event and shows it, "hide" hides it.
const barePopupSource = `
static GtkWidget *popup;
static WebKitWebView *view;
static gboolean mapped(GtkWidget *w, GdkEvent *e, gpointer d) { mark("popup", "window mapped"); return FALSE; }
static gboolean unmapped(GtkWidget *w, GdkEvent *e, gpointer d) { mark("popup", "window hidden"); return FALSE; }
static void loaded(WebKitWebView *v, WebKitLoadEvent e, gpointer d) { if (e == WEBKIT_LOAD_FINISHED) mark("host", "page loaded"); }
static gboolean command(GIOChannel *in, GIOCondition c, gpointer d) {
  char *line = NULL;
  if (g_io_channel_read_line(in, &line, NULL, NULL, NULL) != G_IO_STATUS_NORMAL) { gtk_main_quit(); return G_SOURCE_REMOVE; }
  if (g_str_has_prefix(line, "show ")) {
    mark("host", "popup show received");
    GdkRectangle area;
    gdk_monitor_get_workarea(gdk_display_get_primary_monitor(gdk_display_get_default()), &area);
    gtk_window_move(GTK_WINDOW(popup), area.x + area.width - 380 - 16, area.y + area.height - 156 - 16);
    char *script = g_strdup_printf("show(%d)", (int)g_ascii_strtoll(line + 5, NULL, 10));
    webkit_web_view_evaluate_javascript(view, script, -1, NULL, NULL, NULL, NULL, NULL);
    g_free(script);
    gtk_widget_show(popup);
    mark("host", "popup shown");
  } else {
    gtk_widget_hide(popup);
  }
  g_free(line);
  return G_SOURCE_CONTINUE;
}
int main(int argc, char **argv) {
  gtk_init(&argc, &argv);
  popup = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow *w = GTK_WINDOW(popup);
  gtk_window_set_title(w, "Bare popup");
  gtk_window_set_default_size(w, 380, 156);
  gtk_window_set_decorated(w, FALSE);
  gtk_window_set_keep_above(w, TRUE);
  gtk_window_set_skip_taskbar_hint(w, TRUE);
  gtk_window_set_skip_pager_hint(w, TRUE);
  gtk_window_set_type_hint(w, GDK_WINDOW_TYPE_HINT_NOTIFICATION);
  gtk_window_set_focus_on_map(w, FALSE);
  gtk_window_set_accept_focus(w, FALSE);
  GdkVisual *rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(popup));
  if (rgba) gtk_widget_set_visual(popup, rgba);
  gtk_widget_set_app_paintable(popup, TRUE);
  view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(page_marks()));
  GdkRGBA clear = {0, 0, 0, 0};
  webkit_web_view_set_background_color(view, &clear);
  gtk_container_add(GTK_CONTAINER(popup), GTK_WIDGET(view));
  gtk_widget_show(GTK_WIDGET(view));
  gtk_widget_realize(popup);
  g_signal_connect(popup, "map-event", G_CALLBACK(mapped), NULL);
  g_signal_connect(popup, "unmap-event", G_CALLBACK(unmapped), NULL);
  g_signal_connect(view, "load-changed", G_CALLBACK(loaded), NULL);
  webkit_web_view_load_html(view, argv[1], "http://localhost/");
  g_io_add_watch(g_io_channel_unix_new(0), G_IO_IN | G_IO_HUP, command, NULL);
  gtk_main();
}`;
const barePopupPage = (animated) => `<!doctype html><meta charset="utf-8"><style>
html, body { margin: 0; background: transparent; font: 14px sans-serif; }
.card { box-sizing: border-box; height: 156px; padding: 14px 16px; border-radius: 12px; background: #1f2430; color: #eee; }
.card b { display: block; margin-bottom: 6px; }
.arrive { animation: arrive 0.18s ease-out; }
@keyframes arrive { from { opacity: 0; transform: translateY(8px); } to { opacity: 1; transform: translateY(0); } }
</style><body><script>${PAGE_MARK_SCRIPT}
function show(n) {
  pageMark('popup', 'popup event received');
  const card = document.createElement('div');
  card.className = '${animated ? 'card arrive' : 'card'}';
  card.innerHTML = '<b>bench ' + n + '</b>publish to popup latency';
  document.body.replaceChildren(card);
  requestAnimationFrame(() => requestAnimationFrame(() => pageMark('popup', 'card painted')));
}</script>`;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
async function until(condition, what) {
  const deadline = Date.now() + WAIT_MS;
  while (!condition()) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(1);
  }
}

// Timeline marks by "<window> <stage>", each stage's in the order they came.
function markBook() {
  const marks = new Map();
  return {
    marks,
    add(at, window, stage) {
      const key = `${window} ${stage}`;
      if (!marks.has(key)) marks.set(key, []);
      marks.get(key).push(at);
    },
    seen: (key) => marks.get(key)?.length ?? 0,
  };
}

// zorvi's timeline marks as the program appends them to `file`, read on
// demand: `seen(key)` first reads what the file has gained.
function followTimeline(file) {
  const book = markBook();
  const feed = timelineReader(book.add);
  const chunk = Buffer.alloc(64 * 1024);
  let fd = null;
  return {
    marks: book.marks,
    seen(key) {
      try {
        fd ??= openSync(file, 'r');
        for (let read; (read = readSync(fd, chunk, 0, chunk.length, null)) > 0; ) feed(chunk.subarray(0, read));
      } catch (error) {
        // The program creates the file with its first mark.
        if (error.code !== 'ENOENT') throw error;
      }
      return book.seen(key);
    },
    close: () => fd !== null && closeSync(fd),
  };
}

// Starts a bare popup (`program`, built from barePopupSource); resolves once
// its page has loaded.
async function startBarePopup(program, animated) {
  const child = spawn(program, [barePopupPage(animated)], { stdio: ['pipe', 'pipe', 'inherit'], env: drawnLikeZorvi(process.env) });
  const { marks, add, seen } = markBook();
  readTimeline(child.stdout, add);
  await until(() => seen('host page loaded') > 0, 'the bare popup page loaded');
  return {
    marks,
    // One popup: shown, painted, hidden again.
    async popup(n) {
      const painted = seen('popup card painted');
      child.stdin.write(`show ${n}\n`);
      await until(() => seen('popup card painted') > painted, `the bare popup ${n} painted`);
      // The window system may tell an unmap more than once.
      const hidden = seen('popup window hidden');
      child.stdin.write('hide\n');
      await until(() => seen('popup window hidden') > hidden, `the bare popup ${n} hidden`);
    },
    stop() {
      child.stdin.end();
      child.kill();
    },
  };
}

function summary(samples) {
  const sorted = [...samples].sort((a, b) => a - b);
  const rank = (p) => sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
  const mean = sorted.reduce((sum, value) => sum + value, 0) / sorted.length;
  return { n: sorted.length, p50: rank(50), p95: rank(95), min: sorted[0], max: sorted.at(-1), mean };
}

const service = await startService(work);
const webDriver = await startDriver();
const driver = await openSession(webDriver.url, path.join(work, 'profile'));
const bare = [];
try {
  const barePopup = buildBaseline(work, 'bare-popup', barePopupSource);
  for (const animated of [false, true]) bare.push(await startBarePopup(barePopup, animated));
  const windows = await windowsByPage(driver);
  const inWindow = (page) => driver.switchTo().window(windows[page]);
  const popupMapped = () => {
    const id = windowId('Zorvi notification');
    return id !== null && geometry(id).mapped;
  };

  const channel = await service.createChannel({ title: 'Bench', icon: 'bolt', accent: 'violet' });
  await inWindow('/index.html');
  await driver.wait(() => driver.executeScript('return Boolean(window.__zorviRuntime)'), WAIT_MS);
  // A bare 32-character code reads as a publish key; the short code names the channel.
  await driver.executeScript('return window.__zorviRuntime.channels.subscribe(arguments[0])', channel.short_code);
  await driver.wait(
    () => driver.executeScript('return window.__zorviRuntime.realtime.debug.snapshot().serverSubscribedChannelCount === 1'),
    WAIT_MS,
    'the service confirming the subscription',
  );

  // Dismissing each popup is the one thing asked of the popup page, once its
  // card has been painted.
  await inWindow('/notification-popup');
  const PAINTED = 'notification-popup card painted';
  const zorvi = followTimeline(timelineFile);
  const painted = [];
  const answered = [];
  const sent = [];
  for (let i = 0; i < warmUp + count; i++) {
    const title = `bench ${i}`;
    // What the previous popup left to do (its dismissal, the main window
    // redrawing its channel's row) is done before the next publish.
    await sleep(QUIET_MS);
    const before = zorvi.seen(PAINTED);
    const sentAt = Date.now();
    await service.publish(channel.publish_key, { title, body: 'publish to popup latency' });
    const answeredAt = Date.now();
    await until(() => zorvi.seen(PAINTED) > before, `the popup of "${title}" painted`);
    const paintedAt = zorvi.marks.get(PAINTED)[before];
    sent.push(sentAt);
    if (i >= warmUp) {
      painted.push(paintedAt - sentAt);
      answered.push(answeredAt - sentAt);
    }
    await driver.executeScript("document.querySelector('.card .dismiss').click()");
    await driver.wait(() => !popupMapped(), WAIT_MS, 'the popup window hidden');
    for (const program of bare) await program.popup(i);
  }
  zorvi.close();

  // The page's clock ticks in whole milliseconds, far coarser than one
  // echo: each sample is the mean of a run of consecutive round trips.
  await inWindow('/index.html');
  const echo = await driver.executeScript(
    `const [url, samples, run] = arguments;
     return new Promise((resolve, reject) => {
       const socket = new WebSocket(url);
       const means = [];
       let trips = 0;
       let runStart = 0;
       const ping = () => socket.send('{"type":"ping"}');
       socket.onerror = () => reject(new Error('WebSocket failed'));
       socket.onmessage = ({ data }) => {
         const type = JSON.parse(data).type;
         if (type === 'hello') {
           runStart = performance.now();
           return ping();
         }
         if (type !== 'pong') return;
         if (++trips % run === 0) {
           const now = performance.now();
           means.push((now - runStart) / run);
           runStart = now;
           if (means.length === samples) {
             socket.close();
             return resolve(means);
           }
         }
         ping();
       };
     });`,
    `${SERVICE_ORIGIN.replace('http', 'ws')}/ws`,
    warmUp + count,
    ECHO_RUN,
  );

  const rows = [
    ['publish → popup painted', summary(painted)],
    ['publish answered (HTTP)', summary(answered)],
    [`WebSocket echo (page ↔ service, mean of ${ECHO_RUN})`, summary(echo.slice(warmUp))],
  ];
  console.log('| measure | n | p50 ms | p95 ms | min ms | max ms | mean ms |');
  console.log('|---|---:|---:|---:|---:|---:|---:|');
  for (const [name, s] of rows) {
    const f = (value) => value.toFixed(name.startsWith('WebSocket') ? 2 : 0);
    console.log(`| ${name} | ${s.n} | ${f(s.p50)} | ${f(s.p95)} | ${f(s.min)} | ${f(s.max)} | ${f(s.mean)} |`);
  }

  // The road in stages: the n-th mark of each stage belongs to the n-th
  // notification (each popup is gone before the next publish).
  const stages = new Map();
  for (const line of readFileSync(timelineFile, 'utf8').split('\n')) {
    const match = TIMELINE_LINE.exec(line);
    if (!match) continue;
    const key = `${match[2]} ${match[3]}`;
    if (!ROAD.includes(key)) continue;
    if (!stages.has(key)) stages.set(key, []);
    stages.get(key).push(Number(match[1]));
  }
  console.log('\n| stage (ms after the POST was sent) | p50 | p95 |');
  console.log('|---|---:|---:|');
  for (const key of ROAD) {
    const marks = stages.get(key) ?? [];
    if (marks.length !== sent.length) {
      console.log(`| ${key} | (${marks.length} marks for ${sent.length} notifications) | |`);
      continue;
    }
    const s = summary(marks.map((at, i) => at - sent[i]).slice(warmUp));
    console.log(`| ${key} | ${s.p50.toFixed(1)} | ${s.p95.toFixed(1)} |`);
  }

  // The window's share, the same stages in both programs from the moment the
  // window was asked to map.
  const fromShown = (marks, key) => {
    const shown = marks.get(SHOWN) ?? [];
    const at = marks.get(key) ?? [];
    if (at.length !== shown.length || shown.length !== sent.length) return null;
    return summary(at.map((value, i) => value - shown[i]).slice(warmUp));
  };
  const cell = (s) => (s ? `${s.p50.toFixed(1)} | ${s.p95.toFixed(1)}` : '(marks missing) |');
  console.log(
    '\n| window stage (ms after the window was asked to map) | zorvi p50 | zorvi p95 ' +
      '| bare p50 | bare p95 | bare, animated p50 | bare, animated p95 |',
  );
  console.log('|---|---:|---:|---:|---:|---:|---:|');
  for (const [name, stage] of WINDOW_STAGES) {
    const row = [fromShown(stages, zorviKey(stage)), ...bare.map((program) => fromShown(program.marks, bareKey(stage)))];
    console.log(`| ${name} | ${row.map(cell).join(' | ')} |`);
  }
} finally {
  for (const program of bare) program.stop();
  await driver.quit();
  webDriver.stop();
  await service.stop();
  rmSync(work, { recursive: true, force: true });
}
