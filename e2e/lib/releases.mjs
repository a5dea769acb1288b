// Releases of the program for the update tests: user-local installs made
// with the build's own install rules, release archives signed with the key
// the test build trusts, and a release host on loopback at the address the
// test build reads its manifest from.
import { execFileSync } from 'node:child_process';
import { copyFileSync, mkdirSync, readFileSync, symlinkSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');

/** What the build says about test releases; null for a build that publishes real ones. */
export function releaseSettings() {
  const env = process.env;
  const names = ['ZORVI_BUILD_DIR', 'ZORVI_VERSION', 'ZORVI_NEXT_BIN', 'ZORVI_NEXT_VERSION', 'ZORVI_TEST_RELEASE_KEY',
    'ZORVI_TEST_RELEASE_HOST'];
  if (names.some((name) => !env[name])) return null;
  const { ZORVI_BUILD_DIR, ZORVI_VERSION, ZORVI_NEXT_BIN, ZORVI_NEXT_VERSION, ZORVI_TEST_RELEASE_KEY, ZORVI_TEST_RELEASE_HOST } =
    env;
  return {
    buildDir: ZORVI_BUILD_DIR,
    version: ZORVI_VERSION,
    nextProgram: ZORVI_NEXT_BIN,
    nextVersion: ZORVI_NEXT_VERSION,
    secretKey: ZORVI_TEST_RELEASE_KEY,
    host: new URL(ZORVI_TEST_RELEASE_HOST),
  };
}

/** The build's install rules into `prefix`, stripped, as cpack installs. */
export function installTree(settings, prefix) {
  execFileSync('cmake', ['--install', settings.buildDir, '--prefix', prefix, '--strip'], { stdio: 'ignore' });
}

/** A user-local install of the build's own version: <root>/versions/<version>, <root>/current. */
export function makeUserInstall(settings, root, version) {
  installTree(settings, path.join(root, 'versions', version));
  symlinkSync(path.join('versions', version), path.join(root, 'current'));
  return path.join(root, 'current', 'bin', 'zorvi');
}

/**
 * The release archive of `tree` (an installed tree) with its signature made
 * by the test key: {archive, signature} paths in `folder`.
 */
export function packRelease(settings, tree, version, folder) {
  mkdirSync(folder, { recursive: true });
  const archive = path.join(folder, `zorvi-${version}-linux-x86_64.tar.gz`);
  execFileSync('tar', ['-C', tree, '-czf', archive, 'bin', 'share']);
  execFileSync('minisign', ['-S', '-s', settings.secretKey, '-m', archive], { stdio: 'ignore' });
  return { archive, signature: `${archive}.minisig` };
}

/** The next version's program in an installed tree: the build's tree with the next program in it. */
export function nextReleaseTree(settings, tree) {
  installTree(settings, tree);
  copyFileSync(settings.nextProgram, path.join(tree, 'bin', 'zorvi'));
  execFileSync('strip', [path.join(tree, 'bin', 'zorvi')]);
}

/** The manifest for `version` through the release tooling (scripts/release-manifest.mjs). */
export function manifestFor({ version, url, signature }) {
  return execFileSync(
    process.execPath,
    [path.join(repo, 'scripts/release-manifest.mjs'), '--version', version, '--url', url, '--signature', signature,
      '--notes', `Zorvi ${version}`],
    { encoding: 'utf8' },
  );
}

/** Flips one byte in the middle of `file`. */
export function tamper(file) {
  const bytes = readFileSync(file);
  bytes[Math.floor(bytes.length / 2)] ^= 0x01;
  writeFileSync(file, bytes);
}

/** Where the test build reads its release manifest, on the release host. */
export const MANIFEST_PATH = '/linux/stable/latest.json';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/**
 * The release host: MANIFEST_PATH answers `state.manifest` (404 while null),
 * any other path a file under `folder`, spread over `state.downloadMs` when
 * that is set, so a download takes a while. Resolves once it listens.
 */
export async function startReleaseHost(settings, folder) {
  const state = { manifest: null, downloadMs: 0, requests: [] };
  const server = http.createServer(async (request, response) => {
    state.requests.push(request.url);
    if (request.url === MANIFEST_PATH) {
      if (state.manifest === null) return response.writeHead(404).end();
      return response.writeHead(200, { 'content-type': 'application/json' }).end(state.manifest);
    }
    const file = path.join(folder, path.normalize(decodeURIComponent(request.url)));
    if (!file.startsWith(folder + path.sep)) return response.writeHead(403).end();
    let body;
    try {
      body = readFileSync(file);
    } catch {
      return response.writeHead(404).end();
    }
    response.writeHead(200, { 'content-type': 'application/gzip', 'content-length': body.length });
    const pieces = state.downloadMs > 0 ? 40 : 1;
    const size = Math.ceil(body.length / pieces);
    for (let start = 0; start < body.length && !response.destroyed; start += size) {
      if (start > 0) await sleep(state.downloadMs / pieces);
      response.write(body.subarray(start, start + size));
    }
    response.end();
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(Number(settings.host.port), settings.host.hostname, resolve);
  });
  return {
    state,
    url: (file) => new URL(path.relative(folder, file), settings.host).href,
    stop: () => new Promise((resolve) => server.close(resolve)),
  };
}
