// A channel's feed in the main window, as the tests reach it.

/** Goes to the channel's feed and waits until its first page is in. */
export async function openFeed(driver, viewId, waitMs) {
  await driver.executeScript('window.__zorvime_goto(arguments[0])', `/v/${viewId}`);
  await driver.wait(
    () => driver.executeScript(`return document.querySelector('main section.feed-scroll')?.getAttribute('aria-busy') === 'false'`),
    waitMs,
    'the feed loaded',
  );
}

/** Waits for the card whose heading is `title`, and answers it. */
export function cardOf(driver, title, waitMs) {
  return driver.wait(
    () =>
      driver.executeScript(
        `return [...document.querySelectorAll('main article.card')].find((card) => card.querySelector('h3')?.textContent.trim() === arguments[0]) ?? null`,
        title,
      ),
    waitMs,
    `the card "${title}"`,
  );
}
