// Starts WebKitWebDriver on a free loopback port and opens sessions on the
// real zorvi program, each in a data folder of its own (--data-dir), so a run
// never touches the user's profile or meets another run.
import { spawn } from 'node:child_process';
import net from 'node:net';
import wd from 'selenium-webdriver';
import http from 'selenium-webdriver/http/index.js';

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

export async function startDriver() {
  const port = await freePort();
  const child = spawn('WebKitWebDriver', [`--host=127.0.0.1`, `--port=${port}`], {
    stdio: ['ignore', 'ignore', 'inherit'],
  });
  // Never outlive the test process, even when it ends on an error.
  const stopOnExit = () => child.kill();
  process.once('exit', stopOnExit);
  const url = `http://127.0.0.1:${port}`;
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
      child.kill();
    },
  };
}

export async function openSession(driverUrl, dataDir, binary = zorviBinary()) {
  const capabilities = new wd.Capabilities({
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
  return driver;
}

// The program's windows by the page they show; WebDriver's order means nothing.
export async function windowsByPage(driver) {
  const windows = {};
  for (const handle of await driver.getAllWindowHandles()) {
    await driver.switchTo().window(handle);
    windows[new URL(await driver.getCurrentUrl()).pathname] = handle;
  }
  return windows;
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
