// Compares our validator (through validate_tool) with the reference implementation on
// the corpus of cases.graphql plus generated variants: per document, valid/invalid and
// the set of error locations must agree, except for the documented deliberate
// differences listed in EXCLUDED.
'use strict';
const fs = require('fs');
const path = require('path');
const { execFileSync } = require('child_process');
const graphql = require('./node_modules/graphql');
const { generate } = require('./generate');

const [tool, workDir] = process.argv.slice(2);

// Deliberate differences: name -> reason.
const EXCLUDED = {
  'limit-nesting-300': 'our parser refuses documents nested deeper than 256 levels',
  'unknown-directive-arg-values': 'the reference implementation checks the values of an ' +
      'unknown directive\'s arguments against the enclosing field\'s arguments of the same ' +
      'name; we report only the unknown directive',
  'exec-schema-extension': 'directives inside type-system definitions of a request are not ' +
      'checked: ExecutableDefinitions refuses such a document anyway',
};

function readCases() {
  const text = fs.readFileSync(path.join(__dirname, 'cases.graphql'), 'utf8');
  const cases = [];
  let current = null;
  for (const line of text.split('\n')) {
    const m = /^# case: (\S+)(?: (real|test))?\s*$/.exec(line);
    if (m) {
      if (current) cases.push(current);
      current = { name: m[1], schema: m[2] || 'test', lines: [] };
    } else if (current) {
      current.lines.push(line);
    }
  }
  if (current) cases.push(current);
  return cases.map((c) => ({ name: c.name, schema: c.schema, query: c.lines.join('\n').trim() }));
}

// The SDL as the reference implementation needs it: our prelude's @defer declared, and
// object extensions without a base type turned into the definition (our loader
// accepts them; the reference one insists on a base).
function referenceSchema(sdl) {
  const doc = graphql.parse(sdl + '\ndirective @defer(if: Boolean = true, label: String) ' +
      'on FRAGMENT_SPREAD | INLINE_FRAGMENT\n');
  const defined = new Set(doc.definitions.filter((d) => d.kind === 'ObjectTypeDefinition')
      .map((d) => d.name.value));
  const definitions = doc.definitions.map((d) => {
    if (d.kind === 'ObjectTypeExtension' && !defined.has(d.name.value)) {
      defined.add(d.name.value);
      return { ...d, kind: 'ObjectTypeDefinition' };
    }
    return d;
  });
  return graphql.buildASTSchema({ ...doc, definitions });
}

// Our extra rule: an operation needs its root type.
function KnownOperationTypesRule(context) {
  return {
    OperationDefinition(node) {
      if (!context.getSchema().getRootType(node.operation)) {
        context.reportError(new graphql.GraphQLError(
            `Schema does not support operation type "${node.operation}"`, { nodes: node }));
      }
    },
  };
}

function reference(schema, query) {
  let doc;
  try {
    doc = graphql.parse(query);
  } catch (e) {
    return { valid: false, phase: 'parse', messages: [e.message],
      locations: (e.locations || []).map((l) => [l.line, l.column]) };
  }
  const errors = graphql.validate(schema, doc,
      [...graphql.specifiedRules, KnownOperationTypesRule]);
  const locations = [];
  for (const e of errors) for (const l of e.locations || []) locations.push([l.line, l.column]);
  return { valid: errors.length === 0, phase: 'validate', locations,
    messages: errors.map((e) => e.message) };
}

function locationSet(locations) {
  return [...new Set(locations.map(([l, c]) => `${l}:${c}`))].sort().join(' ');
}

function main() {
  const cases = [...readCases(), ...generate()];
  const names = new Set();
  for (const c of cases) {
    if (names.has(c.name)) throw new Error(`duplicate case name ${c.name}`);
    names.add(c.name);
  }
  const corpusPath = path.join(workDir, 'corpus.txt');
  const chunks = cases.map((c) => {
    const body = Buffer.from(c.query, 'utf8');
    return Buffer.concat([Buffer.from(`@@@ ${c.schema} ${c.name} ${body.length}\n`), body]);
  });
  fs.writeFileSync(corpusPath, Buffer.concat(chunks));

  const schemas = {};
  for (const which of ['test', 'real']) {
    const sdl = execFileSync(tool, ['--sdl', which], { encoding: 'utf8' });
    schemas[which] = referenceSchema(sdl);
  }
  const ours = execFileSync(tool, [corpusPath], { encoding: 'utf8', maxBuffer: 1 << 28 })
      .trim().split('\n').map((line) => JSON.parse(line));
  if (ours.length !== cases.length) throw new Error('tool output does not match the corpus');

  let agree = 0; let valid = 0; let excluded = 0;
  const failures = [];
  cases.forEach((c, i) => {
    const mine = ours[i];
    const theirs = reference(schemas[c.schema], c.query);
    const same = mine.valid === theirs.valid &&
        locationSet(mine.locations) === locationSet(theirs.locations);
    if (EXCLUDED[c.name]) {
      excluded++;
      if (same) failures.push({ c, mine, theirs, note: 'excluded case agrees: drop the exclusion' });
      return;
    }
    if (theirs.valid) valid++;
    if (same) agree++;
    else failures.push({ c, mine, theirs });
  });
  const compared = cases.length - excluded;
  console.log(`corpus: ${cases.length} documents (${valid} valid per the reference), ` +
      `${excluded} excluded as deliberate differences`);
  console.log(`agreement: ${agree}/${compared}`);
  for (const f of failures) {
    console.log(`\nDISAGREE ${f.c.name} [${f.c.schema}]${f.note ? ' (' + f.note + ')' : ''}`);
    console.log(f.c.query);
    console.log(`  ours:      ${f.mine.valid ? 'valid' : 'invalid'} ${locationSet(f.mine.locations)}`);
    for (const m of f.mine.messages) console.log(`             ${m}`);
    console.log(`  reference: ${f.theirs.valid ? 'valid' : 'invalid'} ${locationSet(f.theirs.locations)}`);
    for (const m of f.theirs.messages) console.log(`             ${m}`);
  }
  fs.writeFileSync(path.join(workDir, 'differential-report.json'),
      JSON.stringify({ size: cases.length, compared, agree, excluded }, null, 2));
  process.exit(failures.length === 0 ? 0 : 1);
}

main();
