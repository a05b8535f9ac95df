// A TCP proxy on loopback that puts a round trip of `rtt` ms between the browser and the relay: every
// chunk waits half of it on its way in either direction, in order, and a new connection waits one
// whole round trip (its handshake) before its first bytes go on. Counts the bytes each way. With
// `stripLink`, answers lose their `Link` header (the relay's module preload), to measure the page without it.
import net from 'node:net';

/** @param {{target: number, rtt: number, stripLink?: boolean}} opts */
export async function startDelayProxy({ target, rtt, stripLink = false }) {
  const bytes = { down: 0, up: 0 };
  let stripped = 0;
  // A browser sends one request at a time on a connection, so an answer's head starts a chunk.
  const withoutLink = (chunk) => {
    if (!stripLink || !chunk.subarray(0, 5).equals(Buffer.from('HTTP/'))) return chunk;
    const text = chunk.toString('latin1');
    const end = text.indexOf('\r\n\r\n');
    if (end < 0) return chunk;
    const head = text.slice(0, end).split('\r\n');
    const kept = head.filter((line) => !/^link:/i.test(line));
    if (kept.length === head.length) return chunk;
    stripped++;
    return Buffer.concat([Buffer.from(kept.join('\r\n'), 'latin1'), chunk.subarray(end)]);
  };
  const sockets = new Set();
  // One direction: each chunk, and at last the end, goes on no earlier than `earliest`, half a round
  // trip after it came, and never ahead of what came before it.
  const lane = (from, to, count, earliest) => {
    let last = earliest;
    const later = (fn) => {
      if (rtt === 0) return fn();
      last = Math.max(last, Date.now() + rtt / 2);
      setTimeout(fn, last - Date.now());
    };
    from.on('data', (data) => {
      const chunk = count === 'down' ? withoutLink(data) : data;
      bytes[count] += chunk.length;
      later(() => { if (!to.destroyed) to.write(chunk); });
    });
    from.on('end', () => later(() => to.end()));
    from.on('error', () => later(() => to.destroy()));
  };
  const server = net.createServer((client) => {
    const relay = net.connect(target, '127.0.0.1');
    for (const s of [client, relay]) {
      sockets.add(s);
      s.setNoDelay(true);
      s.on('close', () => sockets.delete(s));
    }
    lane(client, relay, 'up', Date.now() + 1.5 * rtt);
    lane(relay, client, 'down', 0);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    port: server.address().port,
    bytes,
    stripped: () => stripped,
    reset() { bytes.down = 0; bytes.up = 0; },
    close: () => {
      for (const s of sockets) s.destroy();
      return new Promise((resolve) => server.close(resolve));
    },
  };
}
