// A real zorvi-service for a test run, at the address the program's pages are
// built to reach (127.0.0.1:8470). ctest runs the suite on a loopback network
// of its own (tests/gtk/private-network), so that port is the run's alone.
import { spawn } from 'node:child_process';
import path from 'node:path';

export const SERVICE_ORIGIN = 'http://127.0.0.1:8470';

const serviceBinary = () => {
  const binary = process.env.ZORVI_SERVICE_BIN;
  if (!binary) throw new Error('ZORVI_SERVICE_BIN must name the zorvi-service program');
  return binary;
};

async function postJson(url, body) {
  const response = await fetch(url, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify(body),
  });
  const answer = await response.json();
  if (!response.ok || answer.ok !== true) {
    throw new Error(`POST ${url} answered ${response.status}: ${JSON.stringify(answer)}`);
  }
  return answer;
}

/**
 * Runs zorvi-service listening on `address` with `args`, through `prefix`
 * (a command that runs it, such as nsenter into another network); resolves
 * once it listens, with `stop`.
 */
export async function spawnService(address, args, prefix = []) {
  const [command, ...rest] = [...prefix, serviceBinary()];
  const child = spawn(command, [...rest, '--listen', address, ...args], { stdio: ['ignore', 'pipe', 'pipe'] });
  let log = '';
  child.stderr.on('data', (chunk) => {
    log += chunk;
  });
  const listening = await new Promise((resolve) => {
    let out = '';
    child.stdout.on('data', (chunk) => {
      out += chunk;
      if (out.includes('\n')) resolve(out.startsWith(`listening on ${address}`));
    });
    child.on('exit', () => resolve(false));
  });
  if (!listening) {
    child.kill();
    const shared = process.env.ZORVI_PRIVATE_NETWORK === '1' ? '' : ' (this run shares the machine\'s network: is another service on that port?)';
    throw new Error(`zorvi-service did not listen on ${address}${shared}:\n${log}`);
  }
  return {
    stop: () =>
      new Promise((resolve) => {
        if (child.exitCode !== null) return resolve();
        child.once('exit', resolve);
        child.kill('SIGTERM');
      }),
  };
}

/** Starts the service with a database in `dir`; resolves once it listens. */
export async function startService(dir) {
  const { host } = new URL(SERVICE_ORIGIN);
  const service = await spawnService(host, ['--db', path.join(dir, 'service.db')]);
  return {
    /** POST /api/channels: channel_code, publish_key, short_code … */
    createChannel: (fields = {}) => postJson(`${SERVICE_ORIGIN}/api/channels`, fields),
    /** Publishes `body` (data, or an envelope of data, controls, attachments). */
    publish: (publishKey, body) => postJson(`${SERVICE_ORIGIN}/${publishKey}`, body),
    stop: service.stop,
  };
}
