// Idle-connection load: holds CONNS graphql-ws connections open (initialised, receiving
// keep-alives) for SECONDS while HTTP queries keep being sent one after another, then
// reports the query latency and the server's memory. Run through load_idle.sh.
//   node load_idle.js PORT SERVER_PID [CONNS=10000] [SECONDS=30]
'use strict';

const fs = require('node:fs');
const http = require('node:http');
const WebSocket = require('ws');

const [port, pid] = [Number(process.argv[2]), Number(process.argv[3])];
const conns = Number(process.argv[4] || 10000);
const seconds = Number(process.argv[5] || 30);

function memory() {
  const text = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
  const field = (name) => Number((text.match(new RegExp(`^${name}:\\s+(\\d+)`, "m")) || [])[1]);
  return { rssKiB: field('VmRSS'), hwmKiB: field('VmHWM'), threads: field('Threads') };
}

const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
function query() {
  const body = '{"query":"{ __typename }"}';
  const start = process.hrtime.bigint();
  return new Promise((resolve) => {
    const req = http.request(
      { host: '127.0.0.1', port, path: '/query', method: 'POST', agent,
        headers: { 'Content-Type': 'application/json', 'Content-Length': body.length } },
      (res) => {
        let text = '';
        res.on('data', (d) => (text += d));
        res.on('end', () => {
          const ms = Number(process.hrtime.bigint() - start) / 1e6;
          resolve({ ok: res.statusCode === 200 && text.includes('"Query"'), ms });
        });
      });
    req.on('error', () => resolve({ ok: false, ms: Number(process.hrtime.bigint() - start) / 1e6 }));
    req.end(body);
  });
}

function open(i, stats) {
  return new Promise((resolve) => {
    const ws = new WebSocket(`ws://127.0.0.1:${port}/query`, 'graphql-ws');
    let acked = false;
    ws.on('open', () => ws.send('{"type":"connection_init"}'));
    ws.on('message', (data) => {
      const text = data.toString();
      if (text === '{"type":"connection_ack"}') {
        acked = true;
        stats.acked++;
        resolve(ws);
      } else if (text === '{"type":"ka"}') {
        stats.ka++;
      }
    });
    ws.on('error', (e) => {
      stats.errors[e.code || e.message] = (stats.errors[e.code || e.message] || 0) + 1;
      if (!acked) resolve(null);
    });
    ws.on('close', () => {
      if (acked) stats.closedEarly++;
    });
  });
}

function percentile(sorted, p) {
  if (sorted.length === 0) return NaN;
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
}

function summary(label, samples) {
  const ms = samples.filter((s) => s.ok).map((s) => s.ms).sort((a, b) => a - b);
  const f = (x) => x.toFixed(2);
  return `${label}: ${samples.length} queries, ${samples.length - ms.length} failed, ` +
    `latency ms p50 ${f(percentile(ms, 50))} p95 ${f(percentile(ms, 95))} ` +
    `p99 ${f(percentile(ms, 99))} max ${f(ms[ms.length - 1] || NaN)}`;
}

async function queriesFor(msLimit) {
  const out = [];
  const end = Date.now() + msLimit;
  while (Date.now() < end) {
    out.push(await query());
    await new Promise((r) => setTimeout(r, 20));
  }
  return out;
}

async function main() {
  const before = memory();
  const idle = await queriesFor(2000);
  console.log(`server before: VmRSS ${before.rssKiB} kB, VmHWM ${before.hwmKiB} kB, threads ${before.threads}`);
  console.log(summary('without connections', idle));

  const stats = { acked: 0, ka: 0, closedEarly: 0, errors: {} };
  const sockets = [];
  const t0 = Date.now();
  const batch = 500;
  for (let i = 0; i < conns; i += batch) {
    const n = Math.min(batch, conns - i);
    const opened = await Promise.all(Array.from({ length: n }, (_, k) => open(i + k, stats)));
    for (const ws of opened) if (ws) sockets.push(ws);
  }
  console.log(`opened ${sockets.length}/${conns} initialised connections in ${Date.now() - t0} ms`);
  const kaAtStart = stats.ka;

  let peak = memory();
  const sampler = setInterval(() => {
    const m = memory();
    if (m.rssKiB > peak.rssKiB) peak = m;
  }, 1000);
  const held = await queriesFor(seconds * 1000);
  clearInterval(sampler);
  const during = memory();
  const alive = sockets.filter((ws) => ws.readyState === WebSocket.OPEN).length;
  console.log(summary(`during ${seconds} s with ${alive} open connections`, held));
  console.log(`keep-alives received while held: ${stats.ka - kaAtStart} ` +
    `(expected about ${alive * Math.floor(seconds / 10)}), closed early: ${stats.closedEarly}, ` +
    `errors: ${JSON.stringify(stats.errors)}`);
  console.log(`server while held: VmRSS ${during.rssKiB} kB (peak sample ${peak.rssKiB} kB), ` +
    `VmHWM ${during.hwmKiB} kB, threads ${during.threads}; ` +
    `about ${((during.rssKiB - before.rssKiB) / Math.max(1, alive)).toFixed(1)} kB per connection`);

  for (const ws of sockets) ws.terminate();
  await new Promise((r) => setTimeout(r, 2000));
  const after = memory();
  console.log(summary('after closing them', await queriesFor(2000)));
  console.log(`server after: VmRSS ${after.rssKiB} kB, VmHWM ${after.hwmKiB} kB`);
  const ok = sockets.length === conns && alive === conns && held.every((s) => s.ok);
  process.exit(ok ? 0 : 1);
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
