// Load client and checker of the scale-out run (see tests/scaleout/run, which writes the
// settings file and the event, row and access-log files this reads).
//
//   node load.mjs load   SETTINGS.json   mixed load through the load balancer for
//                                        settings.durationMs; writes settings.resultsFile
//   node load.mjs verify SETTINGS.json   checks the results against the database rows of
//                                        the surviving nodes and the photos served by the
//                                        surviving instances; prints the figures; exits 1
//                                        when a check fails
//
// Load: settings.httpWorkers loops over HTTP (logins, distance checks, distance checks as
// automatic persisted queries, attendance-time checks, clock-ins with a fresh random
// selfie each) and settings.wsWorkers WebSocket connections (graphql-transport-ws) running
// distance and attendance-time checks one after another, reconnecting when the load
// balancer or an instance drops them. Each clock-in carries a unique distance text
// ("scaleout-N"), which identifies its row on every node. A staff member clocks in again
// only a second after the answer to the previous clock-in, so no two selfies share a file
// name (names have one-second resolution).
import { createHash, randomBytes } from 'node:crypto';
import { readFileSync, writeFileSync, existsSync } from 'node:fs';
import WebSocket from 'ws';

const [mode, settingsPath] = process.argv.slice(2);
const settings = JSON.parse(readFileSync(settingsPath, 'utf8'));
const TIMEOUT_MS = 10000;

const Q = {
  login:
    'mutation Login($e: String!, $g: String!) { loginAttendance(email: $e, id_google_sign_in: $g) { staff_id token } }',
  distance:
    'query Distance($s: String!, $c: String!, $lat: String!, $lon: String!) { queryCheckDistance(M_StaffID: $s, M_CompanyID: $c, CurrentLatitude: $lat, CurrentLongitude: $lon) { status selfie max_distance current_distance unit } }',
  time:
    'query Time($s: String!, $c: String!, $t: String!) { queryCheckTimeAttendance(M_StaffID: $s, M_CompanyID: $c, token: $t) { status is_absen_clock_in jam_clock_in } }',
  clockIn:
    'mutation In($s: String!, $c: String!, $lat: String!, $lon: String!, $d: String!, $p: String, $t: String!) { mutationClockInAttendance(T_TransactionM_StaffID: $s, T_TransactionM_CompanyID: $c, T_TransactionCurrentLatitude: $lat, T_TransactionCurrentLongitude: $lon, T_TransactionCurrentDistance: $d, T_TransactionSelfiePhoto: $p, token: $t, isSelfie: "TRUE") { status message } }',
};
const APQ_HASH = createHash('sha256').update(Q.distance).digest('hex');

function firstError(json) {
  if (!json || typeof json !== 'object') return 'response is not a JSON object';
  if (Array.isArray(json.errors) && json.errors.length) return json.errors[0].message || 'error';
  if (!json.data) return 'no data';
  return null;
}

async function post(body) {
  const res = await fetch(`${settings.lb}/query`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(body),
    signal: AbortSignal.timeout(TIMEOUT_MS),
  });
  const text = await res.text();
  if (res.status !== 200) throw new Error(`HTTP ${res.status}`);
  try {
    return JSON.parse(text);
  } catch {
    throw new Error(`not JSON: ${text.slice(0, 80)}`);
  }
}

// ---------------------------------------------------------------------------- load
async function runLoad() {
  const results = []; // [kind, via, start, end, error-or-null]
  const clockIns = []; // {marker, staff, sha, start, end, ok, error}
  const stats = { apqMisses: 0, wsConnects: 0, wsDrops: 0 };
  const deadline = Date.now() + settings.durationMs;
  // After a failed operation a client waits a little before the next one, as real
  // clients do; without it a failing instance would be asked thousands of times a second.
  const pause = () => new Promise((r) => setTimeout(r, 100));
  const company = settings.company;
  const tokens = new Map();
  let seq = 0;

  async function timed(kind, via, fn) {
    const start = Date.now();
    let error = null;
    try {
      error = await fn();
    } catch (e) {
      error = e && e.name === 'TimeoutError' ? 'timeout' : String((e && e.message) || e);
    }
    results.push([kind, via, start, Date.now(), error]);
    return error;
  }

  const login = (st) =>
    timed('login', 'http', async () => {
      const json = await post({ query: Q.login, variables: { e: st.email, g: `g-${st.id}` } });
      const err = firstError(json);
      if (err) return err;
      const token = json.data.loginAttendance.token;
      if (!token) return 'no token';
      if (tokens.has(st.id) && tokens.get(st.id) !== token) return 'token changed between logins';
      tokens.set(st.id, token);
      return null;
    });

  const distanceVars = (st) => ({
    s: st.id,
    c: company.id,
    lat: (Number(company.lat) + (Math.random() - 0.5) * 0.01).toFixed(6),
    lon: (Number(company.lon) + (Math.random() - 0.5) * 0.01).toFixed(6),
  });

  const distance = (st) =>
    timed('distance', 'http', async () =>
      firstError(await post({ query: Q.distance, variables: distanceVars(st) })));

  // Automatic persisted query: the hash alone first; an instance that has not seen it
  // answers PERSISTED_QUERY_NOT_FOUND and the client sends hash and text together.
  const apqDistance = (st) =>
    timed('apq', 'http', async () => {
      const ext = { persistedQuery: { version: 1, sha256Hash: APQ_HASH } };
      const variables = distanceVars(st);
      let json = await post({ extensions: ext, variables });
      const code = json.errors && json.errors[0] && json.errors[0].extensions && json.errors[0].extensions.code;
      if (code === 'PERSISTED_QUERY_NOT_FOUND') {
        stats.apqMisses++;
        json = await post({ query: Q.distance, extensions: ext, variables });
      }
      return firstError(json);
    });

  const timeCheck = (st) =>
    timed('time', 'http', async () =>
      firstError(await post({ query: Q.time, variables: { s: st.id, c: company.id, t: tokens.get(st.id) } })));

  const clockIn = async (st) => {
    const photo = randomBytes(2048 + Math.floor(Math.random() * 16384));
    const marker = `scaleout-${++seq}`;
    const entry = { marker, staff: st.id, sha: createHash('sha256').update(photo).digest('hex') };
    entry.start = Date.now();
    entry.error = await timed('clockin', 'http', async () => {
      const json = await post({
        query: Q.clockIn,
        variables: {
          s: st.id, c: company.id, lat: company.lat, lon: company.lon, d: marker,
          p: `data:image/jpeg;base64,${photo.toString('base64')}`, t: tokens.get(st.id),
        },
      });
      const err = firstError(json);
      if (err) return err;
      const r = json.data.mutationClockInAttendance;
      return r.status === 'OK' && r.message === 'Proses Absensi Masuk Berhasil' ? null : `unexpected answer ${JSON.stringify(r)}`;
    });
    entry.end = Date.now();
    entry.ok = entry.error === null;
    st.lastClockIn = entry.end;
    clockIns.push(entry);
    return entry.error;
  };

  async function httpWorker(w) {
    const mine = settings.staff.filter((_, i) => i % settings.httpWorkers === w);
    for (const st of mine) {
      st.lastClockIn = 0;
      while (!tokens.has(st.id) && Date.now() < deadline) await login(st);
    }
    while (Date.now() < deadline) {
      const st = mine[Math.floor(Math.random() * mine.length)];
      const r = Math.random();
      let err;
      if (r < 0.35) {
        const free = mine.find((s) => Date.now() - s.lastClockIn > 1100);
        err = free ? await clockIn(free) : await distance(st);
      } else if (r < 0.60) err = await distance(st);
      else if (r < 0.70) err = await apqDistance(st);
      else if (r < 0.85) err = await timeCheck(st);
      else err = await login(st);
      if (err) await pause();
    }
  }

  async function wsWorker(w) {
    const st = settings.staff[w % settings.staff.length];
    let n = 0;
    while (Date.now() < deadline) {
      let ws;
      try {
        ws = await openSocket();
        stats.wsConnects++;
      } catch (e) {
        results.push(['ws-connect', 'ws', Date.now(), Date.now(), String(e.message || e)]);
        await new Promise((r) => setTimeout(r, 100));
        continue;
      }
      try {
        while (Date.now() < deadline && ws.readyState === WebSocket.OPEN) {
          const useTime = ++n % 2 === 0 && tokens.has(st.id);
          const payload = useTime
            ? { query: Q.time, variables: { s: st.id, c: settings.company.id, t: tokens.get(st.id) } }
            : { query: Q.distance, variables: distanceVars(st) };
          const err = await timed(useTime ? 'ws-time' : 'ws-distance', 'ws', () => wsOperation(ws, String(n), payload));
          if (err && ws.readyState !== WebSocket.OPEN) break;
          if (err) await pause();
        }
      } finally {
        if (ws.readyState === WebSocket.OPEN) ws.close(1000);
        else stats.wsDrops++;
      }
    }
  }

  function openSocket() {
    return new Promise((resolve, reject) => {
      const ws = new WebSocket(`${settings.lb.replace(/^http/, 'ws')}/query`, 'graphql-transport-ws');
      const timer = setTimeout(() => { ws.terminate(); reject(new Error('connect timeout')); }, TIMEOUT_MS);
      ws.on('open', () => ws.send(JSON.stringify({ type: 'connection_init' })));
      ws.on('message', function onAck(data) {
        const msg = JSON.parse(data.toString());
        if (msg.type === 'ping') ws.send(JSON.stringify({ type: 'pong' }));
        if (msg.type === 'connection_ack') {
          clearTimeout(timer);
          ws.off('message', onAck);
          ws.on('message', (d) => {
            const m = JSON.parse(d.toString());
            if (m.type === 'ping') ws.send(JSON.stringify({ type: 'pong' }));
            else ws.emit('graphql', m);
          });
          resolve(ws);
        }
      });
      ws.on('error', (e) => { clearTimeout(timer); reject(e); });
      ws.on('close', (code) => { clearTimeout(timer); reject(new Error(`closed ${code} before ack`)); });
    });
  }

  function wsOperation(ws, id, payload) {
    return new Promise((resolve) => {
      if (ws.readyState !== WebSocket.OPEN) return resolve('ws closed');
      let result = null;
      const done = (err) => {
        clearTimeout(timer);
        ws.off('graphql', onMsg);
        ws.off('close', onClose);
        resolve(err);
      };
      const onMsg = (m) => {
        if (m.id !== id) return;
        if (m.type === 'next') result = m.payload;
        else if (m.type === 'error') done(`ws error ${JSON.stringify(m.payload).slice(0, 100)}`);
        else if (m.type === 'complete') done(result ? firstError(result) : 'complete without result');
      };
      const onClose = (code) => done(`ws closed ${code}`);
      const timer = setTimeout(() => done('timeout'), TIMEOUT_MS);
      ws.on('graphql', onMsg);
      ws.on('close', onClose);
      ws.send(JSON.stringify({ id, type: 'subscribe', payload }));
    });
  }

  const workers = [];
  for (let w = 0; w < settings.httpWorkers; w++) workers.push(httpWorker(w));
  // WebSocket workers start once their staff member has a token.
  await new Promise((r) => setTimeout(r, 1000));
  for (let w = 0; w < settings.wsWorkers; w++) workers.push(wsWorker(w));
  await Promise.all(workers);
  writeFileSync(settings.resultsFile, JSON.stringify({ results, clockIns, stats }));
  console.log(`load: ${results.length} operations, ${clockIns.length} clock-ins`);
}

// -------------------------------------------------------------------------- verify
async function runVerify() {
  const { results, clockIns, stats } = JSON.parse(readFileSync(settings.resultsFile, 'utf8'));
  const events = Object.fromEntries(
    readFileSync(settings.eventsFile, 'utf8').trim().split('\n').map((l) => l.split(' ')).map(([k, v]) => [k, Number(v)]));
  const failures = [];
  const fail = (msg) => failures.push(msg);

  // Phases by the time an operation ended: before the database node stop, the window
  // from there until the stopped instance has exited plus a grace period, and after.
  const windowStart = events.db_stopped;
  const windowEnd = Math.max(events.server_exited, events.cluster_shrunk || 0) + settings.graceMs;
  const phaseOf = (end) => (end < windowStart ? 'before' : end < windowEnd ? 'window' : 'after');
  const table = {};
  const errorSamples = {};
  for (const [kind, , start, end, error] of results) {
    const row = (table[kind] ||= { before: [0, 0], window: [0, 0], after: [0, 0], latency: [] });
    const p = phaseOf(end);
    row[p][0]++;
    row.latency.push(end - start);
    if (error) {
      row[p][1]++;
      const key = `${p}: ${error}`;
      errorSamples[key] = (errorSamples[key] || 0) + 1;
    }
  }
  const pct = (xs, q) => { const s = [...xs].sort((a, b) => a - b); return s.length ? s[Math.min(s.length - 1, Math.floor(q * s.length))] : 0; };
  console.log('\noperations (count / errors) by phase; latency in ms');
  console.log('kind          before          window          after           p50   p99   max');
  const total = { before: [0, 0], window: [0, 0], after: [0, 0] };
  for (const [kind, row] of Object.entries(table).sort()) {
    for (const p of ['before', 'window', 'after']) { total[p][0] += row[p][0]; total[p][1] += row[p][1]; }
    const cell = (p) => `${row[p][0]} / ${row[p][1]}`.padEnd(16);
    console.log(`${kind.padEnd(14)}${cell('before')}${cell('window')}${cell('after')}${String(pct(row.latency, 0.5)).padStart(5)} ${String(pct(row.latency, 0.99)).padStart(5)} ${String(Math.max(...row.latency)).padStart(5)}`);
  }
  const tcell = (p) => `${total[p][0]} / ${total[p][1]}`.padEnd(16);
  console.log(`${'all'.padEnd(14)}${tcell('before')}${tcell('window')}${tcell('after')}`);
  console.log(`window: ${windowEnd - windowStart} ms from the database node stop (server instance stopped ${events.server_stopped - windowStart} ms after it, exited ${events.server_exited - windowStart} ms after it, cluster size 2 after ${(events.cluster_shrunk || NaN) - windowStart} ms; grace ${settings.graceMs} ms)`);
  for (const [k, n] of Object.entries(errorSamples).sort()) console.log(`  error x${n}  ${k}`);
  console.log(`APQ hash misses answered PERSISTED_QUERY_NOT_FOUND and resent with the text: ${stats.apqMisses}`);
  console.log(`WebSocket connections opened: ${stats.wsConnects}, dropped by the far side: ${stats.wsDrops}`);
  if (total.before[1]) fail(`${total.before[1]} errors before the stop`);
  if (total.after[1]) fail(`${total.after[1]} errors after the stop window`);
  if (!total.after[0]) fail('no operations after the stop window: the run is too short');

  // Rows: every answered clock-in exactly once on every surviving node, same photo path.
  const ok = clockIns.filter((c) => c.ok);
  console.log(`\nclock-ins sent ${clockIns.length}, answered OK ${ok.length} (${ok.filter((c) => c.end >= windowEnd).length} after the window)`);
  const byMarker = new Map(clockIns.map((c) => [c.marker, c]));
  const paths = new Map();
  for (const node of settings.survivingNodes) {
    const rows = readFileSync(node.rowsFile, 'utf8').split('\n').filter(Boolean).map((l) => l.split('\t'));
    const seen = new Map();
    for (const [marker, staff, path] of rows) {
      seen.set(marker, (seen.get(marker) || 0) + 1);
      const c = byMarker.get(marker);
      if (!c) { fail(`${node.name}: row ${marker} that no clock-in sent`); continue; }
      if (c.staff !== staff) fail(`${node.name}: row ${marker} has staff ${staff}, sent ${c.staff}`);
      if (paths.has(marker) && paths.get(marker) !== path) fail(`${node.name}: row ${marker} path differs between nodes`);
      paths.set(marker, path);
    }
    let missing = 0, doubled = 0;
    for (const c of ok) {
      const n = seen.get(c.marker) || 0;
      if (n === 0) missing++;
      if (n > 1) doubled++;
    }
    const unanswered = [...seen.keys()].filter((m) => byMarker.get(m) && !byMarker.get(m).ok).length;
    console.log(`${node.name}: ${rows.length} rows (${unanswered} of clock-ins whose answer was an error or lost), answered clock-ins missing ${missing}, doubled ${doubled}`);
    if (missing) fail(`${node.name}: ${missing} answered clock-ins have no row`);
    if (doubled) fail(`${node.name}: ${doubled} clock-ins have more than one row`);
  }

  // Photos: each answered clock-in's selfie, byte for byte, from every surviving instance.
  const jobs = [];
  for (const c of ok) {
    const path = paths.get(c.marker) || '';
    const m = /^selfie_attachment\/(\d{6}\/[^/]+\.jpg)$/.exec(path);
    if (!m) { fail(`clock-in ${c.marker}: stored path ${JSON.stringify(path)}`); continue; }
    for (const inst of settings.survivingInstances) jobs.push({ c, url: `${inst.url}/img/clockin/${m[1]}`, inst: inst.name });
  }
  const served = Object.fromEntries(settings.survivingInstances.map((i) => [i.name, 0]));
  let bad = 0;
  const queue = jobs.slice();
  await Promise.all(Array.from({ length: 16 }, async () => {
    for (let job; (job = queue.shift());) {
      const res = await fetch(job.url, { signal: AbortSignal.timeout(TIMEOUT_MS) });
      const body = Buffer.from(await res.arrayBuffer());
      if (res.status === 200 && createHash('sha256').update(body).digest('hex') === job.c.sha) served[job.inst]++;
      else if (bad++ < 5) fail(`${job.inst}: ${job.url} gave ${res.status}, ${body.length} bytes that differ from the selfie`);
    }
  }));
  if (bad > 5) fail(`${bad - 5} more photos differ`);
  console.log(`photos served byte for byte: ${Object.entries(served).map(([k, v]) => `${k} ${v}/${ok.length}`).join(', ')}`);

  // The load balancer: which instance answered each request, and none from the stopped one
  // once it is gone.
  if (existsSync(settings.accessLog)) {
    const per = {};
    let afterToDead = 0;
    for (const line of readFileSync(settings.accessLog, 'utf8').split('\n').filter(Boolean)) {
      // Upstreams tried are listed as "a, b"; the split by blanks leaves the commas.
      const [msec, seconds, status, ...rest] = line.split(' ');
      const upstream = rest.slice(0, -2).join(' ');
      const last = upstream.split(',').map((s) => s.trim()).filter(Boolean).pop() || '-';
      const t = (Number(msec) - Number(seconds)) * 1000; // when the request arrived
      const name = settings.instanceNames[last] || last;
      const p = t < events.server_stopped ? 'before' : 'after';
      const row = (per[name] ||= { before: 0, after: 0, status: {} });
      row[p]++;
      row.status[status] = (row.status[status] || 0) + 1;
      if (t > events.server_exited && last === settings.stoppedInstanceAddr) afterToDead++;
    }
    console.log('\nload balancer: requests per upstream that answered (arrived before / after the instance stop; statuses, 101 = WebSocket)');
    for (const [name, row] of Object.entries(per).sort()) console.log(`  ${name.padEnd(12)} ${String(row.before).padStart(6)} / ${String(row.after).padStart(6)}   ${JSON.stringify(row.status)}`);
    if (afterToDead) fail(`${afterToDead} requests answered by the stopped instance after it exited`);
    const afterPerLive = settings.survivingInstances.map((i) => (per[i.name] || { after: 0 }).after);
    if (afterPerLive.some((n) => n === 0)) fail('a surviving instance got no requests after the stop');
  }

  if (failures.length) {
    console.log('\nFAILED:');
    for (const f of failures) console.log(`  ${f}`);
    process.exit(1);
  }
  console.log('\nscale-out checks passed');
}

(mode === 'load' ? runLoad() : runVerify()).catch((e) => {
  console.error(e && e.stack ? e.stack : e);
  process.exit(1);
});
