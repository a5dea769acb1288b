// The X desktop the program runs on, read with the X tools a person would use:
// the work area the window manager leaves free, the program's windows as the
// X server has them, and a stand-in notification server on the session bus.
import { execFileSync, spawn } from 'node:child_process';
import { createInterface } from 'node:readline';

const x = (tool, args) => execFileSync(tool, args, { encoding: 'utf8' });

/** The work area of the current desktop: {x, y, width, height}. */
export function workArea() {
  const out = x('xprop', ['-root', '_NET_WORKAREA', '_NET_CURRENT_DESKTOP']);
  const numbers = (name) => out.match(new RegExp(`${name}\\(CARDINAL\\) = ([\\d, ]+)`))[1].split(',').map(Number);
  const [desktop] = numbers('_NET_CURRENT_DESKTOP');
  const [left, top, width, height] = numbers('_NET_WORKAREA').slice(desktop * 4, desktop * 4 + 4);
  return { x: left, y: top, width, height };
}

// A window that goes away while xwininfo walks the tree fails the walk.
function windowTree() {
  for (let tries = 1; ; tries++) {
    try {
      return x('xwininfo', ['-root', '-tree']);
    } catch (error) {
      if (tries === 5) throw error;
    }
  }
}

/** The id of the program's top-level window with this title, or null. */
export function windowId(title) {
  const tree = windowTree();
  for (const line of tree.split('\n')) {
    const found = line.match(/^\s*(0x[0-9a-f]+) "(.*)": \("zorvi" "Zorvi"\)/);
    if (found && found[2] === title) return found[1];
  }
  return null;
}

/** Where the X server has the window: {x, y, width, height, mapped}. */
export function geometry(id) {
  const info = x('xwininfo', ['-id', id]);
  const value = (label) => Number(info.match(new RegExp(`${label}:\\s+(-?\\d+)`))[1]);
  return {
    x: value('Absolute upper-left X'),
    y: value('Absolute upper-left Y'),
    width: value('Width'),
    height: value('Height'),
    mapped: /Map State:\s+IsViewable/.test(info),
  };
}

/** Whether the program's main window is on screen; windows going away while looking count as not. */
export function mainWindowShown() {
  try {
    const id = windowId('Zorvi');
    return id !== null && geometry(id).mapped;
  } catch {
    return false;
  }
}

/** Sends the window the close request of a window manager's close button. */
export function requestClose(id) {
  const tool = process.env.ZORVI_CLOSE_REQUEST;
  if (!tool) throw new Error('ZORVI_CLOSE_REQUEST must name the close_request tool');
  execFileSync(tool, [id]);
}

/** The picture of a screen rectangle, as PNG, taken from the root window. */
export function screenshot(rect, file) {
  x('import', ['-window', 'root', '-crop', `${rect.width}x${rect.height}+${rect.x}+${rect.y}`, '+repage', file]);
}

/**
 * Starts the stand-in org.freedesktop.Notifications on this session bus,
 * reporting `inhibited` and the given capabilities (its default set when
 * none are given); resolves once it owns the name. `calls()` gives the
 * Notify and CloseNotification calls it received, in order; `invoke` and
 * `close` act as the person at the desktop.
 */
export async function startNotificationServer(inhibited, capabilities = null) {
  const binary = process.env.ZORVI_FAKE_NOTIFICATION_SERVER;
  if (!binary) throw new Error('ZORVI_FAKE_NOTIFICATION_SERVER must name the stand-in notification server');
  const args = [String(inhibited), ...(capabilities ? [capabilities.join(',')] : [])];
  const child = spawn(binary, args, { stdio: ['pipe', 'pipe', 'inherit'] });
  const calls = [];
  const ready = await new Promise((resolve) => {
    const lines = createInterface({ input: child.stdout });
    lines.on('line', (line) => {
      if (line === 'ready') resolve(true);
      else calls.push(JSON.parse(line));
    });
    child.on('exit', () => resolve(false));
  });
  if (!ready) throw new Error('the stand-in notification server did not start');
  const tell = (line) => child.stdin.write(`${line}\n`);
  return {
    calls: () => [...calls],
    invoke: (id, action) => tell(`invoke ${id} ${action}`),
    close: (id, reason) => tell(`close ${id} ${reason}`),
    stop: () =>
      new Promise((resolve) => {
        if (child.exitCode !== null) return resolve();
        child.once('exit', resolve);
        child.kill('SIGTERM');
      }),
  };
}
