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

/**
 * Starts the stand-in tray host (a StatusNotifierWatcher) on this session
 * bus; resolves once it owns the name. `item()` waits for the newest tray
 * item that registered: {bus, path}.
 */
export async function startTrayHost() {
  const binary = process.env.ZORVI_FAKE_TRAY_HOST;
  if (!binary) throw new Error('ZORVI_FAKE_TRAY_HOST must name the stand-in tray host');
  const child = spawn(binary, [], { stdio: ['ignore', 'pipe', 'inherit'] });
  const items = [];
  let ready;
  const started = new Promise((resolve) => (ready = resolve));
  let pending = '';
  child.stdout.on('data', (chunk) => {
    pending += chunk;
    const lines = pending.split('\n');
    pending = lines.pop();
    for (const line of lines) {
      if (line === 'ready') ready(true);
      const found = /^item (\S+) (\S+)$/.exec(line);
      if (found) items.push({ bus: found[1], path: found[2] });
    }
  });
  child.on('exit', () => ready(false));
  if (!(await started)) throw new Error('the stand-in tray host did not start');
  return {
    /** The items registered so far, oldest first. */
    items: () => [...items],
    stop: () =>
      new Promise((resolve) => {
        if (child.exitCode !== null) return resolve();
        child.once('exit', resolve);
        child.kill('SIGTERM');
      }),
  };
}

const gdbusCall = (bus, objectPath, method, ...args) =>
  execFileSync('gdbus', ['call', '--session', '--dest', bus, '--object-path', objectPath, '--method', method, ...args], {
    encoding: 'utf8',
  });

/** A property of a tray item, as gdbus prints its value. */
export function trayItemProperty(item, name) {
  return gdbusCall(item.bus, item.path, 'org.freedesktop.DBus.Properties.Get', 'org.kde.StatusNotifierItem', name);
}

function trayMenuPath(item) {
  return /objectpath '([^']+)'/.exec(trayItemProperty(item, 'Menu'))[1];
}

/** The top level of the item's menu as the tray host reads it: [{id, label, visible}]. */
export function trayMenu(item) {
  const layout = gdbusCall(item.bus, trayMenuPath(item), 'com.canonical.dbusmenu.GetLayout', '0', '1', '[]');
  return [...layout.matchAll(/<\((\d+), \{([^}]*)\}/g)].map(([, id, properties]) => ({
    id: Number(id),
    label: /'label': <'([^']*)'>/.exec(properties)?.[1] ?? '',
    visible: !/'visible': <false>/.test(properties),
  }));
}

/** Clicks the menu item `id` the way a tray host does. */
export function clickTrayMenuItem(item, id) {
  gdbusCall(item.bus, trayMenuPath(item), 'com.canonical.dbusmenu.Event', String(id), 'clicked', '<0>', '0');
}
