// The browser's processes under this script, by kind, and the processor time they spend, read from
// /proc: a renderer per member, the GPU process (which composites in software here), the network
// and audio services, and the browser process itself.
import { readFileSync, readdirSync } from 'node:fs';
import { execFileSync } from 'node:child_process';

export const HZ = Number(execFileSync('getconf', ['CLK_TCK']).toString().trim()) || 100;

function stat(pid) {
  const s = readFileSync(`/proc/${pid}/stat`, 'utf8');
  return s.slice(s.lastIndexOf(')') + 2).split(' ');
}

/** Every process below `root`, `root` included. */
export function descendants(root) {
  const parent = new Map();
  for (const d of readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      parent.set(Number(d), Number(stat(d)[1]));
    } catch {
      // the process ended meanwhile
    }
  }
  const out = [root];
  for (let i = 0; i < out.length; i++) for (const [pid, pp] of parent) if (pp === out[i]) out.push(pid);
  return out;
}

/** The kind of a chromium process from its command line. */
export function kindOf(pid) {
  let cmd;
  try {
    // chromium rewrites its children's command lines as one text with blanks between the arguments
    cmd = readFileSync(`/proc/${pid}/cmdline`, 'utf8').split(/[\0 ]/);
  } catch {
    return null;
  }
  const type = cmd.find((a) => a.startsWith('--type='))?.slice(7);
  if (!type) return cmd[0].includes('chrom') ? 'browser' : null;
  if (type === 'renderer') return 'renderer';
  if (type === 'gpu-process') return 'gpu';
  if (type === 'utility') {
    const sub = cmd.find((a) => a.startsWith('--utility-sub-type='))?.slice(19) || '';
    if (sub.startsWith('network.')) return 'network';
    if (sub.startsWith('audio.')) return 'audio';
    return 'utility';
  }
  return type;
}

/** Ticks of processor time (user and system) of each process, by pid. */
export function ticks(pids) {
  const out = new Map();
  for (const pid of pids) {
    try {
      const f = stat(pid);
      out.set(pid, Number(f[11]) + Number(f[12]));
    } catch {
      // the process ended meanwhile
    }
  }
  return out;
}

/** Proportional set size of the processes, KiB. */
export function pssKiB(pids) {
  let sum = 0;
  for (const pid of pids) {
    try {
      const m = /^Pss:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'));
      if (m) sum += Number(m[1]);
    } catch {
      // the process ended meanwhile
    }
  }
  return sum;
}

/**
 * Starts a measuring window over `pids()`; its `stop()` answers the percentage of one core spent in
 * the window, in total and by kind. A process that started inside the window counts from zero.
 */
export function window(pids) {
  const t0 = ticks(pids());
  const s0 = process.hrtime.bigint();
  return {
    stop() {
      const now = pids();
      const t1 = ticks(now);
      const secs = Number(process.hrtime.bigint() - s0) / 1e9;
      const by = {};
      let total = 0;
      for (const [pid, t] of t1) {
        const pct = ((t - (t0.get(pid) ?? 0)) / HZ / secs) * 100;
        const k = kindOf(pid) || 'other';
        by[k] = (by[k] || 0) + pct;
        total += pct;
      }
      return { total, by, secs, pss: pssKiB(now) };
    },
  };
}

/** The machine's load average over the last minute. */
export const loadAvg = () => Number(readFileSync('/proc/loadavg', 'utf8').split(' ')[0]);

/** Ticks of processor time of every thread of the processes, keyed by pid:tid, with `kind/name`. */
export function threadTicks(pids) {
  const out = new Map();
  for (const pid of pids) {
    const kind = kindOf(pid) || 'other';
    let tids = [];
    try {
      tids = readdirSync(`/proc/${pid}/task`);
    } catch {
      continue;
    }
    for (const tid of tids) {
      try {
        const s = readFileSync(`/proc/${pid}/task/${tid}/stat`, 'utf8');
        // pooled threads carry a number at the end of their name; they count as one
        const name = s.slice(s.indexOf('(') + 1, s.lastIndexOf(')')).replace(/\d+$/, '');
        const f = s.slice(s.lastIndexOf(')') + 2).split(' ');
        out.set(`${pid}:${tid}`, { key: `${kind}/${name}`, ticks: Number(f[11]) + Number(f[12]) });
      } catch {
        // the thread ended meanwhile
      }
    }
  }
  return out;
}
