// Pictures of the main window for a person to look at: with
// ZORVI_E2E_SCREENSHOTS set to a folder, each is saved there as
// <prefix>-<name>.png; without it nothing is taken.
import { mkdirSync } from 'node:fs';
import path from 'node:path';

import { geometry, screenshot, windowId } from './desktop.mjs';

const folder = process.env.ZORVI_E2E_SCREENSHOTS;
const MAIN_WINDOW_TITLE = 'Zorvi';

export const picturesWanted = () => Boolean(folder);

/**
 * `picture(name)` saves the main window, as the screen shows it, as
 * <prefix>-<name>.png once it has settled; `picture.sections(name, within)`
 * saves one picture per section below `within` (a CSS selector).
 */
export function pictures(driver, prefix) {
  async function picture(name) {
    if (!folder) return;
    mkdirSync(folder, { recursive: true });
    // Sheets, dialogs and notices rise in over a few frames.
    await driver.wait(
      () => driver.executeScript('return document.getAnimations().every((a) => a.playState !== "running")'),
      2000,
    ).catch(() => undefined);
    await new Promise((resolve) => setTimeout(resolve, 250));
    // Two frames on, what was just scrolled or shown has been painted.
    await driver.executeAsyncScript('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));');
    // Taken from the X server, as the screen shows the window: the driver's
    // own snapshot waits for a repaint, which an idle page drawn without
    // the engine's compositing mode never makes.
    screenshot(geometry(windowId(MAIN_WINDOW_TITLE)), path.join(folder, `${prefix}-${name}.png`));
  }
  /** One picture per section below `within`, each scrolled to the top of its scroller. */
  picture.sections = async (name, within) => {
    if (!folder) return;
    const headings = await driver.executeScript(
      'return [...document.querySelectorAll(arguments[0] + " section h3")].map((h) => h.textContent.trim())',
      within,
    );
    for (const [index, heading] of headings.entries()) {
      await driver.executeScript(
        'document.querySelectorAll(arguments[0] + " section h3")[arguments[1]].closest("section").scrollIntoView({ block: "start", behavior: "instant" })',
        within,
        index,
      );
      const slug = heading.toLowerCase().replace(/[^\p{L}\p{N}]+/gu, '-');
      await picture(`${name}-${index + 1}-${slug}`);
    }
  };
  return picture;
}

/** Switches the page to the 'light' or 'dark' theme through the runtime's settings. */
export const useTheme = (driver, theme) => useLook(driver, { theme });

/** A picture in the light theme and one in the dark theme, then back to light. */
export async function picturesInBothThemes(driver, prefix, name) {
  if (!folder) return;
  const picture = pictures(driver, prefix);
  await picture(`${name}-light`);
  await useTheme(driver, 'dark');
  await picture(`${name}-dark`);
  await useTheme(driver, 'light');
}

/** Switches the page's theme ('light', 'dark') and language ('en', 'ko') through the runtime's settings. */
function useLook(driver, look) {
  return driver.executeAsyncScript(
    `const [look, done] = arguments;
     const settings = window.__zorviRuntime.settings;
     settings.getGlobal().then((global) => settings.setGlobal({ ...global, ...look })).then(() => done());`,
    look,
  );
}

/**
 * Pictures in every way a person meets the window: light and dark, English and
 * Korean, as wide as it is and 600 px wide, each named
 * <name>-<theme>-<language>-<width>px; `before` runs ahead of each (to bring
 * the part pictured into view again). Then back to light, English, as wide.
 * Another language draws the window anew, closing what is open on top: for a
 * dialog or sheet, `languages` keeps to the one it is open in.
 */
export async function picturesEveryWay(driver, prefix, name, { before = async () => undefined, languages = ['en', 'ko'] } = {}) {
  if (!folder) return;
  const picture = pictures(driver, prefix);
  const rect = await driver.manage().window().getRect();
  for (const language of languages) {
    for (const width of [rect.width, 600]) {
      for (const theme of ['light', 'dark']) {
        await useLook(driver, { theme, language });
        await driver.manage().window().setRect({ width, height: rect.height });
        await before();
        await picture(`${name}-${theme}-${language}-${width}px`);
      }
    }
  }
  await useLook(driver, { theme: 'light', language: 'en' });
  await driver.manage().window().setRect({ width: rect.width, height: rect.height });
}
