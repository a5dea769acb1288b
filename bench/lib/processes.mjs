// The processes of a Zorvi program a benchmark started, read from /proc, and
// the summary of the times a benchmark measures.
import { readdirSync, readFileSync } from 'node:fs';

// The processes running now: parent, short name and arguments by pid.
function processTable() {
  const table = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const close = stat.lastIndexOf(')');
      const comm = stat.slice(stat.indexOf('(') + 1, close);
      const ppid = Number(stat.slice(close + 2).split(' ')[1]);
      const args = readFileSync(`/proc/${name}/cmdline`, 'utf8').split('\0');
      table.set(Number(name), { comm, ppid, args });
    } catch {
      // gone meanwhile
    }
  }
  return table;
}

/**
 * The web processes (where the pages' scripts run) of the program started
 * with `--automation` on the profile folder `profile`, by pid.
 */
export function webProcessesOf(profile) {
  const table = processTable();
  const program = [...table].find(([, entry]) => entry.args.includes('--automation') && entry.args.includes(profile));
  if (!program) throw new Error('the program is not running');
  const descends = (pid) => {
    for (let at = pid, hops = 0; at > 1 && hops < 10; at = table.get(at)?.ppid ?? 0, hops += 1) {
      if (at === program[0]) return true;
    }
    return false;
  };
  const found = [...table].filter(([pid, entry]) => entry.comm.startsWith('WebKitWebProces') && descends(pid));
  if (found.length === 0) throw new Error('no web process found');
  return found.map(([pid]) => pid);
}

/** The one web process of the program started on `profile` (the main window's page runs on it). */
export function webProcessOf(profile) {
  const found = webProcessesOf(profile);
  if (found.length !== 1) throw new Error(`expected one web process, found ${found.length}`);
  return found[0];
}

/** The resident size (VmRSS) of the process `pid`, in MB. */
export const residentMb = (pid) => Number(/^VmRSS:\s+(\d+) kB$/m.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) / 1024;

/** Count, median, 95th percentile and largest of `values` (ms), to a tenth. */
export function summary(values) {
  if (values.length === 0) return { n: 0 };
  const sorted = [...values].sort((a, b) => a - b);
  const rank = (p) => sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
  const ms = (value) => Number(value.toFixed(1));
  return { n: sorted.length, p50: ms(rank(50)), p95: ms(rank(95)), max: ms(sorted[sorted.length - 1]) };
}
