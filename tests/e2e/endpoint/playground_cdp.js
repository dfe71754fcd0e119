#!/usr/bin/env node
// Opens a page in headless Chromium, driven over the DevTools protocol on a pipe (no
// network port, no packages), and prints what the page computed as one JSON line:
//
//   node playground_cdp.js CHROMIUM URL USER_DATA_DIR [--cdn=DIR] [--ide] [--query=TEXT]
//                          [--offline] [--no-sandbox]
//
// Every host other than 127.0.0.1 is made unresolvable so that the page's external
// resources fail at once instead of waiting on a network that is not there.
//   --cdn=DIR     requests to the content-delivery network are answered from DIR, which
//                 holds the files as NAME@VERSION/PATH (assets/playground/ of the tree), so
//                 the page's integrity checks still apply; implies --ide.
//   --ide         waits until the IDE has rendered and fetched its schema from the server.
//   --query=TEXT  then types TEXT into the IDE's query editor, runs it with the IDE's run
//                 button and waits for the answer to show in the IDE's response pane.
//   --offline     also sends everything but 127.0.0.1 to a proxy that is not there, so
//                 that no request can leave the machine even by address.
// The output lists every request the page made ("requests": url, status or error; data:
// URLs left out).
'use strict';
const { spawn } = require('child_process');
const fs = require('fs');
const path = require('path');

const [chromium, url, userDataDir, ...rest] = process.argv.slice(2);
const valueOf = (name) => {
  const a = rest.find((x) => x.startsWith(name + '='));
  return a === undefined ? undefined : a.slice(name.length + 1);
};
const cdnDir = valueOf('--cdn') || '';
const queryText = valueOf('--query');
const offline = rest.includes('--offline');
const waitForIde = !!cdnDir || rest.includes('--ide') || queryText !== undefined;
const ours = new Set(['--cdn', '--query', '--ide', '--offline']);
const extra = rest.filter((a) => !ours.has(a.split('=')[0]));
const args = [
  '--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
  '--user-data-dir=' + userDataDir, '--remote-debugging-pipe',
  '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1',
  ...(offline ? ['--proxy-server=127.0.0.1:1', '--proxy-bypass-list=127.0.0.1'] : []),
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

// "https://cdn.jsdelivr.net/npm/NAME@VERSION/FILE" from DIR/NAME@VERSION/FILE.
function cdnFile(requestUrl) {
  const m = /^https:\/\/cdn\.jsdelivr\.net\/npm\/([^@/]+@[^/]+\/[^?#]+)$/.exec(requestUrl);
  if (!m || m[1].split('/').includes('..')) return null;
  try {
    return fs.readFileSync(path.join(cdnDir, m[1]));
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

// What the page sent to and got from /query, and every request it made.
function watchRequests(sessionId, origin, queries, requests) {
  const byId = new Map();
  const requestById = new Map();
  listeners.push((msg) => {
    if (msg.sessionId !== sessionId) return;
    const id = msg.params && msg.params.requestId;
    if (msg.method === 'Network.requestWillBeSent') {
      if (!requestById.has(id) && !msg.params.request.url.startsWith('data:')) {
        const r = { url: msg.params.request.url };
        requestById.set(id, r);
        requests.push(r);
      }
      if (msg.params.request.url === origin + '/query') {
        const q = { method: msg.params.request.method, postData: msg.params.request.postData || '',
                    contentType: msg.params.request.headers['Content-Type'] || '' };
        byId.set(id, q);
        queries.push(q);
      }
    } else if (msg.method === 'Network.responseReceived') {
      if (requestById.has(id)) requestById.get(id).status = msg.params.response.status;
      if (byId.has(id)) byId.get(id).status = msg.params.response.status;
    } else if (msg.method === 'Network.loadingFailed') {
      if (requestById.has(id)) requestById.get(id).error = msg.params.errorText;
    } else if (msg.method === 'Network.loadingFinished' && byId.has(id)) {
      byId.get(id).done = true;
    }
  });
}

async function evaluate(sessionId, expression) {
  const r = await send('Runtime.evaluate', { expression, returnByValue: true }, sessionId);
  return r.result.value;
}

async function clickOn(sessionId, selector) {
  const box = await evaluate(sessionId, `(() => {
    const e = document.querySelector(${JSON.stringify(selector)});
    if (!e) return null;
    const r = e.getBoundingClientRect();
    const x = r.left + r.width / 2, y = r.top + r.height / 2;
    const hit = document.elementFromPoint(x, y);
    return { x, y, covered: !hit || !(e === hit || e.contains(hit)), hit: hit && hit.outerHTML.slice(0, 200) };
  })()`);
  if (!box) throw new Error('nothing to click at ' + selector);
  if (box.covered) throw new Error('something covers ' + selector + ': ' + box.hit);
  for (const type of ['mousePressed', 'mouseReleased']) {
    await send('Input.dispatchMouseEvent',
               { type, x: box.x, y: box.y, button: 'left', clickCount: 1 }, sessionId);
  }
}

// Replaces the query editor's text by `text` the way a user does (click, select all, type)
// and presses the run button; returns the response pane's text once it shows an answer.
async function runQuery(sessionId, text, queries) {
  await clickOn(sessionId, '.graphiql-query-editor .CodeMirror');
  for (const type of ['rawKeyDown', 'keyUp']) {
    await send('Input.dispatchKeyEvent', { type, key: 'a', code: 'KeyA', windowsVirtualKeyCode: 65,
                                           modifiers: 2 }, sessionId);
  }
  await send('Input.insertText', { text }, sessionId);
  const typed = () => evaluate(sessionId,
    "(document.querySelector('.graphiql-query-editor .CodeMirror-code') || {}).innerText || ''");
  const flat = (t) => t.replace(/\s+/g, ' ');
  try {
    await poll(async () => flat(await typed()).includes(flat(text)), 5000, 'the query to be typed');
  } catch (e) {
    throw new Error(e.message + '; the editor shows ' + JSON.stringify(await typed()));
  }
  const before = queries.length;
  await clickOn(sessionId, '.graphiql-execute-button');
  await poll(async () => queries.slice(before).some((q) => q.done), 20000, 'the query to be sent');
  const shown = () => evaluate(sessionId,
    "(document.querySelector('.graphiql-response .CodeMirror-code') || {}).innerText || ''");
  await poll(async () => (await shown()).includes('"data"') || (await shown()).includes('"errors"'),
             20000, 'the answer to show');
  return { text: await shown(), sent: queries.slice(before) };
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
  const requests = [];
  if (cdnDir) await serveCdn(sessionId, served);
  await send('Network.enable', {}, sessionId);
  watchRequests(sessionId, new URL(url).origin, queries, requests);
  const loaded = waitFor((m) => m.sessionId === sessionId && m.method === 'Page.loadEventFired', 20000, 'load');
  const nav = await send('Page.navigate', { url }, sessionId);
  if (nav.errorText) throw new Error('navigation failed: ' + nav.errorText);
  await loaded;
  const { result } = await send('Runtime.evaluate', { expression: probe, returnByValue: true }, sessionId);
  const out = JSON.parse(result.value);
  if (waitForIde) {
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
    if (queryText !== undefined) {
      const answer = await runQuery(sessionId, queryText, queries);
      out.answer = answer.text;
      out.answerRequests = answer.sent;
    }
  }
  out.requests = requests;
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
