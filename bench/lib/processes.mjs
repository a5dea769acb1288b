// The processes of a Zorvi program a benchmark started, read from /proc.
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
