// Starts WebKitWebDriver on a free loopback port and opens sessions on the
// real zorvi program, each in a data folder of its own (--data-dir), so a run
// never touches the user's profile or meets another run.
import { execFileSync, spawn } from 'node:child_process';
import { readFileSync, readdirSync } from 'node:fs';
import net from 'node:net';
import wd from 'selenium-webdriver';
import http from 'selenium-webdriver/http/index.js';
import { MAIN, POPUP } from './program.mjs';

export const zorviBinary = () => {
  const binary = process.env.ZORVI_BIN;
  if (!binary) throw new Error('ZORVI_BIN must name the zorvi program to drive');
  return binary;
};

const freePort = () =>
  new Promise((resolve, reject) => {
    const server = net.createServer();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The pages of the program's own windows, each in a window of its own.
const PROGRAM_PAGES = [MAIN, POPUP];

// The data folders of the sessions opened through each driver, by its URL.
const sessionDirs = new Map();

// Programs still running that a session started with one of `dataDirs`.
function programsOf(dataDirs) {
  const pids = [];
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    let args;
    try {
      args = readFileSync(`/proc/${name}/cmdline`, 'utf8').split('\0');
    } catch {
      continue;
    }
    if (args.includes('--automation') && args.some((arg) => dataDirs.has(arg))) pids.push(Number(name));
  }
  return pids;
}

export async function startDriver() {
  const port = await freePort();
  const child = spawn('WebKitWebDriver', [`--host=127.0.0.1`, `--port=${port}`], {
    stdio: ['ignore', 'ignore', 'inherit'],
  });
  const url = `http://127.0.0.1:${port}`;
  const stopAll = () => {
    child.kill();
    // The driver ends a session's program only after it has answered the
    // session's end; stopped right after, it can leave the program running,
    // holding the test run's output open.
    for (const pid of programsOf(sessionDirs.get(url) ?? new Set())) {
      try {
        process.kill(pid);
      } catch {
        // already gone
      }
    }
    sessionDirs.delete(url);
  };
  // Never outlive the test process, even when it ends on an error.
  const stopOnExit = () => stopAll();
  process.once('exit', stopOnExit);
  for (let tries = 0; ; tries++) {
    try {
      const response = await fetch(`${url}/status`);
      if (response.ok) break;
    } catch (error) {
      if (tries > 100 || child.exitCode !== null) throw new Error(`WebKitWebDriver did not start: ${error}`);
    }
    await sleep(100);
  }
  return {
    url,
    pid: child.pid,
    stop: () => {
      process.off('exit', stopOnExit);
      stopAll();
    },
  };
}

// `extra` adds session capabilities, for example acceptInsecureCerts for a
// test's own HTTPS server.
export async function openSession(driverUrl, dataDir, binary = zorviBinary(), extra = {}) {
  if (!sessionDirs.has(driverUrl)) sessionDirs.set(driverUrl, new Set());
  sessionDirs.get(driverUrl).add(dataDir);
  const capabilities = new wd.Capabilities({
    ...extra,
    browserName: 'zorvi',
    'webkitgtk:browserOptions': {
      binary,
      args: ['--automation', '--data-dir', dataDir],
    },
  });
  const executor = new http.Executor(new http.HttpClient(driverUrl));
  const driver = wd.WebDriver.createSession(executor, capabilities);
  // The session (and so the program) is started by the time this resolves.
  await driver.getSession();
  // The driver answers the session's end before the program has gone; a
  // session opened at once on the same data folder would then meet it as the
  // running instance (or its name on the bus, which outlives it a moment) and
  // hand its launch over. So quit waits for the program and its name.
  const [pid] = programsOf(new Set([dataDir]));
  const busName = pid === undefined ? null : busNameOf(pid);
  const quit = driver.quit.bind(driver);
  driver.quit = async () => {
    try {
      await quit();
    } finally {
      await programGone(dataDir);
      for (let waited = 0; busName && waited < 5000 && busNameHeld(busName); waited += 50) await sleep(50);
    }
  };
  return driver;
}

const dbus = (method, ...args) =>
  execFileSync(
    'gdbus',
    ['call', '--session', '--dest', 'org.freedesktop.DBus', '--object-path', '/org/freedesktop/DBus',
      '--method', `org.freedesktop.DBus.${method}`, ...args],
    { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] },
  );

// The single-instance name the program `pid` holds on the session bus; null
// without a session bus.
function busNameOf(pid) {
  try {
    const names = dbus('ListNames').match(/'[^']+'/g).map((quoted) => quoted.slice(1, -1));
    return (
      names
        .filter((name) => name.startsWith('app.zorvi.client'))
        .find((name) => dbus('GetConnectionUnixProcessID', name).includes(`(uint32 ${pid},)`)) ?? null
    );
  } catch {
    return null;
  }
}

function busNameHeld(name) {
  try {
    return dbus('NameHasOwner', name).includes('true');
  } catch {
    return false;
  }
}

async function programGone(dataDir, waitMs = 5000) {
  const dirs = new Set([dataDir]);
  for (let waited = 0; waited < waitMs && programsOf(dirs).length > 0; waited += 50) await sleep(50);
  for (const pid of programsOf(dirs)) {
    try {
      process.kill(pid);
    } catch {
      // already gone
    }
  }
  for (let waited = 0; waited < waitMs && programsOf(dirs).length > 0; waited += 50) await sleep(50);
}

// The program's windows by the page they show; WebDriver's order means nothing.
export async function windowsByPage(driver, waitMs = 15000) {
  // The popup window is built, and its page loaded, once the main page first
  // reaches for it, shortly after start: until then the session either does
  // not list it or lists it without an address.
  const deadline = Date.now() + waitMs;
  for (;;) {
    const windows = {};
    let unloaded = 0;
    for (const handle of await driver.getAllWindowHandles()) {
      await driver.switchTo().window(handle);
      const address = await driver.getCurrentUrl();
      if (URL.canParse(address) && !address.startsWith('about:')) windows[new URL(address).pathname] = handle;
      else unloaded++;
    }
    const complete = unloaded === 0 && PROGRAM_PAGES.every((page) => page in windows);
    if (complete || Date.now() > deadline) return windows;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

// Calls a command through the page's bridge in the window `handle`; gives
// {ok: result} or {error: the host's text}.
export async function invokeIn(driver, handle, cmd, args = {}) {
  await driver.switchTo().window(handle);
  await driver.wait(() => driver.executeScript('return Boolean(window.__zorvi)'), 10000);
  return driver.executeScript(
    `const [cmd, args] = arguments;
     return window.__zorvi.invoke(cmd, args).then(
       (value) => ({ ok: value === undefined ? null : value }),
       (error) => ({ error: error.message }));`,
    cmd,
    args,
  );
}
