// Prints the comparison table of bench/graphql from our Google Benchmark JSON output and
// the JSON lines of bench.mjs:
//   node report.mjs OURS_JSON REFERENCE_JSON...
// Exits with status 1 when an operation with a target is slower than the target allows
// (or was not measured on one side).
import { readFileSync } from 'node:fs';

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

const [oursFile, ...referenceFiles] = process.argv.slice(2);
if (!oursFile) {
  console.error('usage: node report.mjs OURS_JSON REFERENCE_JSON...');
  process.exit(2);
}

const toNs = { ns: 1, us: 1e3, ms: 1e6, s: 1e9 };
const ours = new Map();
const oursMeta = JSON.parse(readFileSync(oursFile, 'utf8'));
for (const b of oursMeta.benchmarks) {
  // With repetitions only the median counts; a single run has no aggregate.
  if (b.run_type === 'aggregate' && b.aggregate_name !== 'median') continue;
  if (b.error_occurred) continue;
  ours.set(b.run_name ?? b.name, b.real_time * toNs[b.time_unit]);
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
for (const name of ours.keys()) {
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
const ctx = oursMeta.context ?? {};
console.log(
  `\nours: ${ctx.num_cpus ?? '?'} cores at ${ctx.mhz_per_cpu ?? '?'} MHz, ` +
    `load ${(ctx.load_avg ?? []).map((l) => l.toFixed(1)).join(' ')}; reference: ${referenceVersion}`,
);
for (const [name, why] of failed) console.log(`* reference failed on ${name}: ${why}`);
console.log(
  'ratio = reference time / our time (both single-threaded, median of the repetitions).',
);
if (missed) {
  console.log(`${missed} target(s) missed.`);
  process.exit(1);
}
console.log('every target met.');
