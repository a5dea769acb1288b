// A layout check of whatever the main window shows, as a person meets it:
// the controls a person can reach are on screen and inside their dialog,
// none covers another, the one at the centre of each is the control itself,
// no raw catalog key is shown, and the dialog on top is what the screen
// paints on top (the page's own hit test cannot tell: an inert layer is
// skipped by it, yet still painted over what lies below).
import { execFileSync } from 'node:child_process';
import { readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { geometry, windowId } from './desktop.mjs';

const CLIENT_I18N = path.join(path.dirname(fileURLToPath(import.meta.url)), '../../client/i18n');

/** The first segments of every catalog key ("channel", "settings", …), read from the catalogs' sources. */
export function catalogNamespaces() {
  const namespaces = new Set();
  const walk = (dir) => {
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      const file = path.join(dir, entry.name);
      if (entry.isDirectory()) walk(file);
      else if (/^(en|ko)\.ts$/.test(entry.name)) {
        for (const match of readFileSync(file, 'utf8').matchAll(/^\s*'([a-zA-Z]+)\.[^']*':/gm)) namespaces.add(match[1]);
      }
    }
  };
  walk(CLIENT_I18N);
  return [...namespaces];
}

// Runs in the page. Gives one line per problem found.
const CHECK = `
const [namespaces] = arguments;
const problems = [];
const width = window.innerWidth;
const height = window.innerHeight;
const keyPattern = new RegExp('^(' + namespaces.join('|') + ')\\\\.[A-Za-z0-9_.]+$');
const shown = (el) =>
  !el.closest('[inert], [aria-hidden="true"]') &&
  el.getClientRects().length > 0 &&
  getComputedStyle(el).visibility !== 'hidden' &&
  Number(getComputedStyle(el).opacity) > 0;
const label = (el) => {
  const name = (el.getAttribute('aria-label') || el.textContent || el.getAttribute('placeholder') || el.value || '')
    .replace(/\\s+/g, ' ').trim().slice(0, 40);
  return el.tagName.toLowerCase() + (el.getAttribute('role') ? '[' + el.getAttribute('role') + ']' : '') + ' "' + name + '"';
};
// The part of an element its scrolling and clipping ancestors leave visible.
const visibleRect = (el) => {
  const r = el.getBoundingClientRect();
  let left = r.left, top = r.top, right = r.right, bottom = r.bottom;
  for (let a = el.parentElement; a && a !== document.documentElement; a = a.parentElement) {
    const style = getComputedStyle(a);
    if (style.overflowX === 'visible' && style.overflowY === 'visible') continue;
    const c = a.getBoundingClientRect();
    left = Math.max(left, c.left); top = Math.max(top, c.top);
    right = Math.min(right, c.right); bottom = Math.min(bottom, c.bottom);
  }
  return right - left >= 1 && bottom - top >= 1 ? { left, top, right, bottom, whole: left === r.left && top === r.top && right === r.right && bottom === r.bottom } : null;
};
const CONTROLS = 'button, a[href], input:not([type=hidden]), select, textarea, [role=button], [role=radio], [role=switch], [role=checkbox], [role=menuitem], [role=tab], [role=slider]';
// With dialogs open, a person reaches only the top one: the one that holds
// the focus (each dialog takes it and keeps Tab inside).
const dialogs = [...document.querySelectorAll('[role=dialog], [role=alertdialog]')].filter(shown);
const top = dialogs.find((el) => el.contains(document.activeElement)) ?? dialogs.at(-1) ?? document.body;
// A backdrop: a button out of the Tab order over (nearly) the whole window.
const backdrop = (el) => {
  const r = el.getBoundingClientRect();
  return el.getAttribute('tabindex') === '-1' && r.width * r.height >= 0.9 * width * height;
};
const controls = [...top.querySelectorAll(CONTROLS)]
  .filter((el) => shown(el) && !backdrop(el))
  .map((el) => ({ el, rect: visibleRect(el), box: el.getBoundingClientRect() }))
  .filter((c) => c.rect !== null);

for (const c of controls) {
  // On screen: nothing reachable lies beyond the window's edges.
  if (c.rect.left < -0.5 || c.rect.right > width + 0.5 || c.rect.top < -0.5 || c.rect.bottom > height + 0.5) {
    problems.push('off the window: ' + label(c.el));
  }
  // Inside its dialog: never wider than the dialog that holds it.
  const panel = c.el.closest('[role=dialog], [role=alertdialog]');
  if (panel) {
    const p = panel.getBoundingClientRect();
    if (c.box.left < p.left - 0.5 || c.box.right > p.right + 0.5) problems.push('spills out of its dialog: ' + label(c.el));
  }
  // The topmost element at its centre is the control itself (or inside it).
  if (c.rect.whole) {
    const x = (c.rect.left + c.rect.right) / 2;
    const y = (c.rect.top + c.rect.bottom) / 2;
    const hit = document.elementFromPoint(x, y);
    const own = hit && (hit === c.el || c.el.contains(hit) || (hit.tagName === 'LABEL' && hit.control === c.el));
    if (!own) problems.push('covered: ' + label(c.el) + ' lies under ' + (hit ? label(hit) : 'nothing'));
  }
}

// No two controls overlap, unless one holds the other, or a small button sits
// inside a text field (its clear or reveal button).
const embedded = (outer, inner) =>
  (outer.el.tagName === 'INPUT' || outer.el.tagName === 'TEXTAREA') && inner.el.tagName === 'BUTTON' &&
  inner.box.left >= outer.box.left - 0.5 && inner.box.right <= outer.box.right + 0.5 &&
  inner.box.top >= outer.box.top - 0.5 && inner.box.bottom <= outer.box.bottom + 0.5;
for (let i = 0; i < controls.length; i++) {
  for (let j = i + 1; j < controls.length; j++) {
    const a = controls[i], b = controls[j];
    if (a.el.contains(b.el) || b.el.contains(a.el) || embedded(a, b) || embedded(b, a)) continue;
    const w = Math.min(a.rect.right, b.rect.right) - Math.max(a.rect.left, b.rect.left);
    const h = Math.min(a.rect.bottom, b.rect.bottom) - Math.max(a.rect.top, b.rect.top);
    if (w > 2 && h > 2) problems.push('overlap: ' + label(a.el) + ' and ' + label(b.el));
  }
}

// No catalog key on screen, in text or in what a screen reader reads.
const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
for (let node = walker.nextNode(); node; node = walker.nextNode()) {
  const text = node.textContent.trim();
  if (text && keyPattern.test(text) && node.parentElement && shown(node.parentElement)) problems.push('raw key: ' + text);
}
for (const el of document.querySelectorAll('[aria-label], [title], [placeholder]')) {
  if (!shown(el)) continue;
  for (const name of ['aria-label', 'title', 'placeholder']) {
    const value = (el.getAttribute(name) || '').trim();
    if (value && keyPattern.test(value)) problems.push('raw key in ' + name + ': ' + value);
  }
}
return [...new Set(problems)];
`;

// The dialog on top (the one holding the focus), as a page rectangle, or null.
const TOP_DIALOG = `
const dialogs = [...document.querySelectorAll('[role=dialog], [role=alertdialog]')]
  .filter((el) => !el.closest('[inert], [aria-hidden="true"]') && el.getClientRects().length > 0);
const top = dialogs.find((el) => el.contains(document.activeElement)) ?? dialogs.at(-1);
if (!top) return null;
top.setAttribute('data-layout-top', '');
const r = top.getBoundingClientRect();
return { name: (top.getAttribute('aria-label') || document.getElementById(top.getAttribute('aria-labelledby'))?.textContent || '').trim(),
         left: r.left, top: r.top, width: r.width, height: r.height };`;

// Paints the top dialog in one flat colour, its content hidden (on), or as it was (off).
const PROBE = `
const [on] = arguments;
const panel = document.querySelector('[data-layout-top]');
let style = document.getElementById('layout-probe');
if (!on) {
  style?.remove();
  panel?.removeAttribute('data-layout-top');
  // Hidden, the focused control lost its focus: it gets it back.
  if (window.__layoutProbeFocus?.isConnected) window.__layoutProbeFocus.focus();
  return;
}
window.__layoutProbeFocus = document.activeElement;
style = document.createElement('style');
style.id = 'layout-probe';
style.textContent = '[data-layout-top]{background:#ff00ff!important;border-color:#ff00ff!important;box-shadow:none!important;animation:none!important;opacity:1!important}[data-layout-top] *{visibility:hidden!important}';
document.head.append(style);
`;

const twoFrames = (driver) =>
  driver.executeAsyncScript('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));');

/** The share of a page rectangle the X server shows in the probe colour. */
function probeShare(rect) {
  const window = geometry(windowId('Zorvi'));
  // Rounded corners and borders are left out.
  const inset = 20;
  const width = Math.max(1, Math.floor(rect.width - 2 * inset));
  const height = Math.max(1, Math.floor(rect.height - 2 * inset));
  const x = window.x + Math.round(rect.left + inset);
  const y = window.y + Math.round(rect.top + inset);
  const pixels = execFileSync('import', ['-window', 'root', '-crop', `${width}x${height}+${x}+${y}`, '+repage', '-depth', '8', 'rgb:-'], {
    maxBuffer: 64 << 20,
  });
  let probe = 0;
  for (let i = 0; i + 2 < pixels.length; i += 3) {
    if (pixels[i] > 240 && pixels[i + 1] < 15 && pixels[i + 2] > 240) probe++;
  }
  return probe / (pixels.length / 3);
}

/**
 * Every problem of what the main window shows now, each line prefixed with
 * `state`: the page's checks, then, for the dialog on top, whether the
 * screen paints it on top.
 */
export async function layoutProblems(driver, state, namespaces) {
  await driver.wait(
    () => driver.executeScript('return document.getAnimations().every((a) => a.playState !== "running")'),
    3000,
  ).catch(() => undefined);
  await twoFrames(driver);
  const problems = await driver.executeScript(CHECK, namespaces);
  const dialog = await driver.executeScript(TOP_DIALOG);
  if (dialog) {
    await driver.executeScript(PROBE, true);
    await twoFrames(driver);
    // Drawn without the engine's compositing mode, the page reaches the X
    // server a moment after its frame.
    await new Promise((resolve) => setTimeout(resolve, 150));
    const share = probeShare(dialog);
    await driver.executeScript(PROBE, false);
    if (share < 0.97) problems.push(`dialog "${dialog.name}" is not painted on top: ${Math.round(share * 100)}% of it shows`);
  }
  await twoFrames(driver);
  return problems.map((problem) => `${state}: ${problem}`);
}
