#!/usr/bin/env node
// Opens a page in headless Chromium, driven over the DevTools protocol on a pipe (no
// network port, no packages), and prints what the page computed as one JSON line:
//
//   node playground_cdp.js CHROMIUM URL USER_DATA_DIR [--cdn=NODE_MODULES] [--no-sandbox]
//
// Every host other than 127.0.0.1 is made unresolvable so that the page's external
// resources fail at once instead of waiting on a network that is not there. With --cdn,
// requests to the content-delivery network are answered from the npm packages in
// NODE_MODULES instead (same files, so the page's integrity checks still apply), and the
// script waits until the IDE has rendered and fetched its schema from the server.
'use strict';
const { spawn } = require('child_process');
const fs = require('fs');
const path = require('path');

const [chromium, url, userDataDir, ...rest] = process.argv.slice(2);
const cdnOption = rest.find((a) => a.startsWith('--cdn='));
const cdnDir = cdnOption ? cdnOption.slice('--cdn='.length) : '';
const extra = rest.filter((a) => a !== cdnOption);
const args = [
  '--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
  '--user-data-dir=' + userDataDir, '--remote-debugging-pipe',
  '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1',
  ...extra, 'about:blank',
];
const browser = spawn(chromium, args, { stdio: ['ignore', 'ignore', 'pipe', 'pipe', 'pipe'] });
let stderr = '';
browser.stderr.on('data', (d) => { stderr += d; });

const toBrowser = browser.stdio[3];
const fromBrowser = browser.stdio[4];
let nextId = 1;
const pending = new Map();
const listeners = [];
let buffered = '';
fromBrowser.on('data', (chunk) => {
  buffered += chunk.toString('utf8');
  let nul;
  while ((nul = buffered.indexOf('\0')) >= 0) {
    const msg = JSON.parse(buffered.slice(0, nul));
    buffered = buffered.slice(nul + 1);
    if (msg.id !== undefined && pending.has(msg.id)) {
      const { resolve, reject } = pending.get(msg.id);
      pending.delete(msg.id);
      if (msg.error) reject(new Error(JSON.stringify(msg.error)));
      else resolve(msg.result);
    } else {
      for (const l of listeners) l(msg);
    }
  }
});

function send(method, params = {}, sessionId) {
  const id = nextId++;
  const msg = { id, method, params };
  if (sessionId) msg.sessionId = sessionId;
  toBrowser.write(JSON.stringify(msg) + '\0');
  return new Promise((resolve, reject) => pending.set(id, { resolve, reject }));
}

function waitFor(pred, ms, what) {
  return new Promise((resolve, reject) => {
    const t = setTimeout(() => reject(new Error('timed out waiting for ' + what)), ms);
    listeners.push((msg) => {
      if (pred(msg)) { clearTimeout(t); resolve(msg); }
    });
  });
}

// Runs in the page after it loaded: what it references and what it computed.
const probe = `(() => {
  const resources = [...document.querySelectorAll('script[src], link[rel=stylesheet]')].map((e) => ({
    tag: e.tagName.toLowerCase(),
    url: e.src || e.href,
    integrity: e.getAttribute('integrity'),
    crossorigin: e.getAttribute('crossorigin'),
  }));
  let computed = null;
  try { computed = { url, subscriptionUrl }; } catch (e) { computed = { error: String(e) }; }
  return JSON.stringify({
    title: document.title,
    placeholder: (document.getElementById('graphiql') || {}).textContent,
    origin: location.origin,
    host: location.host,
    resources,
    computed,
  });
})()`;

// "https://cdn.jsdelivr.net/npm/NAME@VERSION/FILE" from NODE_MODULES/NAME/FILE, only when
// the installed version is the one asked for.
function cdnFile(requestUrl) {
  const m = /^https:\/\/cdn\.jsdelivr\.net\/npm\/([^@/]+)@([^/]+)\/(.+)$/.exec(requestUrl);
  if (!m) return null;
  const dir = path.join(cdnDir, m[1]);
  try {
    if (JSON.parse(fs.readFileSync(path.join(dir, 'package.json'))).version !== m[2]) return null;
    return fs.readFileSync(path.join(dir, m[3]));
  } catch (e) {
    return null;
  }
}

function contentType(file) {
  if (file.endsWith('.css')) return 'text/css';
  return 'application/javascript';
}

async function serveCdn(sessionId, served) {
  listeners.push((msg) => {
    if (msg.sessionId !== sessionId || msg.method !== 'Fetch.requestPaused') return;
    const { requestId, request } = msg.params;
    const body = cdnFile(request.url);
    if (!body) {
      send('Fetch.failRequest', { requestId, errorReason: 'AddressUnreachable' }, sessionId).catch(() => {});
      return;
    }
    served.push(request.url);
    send('Fetch.fulfillRequest', {
      requestId,
      responseCode: 200,
      responseHeaders: [
        { name: 'Content-Type', value: contentType(request.url) },
        { name: 'Access-Control-Allow-Origin', value: '*' },
      ],
      body: body.toString('base64'),
    }, sessionId).catch(() => {});
  });
  await send('Fetch.enable', { patterns: [{ urlPattern: 'https://cdn.jsdelivr.net/*' }] }, sessionId);
}

// What the page sent to and got from /query.
function watchQueries(sessionId, origin, queries) {
  const byId = new Map();
  listeners.push((msg) => {
    if (msg.sessionId !== sessionId) return;
    if (msg.method === 'Network.requestWillBeSent' && msg.params.request.url === origin + '/query') {
      const q = { method: msg.params.request.method, postData: msg.params.request.postData || '',
                  contentType: msg.params.request.headers['Content-Type'] || '' };
      byId.set(msg.params.requestId, q);
      queries.push(q);
    } else if (msg.method === 'Network.responseReceived' && byId.has(msg.params.requestId)) {
      byId.get(msg.params.requestId).status = msg.params.response.status;
    } else if (msg.method === 'Network.loadingFinished' && byId.has(msg.params.requestId)) {
      byId.get(msg.params.requestId).done = true;
    }
  });
}

async function poll(fn, ms, what) {
  const deadline = Date.now() + ms;
  while (Date.now() < deadline) {
    if (await fn()) return;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error('timed out waiting for ' + what);
}

(async () => {
  const { targetInfos } = await send('Target.getTargets');
  const page = targetInfos.find((t) => t.type === 'page');
  if (!page) throw new Error('no page target');
  const { sessionId } = await send('Target.attachToTarget', { targetId: page.targetId, flatten: true });
  const exceptions = [];
  listeners.push((msg) => {
    if (msg.sessionId === sessionId && msg.method === 'Runtime.exceptionThrown') {
      const d = msg.params.exceptionDetails;
      exceptions.push((d.exception && d.exception.description) || d.text);
    }
  });
  await send('Page.enable', {}, sessionId);
  await send('Runtime.enable', {}, sessionId);
  const served = [];
  const queries = [];
  if (cdnDir) {
    await serveCdn(sessionId, served);
    await send('Network.enable', {}, sessionId);
    watchQueries(sessionId, new URL(url).origin, queries);
  }
  const loaded = waitFor((m) => m.sessionId === sessionId && m.method === 'Page.loadEventFired', 20000, 'load');
  const nav = await send('Page.navigate', { url }, sessionId);
  if (nav.errorText) throw new Error('navigation failed: ' + nav.errorText);
  await loaded;
  const { result } = await send('Runtime.evaluate', { expression: probe, returnByValue: true }, sessionId);
  const out = JSON.parse(result.value);
  if (cdnDir) {
    const rendered = async () => {
      const r = await send('Runtime.evaluate', {
        expression: "!!document.querySelector('.graphiql-container')", returnByValue: true }, sessionId);
      return r.result.value === true;
    };
    await poll(rendered, 20000, 'the IDE to render');
    await poll(async () => queries.some((q) => q.done), 20000, 'the schema request');
    out.served = served;
    out.queries = queries;
    const r = await send('Runtime.evaluate', {
      expression: "document.querySelector('.graphiql-container') ? document.querySelector('.graphiql-container').innerText.slice(0, 2000) : ''",
      returnByValue: true }, sessionId);
    out.ideText = r.result.value;
  }
  out.exceptions = exceptions;
  process.stdout.write(JSON.stringify(out) + '\n');
  await send('Browser.close').catch(() => {});
})().catch((e) => {
  process.stderr.write(String(e && e.stack || e) + '\n' + stderr);
  process.exitCode = 1;
}).finally(() => {
  setTimeout(() => { browser.kill('SIGKILL'); }, 2000).unref();
  browser.on('exit', () => process.exit());
});
