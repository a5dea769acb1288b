// Pictures of the main window for a person to look at: with
// ZORVI_E2E_SCREENSHOTS set to a folder, each is saved there as
// <prefix>-<name>.png; without it nothing is taken.
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';

const folder = process.env.ZORVI_E2E_SCREENSHOTS;

export const picturesWanted = () => Boolean(folder);

/** Saves what the driver's window shows as <prefix>-<name>.png. */
export async function picture(driver, prefix, name) {
  if (!folder) return;
  mkdirSync(folder, { recursive: true });
  // Dialogs rise in over a few frames.
  await new Promise((resolve) => setTimeout(resolve, 400));
  writeFileSync(path.join(folder, `${prefix}-${name}.png`), await driver.takeScreenshot(), 'base64');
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
  await picture(driver, prefix, `${name}-light`);
  await useTheme(driver, 'dark');
  await picture(driver, prefix, `${name}-dark`);
  await useTheme(driver, 'light');
}
