// The bare programs the benchmarks set beside zorvi: a few lines of C on GTK 3
// + WebKitGTK 4.1, built at run time, writing the same timeline lines as
// zorvi ("zorvi-timeline <wall-clock ms> <window> <stage>") to standard output.
import { execFileSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import path from 'node:path';

// What every bare program starts with: `mark` stamps a host stage, and the
// page's own marks arrive as whole timeline lines on the "paint" handler
// (register it with `page_marks`).
export const BASELINE_PRELUDE = `
#include <webkit2/webkit2.h>
static void mark(const char *where, const char *stage) {
  printf("zorvi-timeline %.3f %s %s\\n", g_get_real_time() / 1000.0, where, stage); fflush(stdout);
}
static void painted(WebKitUserContentManager *m, WebKitJavascriptResult *r, gpointer d) {
  char *text = jsc_value_to_string(webkit_javascript_result_get_js_value(r)); printf("%s\\n", text); fflush(stdout); g_free(text);
}
static WebKitUserContentManager *page_marks(void) {
  WebKitUserContentManager *m = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler(m, "paint");
  g_signal_connect(m, "script-message-received::paint", G_CALLBACK(painted), NULL);
  return m;
}
`;

// A page script line: `pageMark('main', 'first paint', at)` posts a timeline
// line stamped with `at` (default: now) on the wall clock.
export const PAGE_MARK_SCRIPT = `function pageMark(where, stage, at = performance.now()) {
  webkit.messageHandlers.paint.postMessage('zorvi-timeline ' + (performance.timeOrigin + at).toFixed(3) + ' ' + where + ' ' + stage);
}`;

/** Compiles `source` (C, after `BASELINE_PRELUDE`) in `work`; returns the program's path. */
export function buildBaseline(work, name, source) {
  const file = path.join(work, `${name}.c`);
  writeFileSync(file, BASELINE_PRELUDE + source);
  const flags = execFileSync('pkg-config', ['--cflags', '--libs', 'webkit2gtk-4.1']).toString().trim().split(/\s+/);
  execFileSync('cc', ['-O2', '-o', path.join(work, name), file, ...flags]);
  return path.join(work, name);
}

// The web engine's switch for its compositing mode, which zorvi turns off
// for its pages unless the environment sets it.
export const COMPOSITING_SWITCH = 'WEBKIT_DISABLE_COMPOSITING_MODE';

/** `env` with a bare program drawn as zorvi draws its pages: without compositing. */
export const drawnLikeZorvi = (env) => ({ ...env, [COMPOSITING_SWITCH]: '1' });

export const TIMELINE_LINE = /^zorvi-timeline (\S+) (\S+) (.+)$/;

/** A feed for text chunks that calls `onMark(at, window, stage)` for each whole timeline line in them. */
export function timelineReader(onMark) {
  let buffered = '';
  return (chunk) => {
    buffered += chunk.toString();
    let newline;
    while ((newline = buffered.indexOf('\n')) >= 0) {
      const line = buffered.slice(0, newline);
      buffered = buffered.slice(newline + 1);
      const match = TIMELINE_LINE.exec(line);
      if (match) onMark(Number(match[1]), match[2], match[3]);
    }
  };
}

/** Calls `onMark(at, window, stage)` for each timeline line in the text chunks of `stream`. */
export function readTimeline(stream, onMark) {
  stream.on('data', timelineReader(onMark));
}
