// A stand-in for the desktop's browser: a desktop entry that takes web
// addresses and writes them to a file, made the default for http and https
// in XDG folders of one run.
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';

/** Installs the opener below `dir`; answers the environment that makes it the default. */
function installOpener(dir, log) {
  const data = path.join(dir, 'xdg-data');
  const config = path.join(dir, 'xdg-config');
  mkdirSync(path.join(data, 'applications'), { recursive: true });
  mkdirSync(config, { recursive: true });
  const script = path.join(dir, 'record-url');
  writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${log}'\n`);
  chmodSync(script, 0o755);
  writeFileSync(
    path.join(data, 'applications', 'zorvi-test-opener.desktop'),
    `[Desktop Entry]\nType=Application\nName=Test opener\nExec=${script} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n`,
  );
  writeFileSync(
    path.join(config, 'mimeapps.list'),
    '[Default Applications]\nx-scheme-handler/http=zorvi-test-opener.desktop\nx-scheme-handler/https=zorvi-test-opener.desktop\n',
  );
  return { XDG_DATA_HOME: data, XDG_CONFIG_HOME: config };
}

/**
 * Installs the opener below `dir` and makes it the default for this process
 * and the programs it starts; answers a function that puts the environment
 * back as it was.
 */
export function useOpener(dir, log) {
  const saved = {};
  for (const [name, value] of Object.entries(installOpener(dir, log))) {
    saved[name] = process.env[name];
    process.env[name] = value;
  }
  return () => {
    for (const [name, value] of Object.entries(saved)) {
      if (value === undefined) delete process.env[name];
      else process.env[name] = value;
    }
  };
}

/** The addresses opened so far, in order. */
export const openedAddresses = (log) => (existsSync(log) ? readFileSync(log, 'utf8').trim().split('\n') : []);
