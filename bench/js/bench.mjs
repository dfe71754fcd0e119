// The reference side of bench/graphql: the documents and operations of
// bench/graphql_bench.cpp on the reference GraphQL implementation (npm `graphql` 16).
//
//   node bench.mjs [--min-time=SECONDS] [--repetitions=N] [--filter=REGEX]
//       times every operation whose name matches and prints
//       {"graphql": VERSION, "node": VERSION, "results": {NAME: NS_PER_OP, ...}}
//   node bench.mjs --dump=NAME
//       prints a document (clockin, login, introspection) or the response to one
//       (clockin-response, login-response), to check that both sides do the same work
//
// Each operation is warmed up first (so that the JIT has compiled it), then run in batches
// of at least --min-time seconds, --repetitions times; the result is the fastest batch's
// time per operation (on a shared machine other work only ever adds time). An operation
// slower than --min-time per call is run --repetitions times, one call each.
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import {
  buildSchema,
  execute,
  getIntrospectionQuery,
  parse,
  validate,
  version,
} from 'graphql';

const here = dirname(fileURLToPath(import.meta.url));

const options = { minTime: 0.5, repetitions: 3, filter: null, dump: null };
for (const arg of process.argv.slice(2)) {
  const [key, value] = arg.split(/=(.*)/s);
  if (key === '--min-time') options.minTime = Number(value);
  else if (key === '--repetitions') options.repetitions = Number(value);
  else if (key === '--filter') options.filter = new RegExp(value);
  else if (key === '--dump') options.dump = value;
  else {
    console.error(`unknown argument ${arg}`);
    process.exit(2);
  }
}

// The service's schema from the same files ours is built from. Our loader makes a root
// type of the first `extend type Query`/`Mutation`; the reference wants a base type, so the
// first extension of each root becomes its definition.
let sdl = ['schema.graphqls', 'staff.graphqls', 'transabsensi.graphqls']
  .map((f) => readFileSync(join(here, '..', '..', 'graphqls', f), 'utf8'))
  .join('\n');
for (const root of ['Query', 'Mutation']) {
  sdl = sdl.replace(new RegExp(`extend type ${root}\\b`), `type ${root}`);
}
const schema = buildSchema(sdl);

const clockIn =
  'mutation ClockIn($staff: String!, $company: String!, $lat: String!, $lon: String!, ' +
  '$dist: String!, $selfie: String, $token: String!, $isSelfie: String!) { ' +
  'mutationClockInAttendance(T_TransactionM_StaffID: $staff, T_TransactionM_CompanyID: ' +
  '$company, T_TransactionCurrentLatitude: $lat, T_TransactionCurrentLongitude: $lon, ' +
  'T_TransactionCurrentDistance: $dist, T_TransactionSelfiePhoto: $selfie, token: $token, ' +
  'isSelfie: $isSelfie) { status message } }';
const clockInVariables = {
  staff: '1001',
  company: '12',
  lat: '-6.2087634',
  lon: '106.845599',
  dist: '35.5',
  selfie: 'selfie_1001_20240531.jpg',
  token: 'eyJhbGciOiJIUzI1NiJ9.eyJpZCI6IjEwMDEifQ.c2lnbmF0dXJl',
  isSelfie: '1',
};
const login =
  'mutation { loginAttendance(email: "budi.santoso@example.com", id_google_sign_in: ' +
  '"109876543210987654321") { staff_id nip name email phone_number company_id ' +
  'company_name is_active is_login token expired id_google_sign_in ' +
  'display_name_google_sign_in created_at last_updated_at } }';
const introspection = getIntrospectionQuery();

const staff = {
  staff_id: '1001',
  nip: '198703122010011001',
  name: 'Budi Santoso',
  email: 'budi.santoso@example.com',
  phone_number: '+6281234567890',
  company_id: '12',
  company_name: 'PT Contoh Sejahtera',
  is_active: '1',
  is_login: '1',
  token: 'eyJhbGciOiJIUzI1NiJ9.eyJpZCI6IjEwMDEifQ.c2lnbmF0dXJl',
  expired: '2024-06-01 08:00:00',
  id_google_sign_in: '109876543210987654321',
  display_name_google_sign_in: 'Budi S',
  created_at: '2023-01-05 09:15:00',
  last_updated_at: '2024-05-31 07:59:12',
};
const rootValue = {
  loginAttendance: () => staff,
  mutationClockInAttendance: () => ({ status: '200', message: 'clock in recorded' }),
};

// The adversarial documents of graphql_bench.cpp, built the same way.
function sameNamedFields(n) {
  let q = '{';
  for (let i = 0; i < n; ++i) q += ` staffListBySearch(page: ${i}) { name }`;
  return q + ' }';
}
function manyDirectives(n) {
  let q = '{ staffListBySearch { name';
  for (let i = 0; i < n; ++i) q += ' @include(if: true)';
  return q + ' } }';
}
function fragmentChain(n) {
  let q = '{ staffListBySearch { ...F0 } }\n';
  for (let i = 0; i < n; ++i) {
    q += `fragment F${i} on Staff { name`;
    if (i + 1 < n) q += ` ...F${i + 1}`;
    q += ' }\n';
  }
  return q;
}

function mustValidate(doc) {
  const errors = validate(schema, doc);
  if (errors.length) throw new Error(`invalid document: ${errors[0].message}`);
  return doc;
}

// One run of a parsed and validated document, with the response text written.
function run(doc, variableValues) {
  const result = execute({ schema, document: doc, rootValue, variableValues });
  if (result.errors) throw new Error(`execution failed: ${JSON.stringify(result.errors)}`);
  return JSON.stringify(result);
}

const documents = { clockin: clockIn, login, introspection };
const benchmarks = new Map();
for (const [name, text] of Object.entries(documents)) {
  const doc = mustValidate(parse(text));
  benchmarks.set(`parse/${name}`, () => parse(text));
  benchmarks.set(`validate/${name}`, () => validate(schema, doc));
}
{
  const clockInDoc = parse(clockIn);
  const loginDoc = parse(login);
  const introspectionDoc = parse(introspection);
  benchmarks.set('execute/clockin', () => run(clockInDoc, clockInVariables));
  benchmarks.set('execute/login', () => run(loginDoc, undefined));
  benchmarks.set('execute/introspection', () => run(introspectionDoc, undefined));
}
const adversarial = {
  same_named_fields_10000: () => sameNamedFields(10000),
  directives_10000: () => manyDirectives(10000),
  fragment_chain_5000: () => fragmentChain(5000),
};
for (const [name, build] of Object.entries(adversarial)) {
  let text;
  const get = () => (text ??= build());
  benchmarks.set(`parse/${name}`, () => parse(get()));
  benchmarks.set(`parse_validate/${name}`, () => validate(schema, parse(get())));
}

if (options.dump !== null) {
  const dumps = {
    clockin: () => clockIn,
    login: () => login,
    introspection: () => introspection,
    'clockin-response': () => run(parse(clockIn), clockInVariables),
    'login-response': () => run(parse(login), undefined),
  };
  if (!dumps[options.dump]) {
    console.error(`nothing to dump called "${options.dump}"`);
    process.exit(2);
  }
  process.stdout.write(dumps[options.dump]());
  process.exit(0);
}

let sink = 0;
function consume(value) {
  // Keeps the result alive so that the JIT cannot drop the call.
  if (value === sink) sink = 1;
}

function batch(fn, n) {
  const start = process.hrtime.bigint();
  for (let i = 0; i < n; ++i) consume(fn());
  return Number(process.hrtime.bigint() - start);
}


function measure(fn) {
  const minNs = options.minTime * 1e9;
  // Warm-up: at least as long as one measured batch, so that the optimised code runs.
  let n = 1;
  let elapsed = batch(fn, n);
  let warm = elapsed;
  while (warm < minNs && elapsed < minNs) {
    n *= 2;
    elapsed = batch(fn, n);
    warm += elapsed;
  }
  const perOp = elapsed / n;
  if (perOp >= minNs) {
    const runs = [];
    for (let i = 0; i < options.repetitions; ++i) runs.push(batch(fn, 1));
    return Math.min(...runs);
  }
  const iterations = Math.max(1, Math.ceil(minNs / perOp));
  const runs = [];
  for (let i = 0; i < options.repetitions; ++i) runs.push(batch(fn, iterations) / iterations);
  return Math.min(...runs);
}

// An operation that throws (the reference overflows its stack on some adversarial
// documents) is reported under "failures" with the error's first line.
const results = {};
const failures = {};
for (const [name, fn] of benchmarks) {
  if (options.filter && !options.filter.test(name)) continue;
  try {
    results[name] = measure(fn);
    console.error(`${name}: ${results[name].toFixed(0)} ns/op`);
  } catch (e) {
    failures[name] = `${e?.name ?? 'Error'}: ${e?.message ?? e}`.split('\n')[0];
    console.error(`${name}: failed: ${failures[name]}`);
  }
}
process.stdout.write(
  JSON.stringify({ graphql: version, node: process.version, results, failures }, null, 1) + '\n',
);
