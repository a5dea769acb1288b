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
export function useTheme(driver, theme) {
  return driver.executeAsyncScript(
    `const [theme, done] = arguments;
     const settings = window.__zorviRuntime.settings;
     settings.getGlobal().then((global) => settings.setGlobal({ ...global, theme })).then(() => done());`,
    theme,
  );
}

/** A picture in the light theme and one in the dark theme, then back to light. */
export async function picturesInBothThemes(driver, prefix, name) {
  if (!folder) return;
  const picture = pictures(driver, prefix);
  await picture(`${name}-light`);
  await useTheme(driver, 'dark');
  await picture(`${name}-dark`);
  await useTheme(driver, 'light');
}
