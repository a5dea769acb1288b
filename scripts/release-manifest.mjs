#!/usr/bin/env node
// Writes the release manifest the program reads from
// <release host>/linux/stable/latest.json, to standard output.
//
// Usage: scripts/release-manifest.mjs --version 0.2.2 --url URL --signature FILE.minisig
//                                     [--notes TEXT] [--pub-date ISO-8601] [--target linux-x86_64]
//
// The signature travels as the base64 text of the .minisig file, the way the
// program's release key travels as the base64 text of the public key file.
import { readFileSync } from 'node:fs';
import { parseArgs } from 'node:util';

const { values } = parseArgs({
  options: {
    version: { type: 'string' },
    url: { type: 'string' },
    signature: { type: 'string' },
    notes: { type: 'string', default: '' },
    'pub-date': { type: 'string' },
    target: { type: 'string', default: 'linux-x86_64' },
  },
});

const fail = (text) => {
  process.stderr.write(`release-manifest: ${text}\n`);
  process.exit(2);
};
if (!values.version || !values.url || !values.signature) {
  fail('--version, --url and --signature are required');
}
// The program compares versions as three numbers and offers nothing else.
if (!/^v?\d+\.\d+\.\d+$/.test(values.version)) fail(`${values.version} is not a version like 0.2.2`);
const url = new URL(values.url);
const loopback = ['localhost', '[::1]'].includes(url.hostname) || /^127(\.\d{1,3}){3}$/.test(url.hostname);
if (url.protocol !== 'https:' && !(url.protocol === 'http:' && loopback)) {
  fail(`${values.url}: the program downloads releases over HTTPS only`);
}
const signature = readFileSync(values.signature, 'utf8');
if (!signature.startsWith('untrusted comment: ')) fail(`${values.signature} is not a minisign signature`);

const manifest = {
  version: values.version,
  notes: values.notes,
  pub_date: values['pub-date'] ?? new Date().toISOString().replace(/\.\d{3}Z$/, 'Z'),
  platforms: {
    [values.target]: { url: values.url, signature: Buffer.from(signature).toString('base64') },
  },
};
process.stdout.write(`${JSON.stringify(manifest, null, 2)}\n`);
