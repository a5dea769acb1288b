// Finds elements the way a person with a screen reader meets them: by role and
// accessible name, among what is shown and not made inert by an open dialog.

const FIND = `
const [role, name, exact, withinElement] = arguments;
const implicitRole = (el) => {
  const explicit = el.getAttribute('role');
  if (explicit) return explicit;
  const tag = el.tagName.toLowerCase();
  if (tag === 'button') return 'button';
  if (tag === 'a' && el.hasAttribute('href')) return 'link';
  if (tag === 'textarea') return 'textbox';
  if (tag === 'input') {
    const type = (el.getAttribute('type') || 'text').toLowerCase();
    if (['text', 'search', 'url', 'email', 'tel'].includes(type)) return 'textbox';
    if (type === 'checkbox') return 'checkbox';
    if (type === 'radio') return 'radio';
  }
  if (/^h[1-6]$/.test(tag)) return 'heading';
  if (tag === 'ul' || tag === 'ol') return 'list';
  if (tag === 'li') return 'listitem';
  if (tag === 'main') return 'main';
  if (tag === 'article') return 'article';
  if (tag === 'aside') return 'complementary';
  if (tag === 'section' && (el.hasAttribute('aria-labelledby') || el.hasAttribute('aria-label'))) return 'region';
  if (tag === 'dialog') return 'dialog';
  return null;
};
const text = (el) => (el.textContent || '').replace(/\\s+/g, ' ').trim();
const nameOf = (el) => {
  const labelledby = el.getAttribute('aria-labelledby');
  if (labelledby) return labelledby.split(/\\s+/).map((id) => text(document.getElementById(id) || document.createElement('i'))).join(' ').trim();
  const label = el.getAttribute('aria-label');
  if (label) return label.trim();
  if (el.id) {
    const owner = document.querySelector('label[for="' + CSS.escape(el.id) + '"]');
    if (owner) return text(owner);
  }
  if (el.tagName === 'INPUT' || el.tagName === 'TEXTAREA') return (el.getAttribute('placeholder') || '').trim();
  return text(el);
};
const shown = (el) =>
  !el.closest('[inert], [aria-hidden="true"]') && el.getClientRects().length > 0 && getComputedStyle(el).visibility !== 'hidden';
const root = withinElement || document;
return [...root.querySelectorAll('*')].filter((el) => {
  if (implicitRole(el) !== role || !shown(el)) return false;
  if (name === null) return true;
  const accessible = nameOf(el);
  return exact ? accessible === name : accessible.includes(name);
});
`;

/** Every shown element of `role` whose accessible name is `name` (or contains it, with `exact: false`). */
export function allByRole(driver, role, name = null, { exact = true, within = null } = {}) {
  return driver.executeScript(FIND, role, name, exact, within);
}

export async function byRole(driver, role, name = null, options = {}) {
  const [first] = await allByRole(driver, role, name, options);
  return first ?? null;
}

/** Waits until such an element shows, and gives it. */
export async function waitRole(driver, role, name = null, options = {}) {
  const { timeout = 10000, ...rest } = options;
  return driver.wait(() => byRole(driver, role, name, rest), timeout, `a ${role} named "${name}"`);
}

/** Waits until no such element shows. */
export async function waitGone(driver, role, name = null, options = {}) {
  const { timeout = 10000, ...rest } = options;
  await driver.wait(async () => (await byRole(driver, role, name, rest)) === null, timeout, `no ${role} named "${name}"`);
}

/** The accessible name of an element, as found above. */
export function accessibleText(driver, element) {
  return driver.executeScript('return arguments[0].textContent.replace(/\\s+/g, " ").trim()', element);
}

/** Turns the switch named `name` to `on` (a press only when it differs) and waits until it shows so. */
export async function setSwitch(driver, name, on, options = {}) {
  const control = await waitRole(driver, 'switch', name, options);
  if ((await control.getAttribute('aria-checked')) !== String(on)) {
    // In the middle of its scroller, where nothing laid over the page's top or bottom covers it.
    await driver.executeScript("arguments[0].scrollIntoView({ block: 'center', behavior: 'instant' })", control);
    await control.click();
  }
  await driver.wait(
    async () => (await control.getAttribute('aria-checked')) === String(on),
    options.timeout ?? 10000,
    `the switch "${name}" ${on ? 'on' : 'off'}`,
  );
  return control;
}
