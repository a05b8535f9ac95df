// From what one run recorded to its figures, and the figures of the runs side by side.

const pct = (sorted, p) => (sorted.length ? sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))] : NaN);

// Sequence numbers as short ranges: "12-40 95".
function ranges(seqs, most = 8) {
  const out = [];
  for (const s of [...seqs].sort((a, b) => a - b)) {
    const last = out[out.length - 1];
    if (last && s === last[1] + 1) last[1] = s;
    else out.push([s, s]);
  }
  const text = out.slice(0, most).map(([a, b]) => (a === b ? `${a}` : `${a}-${b}`)).join(' ');
  return out.length > most ? `${text} …` : text;
}

/**
 * `run`: { sent, rows, offset, loadStart, loadEnd, busy, busySeries, held, composerMs, entries }, `busy`
 * the main thread's shares over the load (task, cpu, script, layout, style) or null when unread.
 * Times are ms since 1970 on node's clock, but for rows (the page's clock, `offset` ahead of node's).
 */
export function figures(run) {
  const load = [...run.sent.entries()].filter(([, r]) => r.phase === 'load' && r.sentAt);
  const lat = [];
  const first10 = [];
  const relay = load.filter(([, r]) => r.relayedAt).map(([, r]) => r.relayedAt - r.sentAt).sort((a, b) => a - b);
  const missing = [];
  let deletedLater = 0;
  let inTime = 0;
  for (const [id, r] of load) {
    const at = run.rows.get(id);
    // A page that keeps up shows even the messages deleted soon after: no deletion comes sooner
    // than a third of a second after its message.
    if (at === undefined) {
      missing.push(r.seq);
      if (r.deletedAt) deletedLater += 1;
      continue;
    }
    const shown = at - run.offset;
    if (shown <= run.loadEnd) inTime += 1;
    lat.push(shown - r.sentAt);
    if (r.sentAt - run.loadStart < 10_000) first10.push(shown - r.sentAt);
  }
  lat.sort((a, b) => a - b);
  first10.sort((a, b) => a - b);
  // Rows a second over the load's last 30 s (or its second half, when shorter).
  const span = Math.min(30_000, (run.loadEnd - run.loadStart) / 2);
  const from = run.loadEnd - span;
  const ids = new Set(load.map(([id]) => id));
  let late = 0;
  for (const [id, at] of run.rows) if (ids.has(id) && at - run.offset > from && at - run.offset <= run.loadEnd) late += 1;
  return {
    sent: load.length,
    shown: lat.length,
    inTime,
    deletedLater,
    missing,
    p50: pct(lat, 0.5),
    p99: pct(lat, 0.99),
    max: lat[lat.length - 1] ?? NaN,
    p99first10: pct(first10, 0.99),
    relay50: pct(relay, 0.5),
    relay99: pct(relay, 0.99),
    lateRate: late / (span / 1000),
    busy: run.busy,
    busySeries: run.busySeries,
    held: run.held,
    composerMs: run.composerMs,
    entries: run.entries,
    offset: run.offset,
  };
}

const share = (v) => (100 * v).toFixed(0);
const ms = (v) => (Number.isFinite(v) ? `${v.toFixed(0)} ms` : '–');

/** The runs' figures as one table, a column per run. */
export function table(title, cols) {
  const rows = [
    ['messages shown (of sent)', (f) => `${f.shown}/${f.sent}`],
    ['  shown while the load ran', (f) => `${f.inTime}`],
    ['  never shown', (f) => `${f.missing.length}`],
    ['  of those, deleted later', (f) => `${f.deletedLater}`],
    ['send to row p50', (f) => ms(f.p50)],
    ['send to row p99', (f) => ms(f.p99)],
    ['send to row p99, first 10 s', (f) => ms(f.p99first10)],
    ['send to row max', (f) => ms(f.max)],
    ['reference: send to a member p50/p99', (f) => `${ms(f.relay50)} / ${ms(f.relay99)}`],
    ['rows a second, end of the load', (f) => f.lateRate.toFixed(1)],
    ['main thread busy', (f) => (f.busy ? `${(100 * f.busy.task).toFixed(0)} %` : '–')],
    ['  in processor time', (f) => (f.busy ? `${share(f.busy.cpu)} %` : '–')],
    ['  script / layout / style', (f) => (f.busy ? `${share(f.busy.script)} / ${share(f.busy.layout)} / ${share(f.busy.style)} %` : '–')],
    ['connection held', (f) => f.held.text],
    ['composer sends at the end', (f) => (f.composerMs === null ? 'no' : `yes, ${ms(f.composerMs)}`)],
    ['log entries at the end', (f) => `${f.entries ?? '–'}`],
  ];
  const w0 = Math.max(...rows.map(([l]) => l.length)) + 2;
  const cells = rows.map(([, get]) => cols.map((c) => get(c.f)));
  const w = cols.map((c, i) => Math.max(c.label.length, ...cells.map((r) => r[i].length)) + 3);
  const line = (l, cs) => l.padEnd(w0) + cs.map((x, i) => x.padEnd(w[i])).join('').trimEnd();
  const out = [title, line('', cols.map((c) => c.label))];
  rows.forEach(([l], i) => out.push(line(l, cells[i])));
  for (const c of cols) {
    const f = c.f;
    out.push(`  ${c.label}: busy per 10 s ${f.busySeries.map((b) => (100 * b).toFixed(0)).join(' ')} %`);
    if (f.missing.length) out.push(`  ${c.label}: never shown, by sequence number: ${ranges(f.missing)}`);
    if (f.held.detail) out.push(`  ${c.label}: ${f.held.detail}`);
  }
  return out.join('\n');
}
