// Prints the comparison table of bench/graphql from a results folder that holds our
// Google Benchmark JSON outputs (ours-*.json) and those of bench.mjs (reference-*.json):
//   node report.mjs DIR
// Exits with status 1 when an operation with a target is slower than the target allows
// (or was not measured on one side).
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';

// Operations that must be at least this many times faster than the reference.
const kTargetRatio = 10;
const targets = new Set([
  'parse/clockin',
  'parse/introspection',
  'validate/clockin',
  'validate/introspection',
  'execute/login',
  'execute/introspection',
]);

const [dir] = process.argv.slice(2);
if (!dir) {
  console.error('usage: node report.mjs DIR');
  process.exit(2);
}
const files = readdirSync(dir).sort();
const oursFiles = files.filter((f) => /^ours-.*\.json$/.test(f)).map((f) => join(dir, f));
const referenceFiles = files
  .filter((f) => /^reference-.*\.json$/.test(f))
  .map((f) => join(dir, f));

const toNs = { ns: 1, us: 1e3, ms: 1e6, s: 1e9 };
const ours = new Map();
let context = {};
for (const file of oursFiles) {
  // Google Benchmark writes NaN (not JSON) for the spread of a counter that is always 0.
  const parsed = JSON.parse(readFileSync(file, 'utf8').replace(/:\s*-?nan\b/gi, ': null'));
  context = parsed.context ?? context;
  for (const b of parsed.benchmarks) {
    // With repetitions only the fastest one counts; a single run has no aggregate.
    if (b.run_type === 'aggregate' && b.aggregate_name !== 'min') continue;
    if (b.error_occurred) continue;
    ours.set(b.run_name ?? b.name, b.real_time * toNs[b.time_unit]);
  }
}

const reference = new Map();
const failed = new Map();  // operation -> the reference's error
let referenceVersion = '?';
for (const file of referenceFiles) {
  let parsed;
  try {
    parsed = JSON.parse(readFileSync(file, 'utf8'));
  } catch {
    continue; // a run that timed out left nothing usable
  }
  referenceVersion = `graphql ${parsed.graphql}, node ${parsed.node}`;
  for (const [name, ns] of Object.entries(parsed.results)) reference.set(name, ns);
  for (const [name, why] of Object.entries(parsed.failures ?? {})) failed.set(name, why);
}

function formatNs(ns) {
  if (ns === undefined) return '-';
  if (ns >= 1e7) return `${(ns / 1e6).toFixed(1)} ms`;
  if (ns >= 1e4) return `${(ns / 1e3).toFixed(1)} us`;
  return `${ns.toFixed(0)} ns`;
}

const rows = [['operation', 'ours', 'reference', 'ratio', `target >=${kTargetRatio}x`]];
let missed = 0;
// Rows by document, then by step.
const docOrder = ['clockin', 'login', 'introspection', 'same_named', 'directives', 'fragment'];
const opOrder = ['lex', 'parse', 'validate', 'parse_validate', 'execute'];
const rank = (name) => {
  const [op, doc] = name.split('/');
  const d = docOrder.findIndex((prefix) => doc.startsWith(prefix));
  return (d < 0 ? docOrder.length : d) * 10 + opOrder.indexOf(op);
};
const names = [...ours.keys()].sort((a, b) => rank(a) - rank(b));
for (const name of names) {
  const o = ours.get(name);
  const r = reference.get(name);
  const ratio = r === undefined ? undefined : r / o;
  let verdict = '';
  if (targets.has(name)) {
    const ok = ratio !== undefined && ratio >= kTargetRatio;
    if (!ok) ++missed;
    verdict = ok ? 'met' : 'MISSED';
  }
  rows.push([
    name,
    formatNs(o),
    failed.has(name) ? 'failed*' : formatNs(r),
    ratio === undefined ? '-' : `${ratio.toFixed(1)}x`,
    verdict,
  ]);
}
const widths = rows[0].map((_, i) => Math.max(...rows.map((row) => row[i].length)));
for (const [i, row] of rows.entries()) {
  console.log(
    row.map((cell, c) => (c === 0 ? cell.padEnd(widths[c]) : cell.padStart(widths[c]))).join('  '),
  );
  if (i === 0) console.log(widths.map((w) => '-'.repeat(w)).join('  '));
}
const ctx = context;
console.log(
  `\nours: ${ctx.num_cpus ?? '?'} cores at ${ctx.mhz_per_cpu ?? '?'} MHz, ` +
    `load ${(ctx.load_avg ?? []).map((l) => l.toFixed(1)).join(' ')}; reference: ${referenceVersion}`,
);
for (const name of targets) {
  if (!ours.has(name)) {
    ++missed;
    console.log(`${name}: not measured on our side`);
  }
}
for (const [name, why] of failed) console.log(`* reference failed on ${name}: ${why}`);
console.log(
  'ratio = reference time / our time (both single-threaded, fastest of the repetitions).',
);
if (missed) {
  console.log(`${missed} target(s) missed.`);
  process.exit(1);
}
console.log('every target met.');
