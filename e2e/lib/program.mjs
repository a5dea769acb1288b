// The program as a whole, beyond one element: its two windows, the popups the
// host sends, channels added through the page's runtime, pages reached by
// path.
import { createHash } from 'node:crypto';

import { By } from 'selenium-webdriver';

import { waitRole } from './a11y.mjs';

export const MAIN = '/index.html';
export const POPUP = '/notification-popup';
export const WAIT_MS = 10000;

/** The page's id for the channel `code`, as its address and the runtime name it. */
export const viewIdOf = (code) => createHash('sha256').update(code).digest('hex');

/**
 * Starts recording every payload the host sends to the popup page; gives a
 * function that reads them all (and comes back to the main window).
 */
export async function recordPopups(driver, windows) {
  await driver.switchTo().window(windows[POPUP]);
  await driver.wait(() => driver.executeScript('return Boolean(window.__zorvi)'), WAIT_MS);
  await driver.executeScript(`
    window.__popupsSent = [];
    return window.__zorvi.listen('zorvime:windows-popup', ({ payload }) => window.__popupsSent.push(payload));`);
  await driver.switchTo().window(windows[MAIN]);
  return async function popupsSent() {
    await driver.switchTo().window(windows[POPUP]);
    const sent = await driver.executeScript('return [...window.__popupsSent]');
    await driver.switchTo().window(windows[MAIN]);
    return sent;
  };
}

/**
 * Subscribes the page's runtime to `channel` (made on the service) under `title`; gives its view id.
 * The code goes in upper case: 32 lower-case hex characters read as a publish key.
 */
export async function subscribe(driver, channel, title) {
  const answer = await driver.executeAsyncScript(
    `const [code, title, done] = arguments;
     const runtime = window.__zorviRuntime;
     runtime.channels.subscribe(code)
       .then((summary) => runtime.channels.updateMeta(summary.viewId, { title }).then(() => summary.viewId))
       .then((viewId) => done({ viewId }), (error) => done({ error: String(error) }));`,
    channel.channel_code.toUpperCase(),
    title,
  );
  if (answer.error) throw new Error(`subscribing ${title}: ${answer.error}`);
  return answer.viewId;
}

/** Waits until the service has confirmed the live subscription of `count` channels. */
export async function waitSubscribedLive(driver, count) {
  await driver.wait(
    () =>
      driver.executeScript(
        'return window.__zorviRuntime.realtime.debug.snapshot().serverSubscribedChannelCount === arguments[0]',
        count,
      ),
    WAIT_MS,
    `the service confirming ${count} subscriptions`,
  );
}

/** Calls a runtime member in the main page and gives its answer: `return <expression>` over `runtime`. */
export async function runtimeCall(driver, body, ...args) {
  const answer = await driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     const runtime = window.__zorviRuntime;
     const args = [...arguments].slice(0, -1);
     Promise.resolve().then(() => (${body})(runtime, ...args)).then(
       (value) => done({ value: value === undefined ? null : value }),
       (error) => done({ error: String(error) }));`,
    ...args,
  );
  if (answer.error) throw new Error(answer.error);
  return answer.value;
}

/** Shows `to` in the main window the way the program navigates itself. */
export async function goTo(driver, to) {
  await driver.executeScript('window.__zorvime_goto(arguments[0])', to);
  await driver.wait(async () => new URL(await driver.getCurrentUrl()).pathname === to, WAIT_MS, `the main window at ${to}`);
}

/**
 * Runs `script` as the body of an async function in the page the driver is
 * on, with `args` as its arguments, and gives its value, or `{ error }` with
 * the text of what it threw (see `checked`).
 */
export function runInPage(driver, script, ...args) {
  return driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     (async (...args) => { ${script} })(...Array.from(arguments).slice(0, -1)).then(done, (error) => done({ error: String(error) }));`,
    ...args,
  );
}

/** A value from `runInPage`, or a throw for the page's error. */
export function checked(value) {
  if (value && typeof value === 'object' && 'error' in value) throw new Error(value.error);
  return value;
}

/**
 * Chooses `file` in the settings' Import. The desktop's file chooser is the
 * host's dialog, out of WebDriver's reach: the file goes to the page's own
 * file input, which the page opened the chooser for.
 */
export async function importFile(driver, file) {
  await (await waitRole(driver, 'button', 'Import')).click();
  const input = await driver.wait(
    async () => (await driver.findElements(By.css('input[type=file]')))[0],
    WAIT_MS,
    'the file input of the chooser',
  );
  await input.sendKeys(file);
}
