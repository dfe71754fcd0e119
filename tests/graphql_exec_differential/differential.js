// Differential test of execution: generated introspection requests (generate.js) run
// through our engine (exec_tool, many requests per process over stdin/stdout) and through
// the reference implementation's execute() on buildSchema of the same SDL.
//
//   node differential.js --tool EXEC_TOOL [--count N] [--seed N] [--show N] [--only I]
//
// --only I runs the run's Ith generated document alone and prints it with both results.
//
// "data" is compared as text, so member order counts: our serialised "data" against the
// reference's JSON.stringify. Errors are compared as a multiset of (path, message,
// locations). Where our fixed contract differs from the reference, the reference is
// brought to it, each way in NORMALISATIONS below (or in the error comparison), with the
// rule it stands for; a run prints how many documents each one changed. It fails when any
// document disagrees, printing the first few (document, variables, both results).
'use strict';
const readline = require('readline');
const { execFileSync, spawn } = require('child_process');
const graphql = require('./node_modules/graphql');
const { FEATURES, generateOne } = require('./generate');

function parseArgs(argv) {
  const opts = { tool: null, count: 3000, seed: 1, show: 5, only: null };
  for (let i = 0; i < argv.length; i++) {
    const key = argv[i].replace(/^--/, '');
    if (!(key in opts) || i + 1 >= argv.length) {
      console.error('usage: node differential.js --tool EXEC_TOOL [--count N] [--seed N] ' +
          '[--show N] [--only INDEX]');
      process.exit(2);
    }
    opts[key] = key === 'tool' ? argv[++i] : Number(argv[++i]);
    if (key !== 'tool' && !Number.isInteger(opts[key])) {
      console.error(`differential.js: --${key} takes a whole number`);
      process.exit(2);
    }
  }
  if (!opts.tool) {
    console.error('differential.js: --tool EXEC_TOOL is needed');
    process.exit(2);
  }
  return opts;
}

const opts = parseArgs(process.argv.slice(2));

// ---- The reference schema -------------------------------------------------------------

// Our loader creates a root type from its first `extend type`; the reference insists on a
// base type, so it gets the first extension of each root as the definition.
let sdl = execFileSync(opts.tool, ['sdl'], { encoding: 'utf8' });
for (const root of ['Query', 'Mutation']) {
  sdl = sdl.replace(new RegExp(`extend type ${root}\\b`), `type ${root}`);
}
const base = graphql.buildSchema(sdl);

// Our prelude declares @defer, which the reference's does not (the declaration as ours has
// it: its arguments and locations are compared, its description is a built-in's).
const deferDirective = graphql.buildSchema(
    'directive @defer(if: Boolean = true, label: String) on FRAGMENT_SPREAD | INLINE_FRAGMENT')
    .getDirective('defer');

const byName = (a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0);
const builtinScalars = [graphql.GraphQLString, graphql.GraphQLInt, graphql.GraphQLFloat,
  graphql.GraphQLBoolean, graphql.GraphQLID];
const isBuiltinType = (name) => name.startsWith('__') || builtinScalars.some((s) => s.name === name);

// The schema for one choice of the schema-level normalisations.
function makeSchema({ sortedTypes, withFloat, ourDirectives }) {
  const config = base.toConfig();
  let types = [...config.types];
  if (withFloat && !types.includes(graphql.GraphQLFloat)) types.push(graphql.GraphQLFloat);
  if (sortedTypes) types = types.sort(byName);
  let directives = [...config.directives];
  if (ourDirectives) {
    directives = [...directives.filter((d) => d.name !== 'oneOf'), deferDirective].sort(byName);
  }
  return new graphql.GraphQLSchema({ ...config, types, directives });
}

// The October 2021 edition's members of the introspection types, in its order, and the
// arguments it gives them.
const OCTOBER_2021 = {
  __Schema: ['description', 'types', 'queryType', 'mutationType', 'subscriptionType',
    'directives'],
  __Type: ['kind', 'name', 'description', 'fields', 'interfaces', 'possibleTypes', 'enumValues',
    'inputFields', 'ofType', 'specifiedByURL'],
  __Field: ['name', 'description', 'args', 'type', 'isDeprecated', 'deprecationReason'],
  __InputValue: ['name', 'description', 'type', 'defaultValue'],
  __EnumValue: ['name', 'description', 'isDeprecated', 'deprecationReason'],
  __Directive: ['name', 'description', 'locations', 'args', 'isRepeatable'],
};
const OCTOBER_2021_ARGS = { '__Type.fields': ['includeDeprecated'],
  '__Type.enumValues': ['includeDeprecated'] };

// The introspection types are the reference's module-wide objects, shared by every schema:
// a normalisation of theirs is switched on and off in place.
const introspectionFields = {};  // type name -> {reference, edition}
for (const [name, order] of Object.entries(OCTOBER_2021)) {
  const type = graphql[name];
  const reference = type.getFields();
  const edition = {};
  for (const f of order) {
    if (!reference[f]) throw new Error(`the reference's ${name} has no ${f}`);
    const allowed = OCTOBER_2021_ARGS[`${name}.${f}`] ?? [];
    edition[f] = { ...reference[f], args: reference[f].args.filter((a) => allowed.includes(a.name)) };
  }
  introspectionFields[name] = { reference, edition };
}
function useEditionFields(on) {
  for (const [name, fields] of Object.entries(introspectionFields)) {
    graphql[name]._fields = on ? fields.edition : fields.reference;
  }
}

// Descriptions of built-in types, fields, arguments, enum values and directives are free
// text that each implementation words its own way: the reference gets ours, taken from our
// answer to the standard introspection query.
function ourIntrospection() {
  const query = graphql.getIntrospectionQuery({ descriptions: true, specifiedByUrl: true,
    directiveIsRepeatable: true });
  const out = execFileSync(opts.tool, ['run'], { input: JSON.stringify({ query }) + '\n',
    encoding: 'utf8', maxBuffer: 1 << 26 });
  const response = JSON.parse(out);
  if (response.errors) throw new Error(`our introspection failed: ${out.slice(0, 500)}`);
  return response.data.__schema;
}
const descriptionSwaps = [];  // [object, reference text, ours]
function noteDescription(target, ours) {
  if (target) descriptionSwaps.push([target, target.description, ours ?? undefined]);
}
function collectDescriptions(ours, schemas) {
  for (const t of ours.types) {
    if (!isBuiltinType(t.name)) continue;
    const type = schemas[0].getType(t.name) ?? (t.name === 'Float' ? graphql.GraphQLFloat : null);
    if (!type) continue;
    noteDescription(type, t.description);
    const fieldMaps = t.name in introspectionFields ?
      [introspectionFields[t.name].reference, introspectionFields[t.name].edition] :
      type.getFields ? [type.getFields()] : [];
    for (const f of t.fields ?? []) {
      for (const map of fieldMaps) {
        const rf = map[f.name];
        noteDescription(rf, f.description);
        for (const a of f.args ?? []) noteDescription(rf?.args.find((x) => x.name === a.name), a.description);
      }
    }
    for (const v of t.enumValues ?? []) noteDescription(type.getValue?.(v.name), v.description);
  }
  for (const d of ours.directives) {
    for (const s of schemas) {
      const rd = s.getDirective(d.name);
      noteDescription(rd, d.description);
      for (const a of d.args) noteDescription(rd?.args.find((x) => x.name === a.name), a.description);
    }
  }
}
function useOurDescriptions(on) {
  for (const [target, reference, ours] of descriptionSwaps) {
    target.description = on ? ours : reference;
  }
}

// Our root serves __schema and __type at once, and a null there never nulls the root:
// a field error inside __schema that propagates up to it leaves "__schema": null beside
// the other root fields, where the reference (whose __schema is non-null) nulls "data".
// The reference runs with __schema nullable.
const schemaMetaType = graphql.SchemaMetaFieldDef.type;
function useNullableSchemaField(on) {
  graphql.SchemaMetaFieldDef.type = on ? graphql.getNullableType(schemaMetaType) : schemaMetaType;
}

// Schema-level normalisations. `test` says which documents it can change (a quick look at
// the request text), so that the count costs a second run only where it may.
const full = { sortedTypes: true, withFloat: true, ourDirectives: true };
const NORMALISATIONS = [
  { name: 'introspection types of the October 2021 edition (members and their order)',
    test: /fields/, toggle: useEditionFields },
  { name: '__schema.types in name order', test: /types/, schema: { ...full, sortedTypes: false } },
  { name: 'Float listed (ours lists every built-in scalar)', test: /types|Float/,
    schema: { ...full, withFloat: false } },
  { name: 'directives: ours (@defer, no @oneOf), in name order', test: /directives/,
    schema: { ...full, ourDirectives: false } },
  { name: 'descriptions of built-ins: ours', test: /description/, toggle: useOurDescriptions },
  { name: 'a null in __schema stays at its key (the root is never nulled by it)',
    test: /__schema/, toggle: useNullableSchemaField },
];
const schema = makeSchema(full);
for (const n of NORMALISATIONS) if (n.schema) n.schemaValue = makeSchema(n.schema);
collectDescriptions(ourIntrospection(), [schema, ...NORMALISATIONS.filter((n) => n.schemaValue)
  .map((n) => n.schemaValue)]);
useEditionFields(true);
useOurDescriptions(true);
useNullableSchemaField(true);
const normalisationCounts = new Map(NORMALISATIONS.map((n) => [n.name, 0]));
const normalisationFirst = new Map();  // name -> index of the first document it changed
const SIBLINGS = 'errors of fields the reference no longer runs once a null propagates';
const DATA_PRESENT = 'failed request: ours has "data": null, the reference no "data"';
const FIRST_VARIABLE = 'failed variables: ours reports the first, the reference each';
for (const n of [SIBLINGS, DATA_PRESENT, FIRST_VARIABLE]) normalisationCounts.set(n, 0);

function referenceRun(s, doc, req) {
  return graphql.execute({ schema: s, document: doc, variableValues: req.variables,
    operationName: req.operationName });
}

// ---- Comparison -----------------------------------------------------------------------

// The top-level members of a JSON object text, as raw texts.
function rawMembers(text) {
  const members = {};
  let i = 1;
  const skipString = () => {
    for (i++; text[i] !== '"'; i++) if (text[i] === '\\') i++;
    i++;
  };
  while (text[i] === '"') {
    const keyStart = i;
    skipString();
    const key = JSON.parse(text.slice(keyStart, i));
    i++;  // ':'
    const start = i;
    let depth = 0;
    for (;;) {
      const c = text[i];
      if (c === '"') {
        skipString();
        continue;
      }
      if (c === '{' || c === '[') depth++;
      if (c === '}' || c === ']') {
        if (depth === 0) break;
        depth--;
      }
      if (c === ',' && depth === 0) break;
      i++;
    }
    members[key] = text.slice(start, i);
    if (text[i] === ',') i++;
  }
  return members;
}

// For each prefix of a response path, whether the position it names is nullable: the
// fields are found by response key through the operation's selections and fragments.
function nullability(s, doc, operation, errorPath) {
  const fragments = new Map();
  for (const d of doc.definitions) {
    if (d.kind === graphql.Kind.FRAGMENT_DEFINITION) fragments.set(d.name.value, d);
  }
  const collect = (sets, key, out) => {
    for (const set of sets) {
      for (const sel of set.selections) {
        if (sel.kind === graphql.Kind.FIELD) {
          if ((sel.alias ?? sel.name).value === key) out.push(sel);
        } else if (sel.kind === graphql.Kind.INLINE_FRAGMENT) {
          collect([sel.selectionSet], key, out);
        } else {
          collect([fragments.get(sel.name.value).selectionSet], key, out);
        }
      }
    }
  };
  let parent = s.getRootType(operation.operation);
  let sets = [operation.selectionSet];
  let type = null;
  const nullable = [];
  for (const seg of errorPath) {
    if (typeof seg === 'number') {
      type = graphql.getNullableType(type).ofType;
    } else {
      const nodes = [];
      collect(sets, seg, nodes);
      const name = nodes[0].name.value;
      const def = name === '__schema' ? graphql.SchemaMetaFieldDef :
        name === '__type' ? graphql.TypeMetaFieldDef :
          name === '__typename' ? graphql.TypeNameMetaFieldDef : parent.getFields()[name];
      type = def.type;
      sets = nodes.map((n) => n.selectionSet).filter(Boolean);
    }
    nullable.push(!graphql.isNonNullType(type));
    parent = graphql.getNamedType(type);
  }
  return nullable;
}

// Our executor completes every sibling of a field whose null propagates to their parent
// (fields of an object, elements of a list, root fields run concurrently); the reference's
// synchronous execution stops at the first such error. So our errors under a position a
// previous error's null propagated to are left out: the reference never ran those fields.
function dropErrorsOfAbandonedSiblings(s, doc, req, errors) {
  const operation = graphql.getOperationAST(doc, req.operationName);
  const abandoned = [];  // paths (arrays) whose subtree the reference stopped running
  const under = (p, prefix) => prefix.length <= p.length && prefix.every((x, i) => x === p[i]);
  const kept = [];
  for (const e of errors) {
    const p = e.path ?? [];
    if (abandoned.some((prefix) => under(p, prefix))) continue;
    kept.push(e);
    const nullable = e.path ? nullability(s, doc, operation, p) : [];
    let target = [];
    for (let i = p.length - 1; i >= 0; i--) {
      if (nullable[i]) {
        target = p.slice(0, i + 1);
        break;
      }
    }
    abandoned.push(target);
  }
  return kept;
}

const errorKey = (e) => JSON.stringify([e.path ?? null, e.message, e.locations ?? null]);

function compare(req, doc, oursLine) {
  const ours = JSON.parse(oursLine);
  const oursRaw = rawMembers(oursLine);
  const reference = referenceRun(schema, doc, req);
  const referenceJson = JSON.parse(JSON.stringify(reference));
  const notes = [];
  let referenceData;
  if ('data' in referenceJson) {
    referenceData = JSON.stringify(referenceJson.data);
  } else {
    // A request that fails before execution (here: its variables): our responses always
    // carry "data".
    referenceData = 'null';
    notes.push(DATA_PRESENT);
    // Our variable coercion stops at the first variable that fails (one error); the
    // reference's goes on and reports every one.
    if (referenceJson.errors.length > 1) {
      referenceJson.errors = referenceJson.errors.slice(0, 1);
      notes.push(FIRST_VARIABLE);
    }
  }
  const problems = [];
  if (Object.keys(oursRaw).join() !== (ours.errors ? 'errors,data' : 'data')) {
    problems.push(`members ${Object.keys(oursRaw).join()}`);
  }
  if (oursRaw.data !== referenceData) problems.push('data differs');
  let oursErrors = ours.errors ?? [];
  const dropped = dropErrorsOfAbandonedSiblings(schema, doc, req, oursErrors);
  if (dropped.length !== oursErrors.length) notes.push(SIBLINGS);
  oursErrors = dropped;
  const a = oursErrors.map(errorKey).sort();
  const b = (referenceJson.errors ?? []).map(errorKey).sort();
  if (a.join('\n') !== b.join('\n')) problems.push('errors differ');
  return { problems, notes, reference: referenceJson, referenceData };
}

// Which normalisations change the reference's answer to `req`.
function countNormalisations(req, doc, notes) {
  const text = req.query + JSON.stringify(req.variables);
  const want = JSON.stringify(referenceRun(schema, doc, req));
  for (const n of NORMALISATIONS) {
    if (!n.test.test(text)) continue;
    let got;
    if (n.toggle) {
      n.toggle(false);
      try {
        got = JSON.stringify(referenceRun(schema, doc, req));
      } finally {
        n.toggle(true);
      }
    } else {
      got = JSON.stringify(referenceRun(n.schemaValue, doc, req));
    }
    if (got !== want) notes.push(n.name);
  }
}

// ---- The run --------------------------------------------------------------------------

async function main() {
  const started = Date.now();
  const featureCounts = new Map(FEATURES.map((f) => [f, 0]));
  let generated = 0;
  let invalid = 0;
  let compared = 0;
  const failures = [];
  let disagreements = 0;

  const child = spawn(opts.tool, ['run'], { stdio: ['pipe', 'pipe', 'inherit'] });
  const pending = [];
  const lines = readline.createInterface({ input: child.stdout, crlfDelay: Infinity });
  lines.on('line', (line) => {
    const item = pending.shift();
    if (!item) throw new Error('exec_tool answered more lines than it was sent');
    const result = compare(item.req, item.doc, line);
    countNormalisations(item.req, item.doc, result.notes);
    for (const n of new Set(result.notes)) {
      normalisationCounts.set(n, normalisationCounts.get(n) + 1);
      if (!normalisationFirst.has(n)) normalisationFirst.set(n, item.index);
    }
    compared++;
    if (result.problems.length > 0) disagreements++;
    if ((result.problems.length > 0 && failures.length < opts.show) || opts.only !== null) {
      failures.push({ ...item, line, ...result });
    }
  });
  const closed = new Promise((resolve) => child.on('close', resolve));

  const first = opts.only ?? 0;
  const last = opts.only !== null ? opts.only + 1 : Infinity;
  let kept = 0;
  for (let index = first; index < last && kept < (opts.only !== null ? 1 : opts.count); index++) {
    if (generated > 3 * opts.count + 100) throw new Error('the generator makes too few valid documents');
    generated++;
    const req = generateOne(opts.seed, index);
    const doc = graphql.parse(req.query);
    if (graphql.validate(schema, doc).length > 0) {
      invalid++;
      continue;
    }
    kept++;
    for (const f of req.features) featureCounts.set(f, featureCounts.get(f) + 1);
    pending.push({ index, req, doc });
    const line = JSON.stringify({ query: req.query, variables: req.variables,
      operationName: req.operationName ?? null }) + '\n';
    if (!child.stdin.write(line)) await new Promise((resolve) => child.stdin.once('drain', resolve));
  }
  child.stdin.end();
  const status = await closed;
  if (status !== 0) throw new Error(`exec_tool exited with ${status}`);
  if (pending.length > 0) throw new Error(`exec_tool left ${pending.length} requests unanswered`);

  const seconds = ((Date.now() - started) / 1000).toFixed(1);
  console.log(`corpus: ${compared} valid documents compared (seed ${opts.seed}; ` +
      `${generated} generated, ${invalid} refused by the reference's validate), ${seconds} s`);
  console.log('feature coverage (documents using each):');
  for (const [f, n] of featureCounts) console.log(`  ${String(n).padStart(8)}  ${f}`);
  console.log('normalisations (documents whose comparison each one changed):');
  for (const [n, c] of normalisationCounts) {
    const first = normalisationFirst.has(n) ? ` (first: #${normalisationFirst.get(n)})` : '';
    console.log(`  ${String(c).padStart(8)}  ${n}${first}`);
  }
  console.log(`disagreements: ${disagreements}`);
  for (const f of failures) {
    console.log(`\n${f.problems.length > 0 ? 'DISAGREE' : 'AGREE'} #${f.index} ` +
        `(seed ${opts.seed}; replay with --only ${f.index}): ${f.problems.join(', ')}`);
    console.log(f.req.query);
    console.log(`  variables: ${JSON.stringify(f.req.variables)}  operationName: ` +
        `${JSON.stringify(f.req.operationName ?? null)}`);
    console.log(`  ours:      ${f.line}`);
    console.log(`  reference: ${JSON.stringify(f.reference)}`);
  }
  process.exit(disagreements === 0 && compared > 0 ? 0 : 1);
}

main().catch((e) => {
  console.error(e.stack || String(e));
  process.exit(1);
});
