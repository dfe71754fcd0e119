// The reference side of the introspection comparison.
//   node compare.mjs query                      prints the standard introspection query
//   node compare.mjs compare SDL_FILE OURS_FILE compares our response with the reference's
//
// The expected result is computed by the reference from the same SDL. Left out of the
// comparison, each reported when it applies:
//   - descriptions of built-in types, fields, arguments, enum values and directives
//     (free text that each implementation words its own way);
//   - the order of types and of directives (we sort both by name);
//   - @defer, which our prelude declares and the reference's does not;
//   - the members the reference's introspection types have beyond the October 2021
//     edition that ours follow (isDeprecated/deprecationReason on __InputValue, the
//     includeDeprecated argument of __Field.args, __Directive.args and
//     __Type.inputFields) and their field order (so those are compared by name);
//   - built-in scalars the reference leaves out because nothing refers to them (Float).
import { readFileSync } from 'node:fs';
import { buildSchema, getIntrospectionQuery, graphqlSync } from 'graphql';

const options = { descriptions: true, specifiedByUrl: true, directiveIsRepeatable: true };
const [mode, sdlFile, oursFile] = process.argv.slice(2);

if (mode === 'query') {
  process.stdout.write(getIntrospectionQuery(options));
  process.exit(0);
}
if (mode !== 'compare' || !sdlFile || !oursFile) {
  console.error('usage: node compare.mjs query | compare SDL_FILE OURS_FILE');
  process.exit(2);
}

const notes = new Set();
const note = (text) => notes.add(text);

// Our loader creates a root type from its first `extend type`; the reference insists on a
// base type, so it gets the first extension of each root as the definition.
let sdl = readFileSync(sdlFile, 'utf8');
for (const root of ['Query', 'Mutation']) {
  sdl = sdl.replace(new RegExp(`extend type ${root}\\b`), `type ${root}`);
}
const reference = graphqlSync({ schema: buildSchema(sdl), source: getIntrospectionQuery(options) });
if (reference.errors) {
  console.error('reference failed:', JSON.stringify(reference.errors));
  process.exit(1);
}
const ours = JSON.parse(readFileSync(oursFile, 'utf8'));
if (ours.errors) {
  console.error('ours failed:', JSON.stringify(ours.errors));
  process.exit(1);
}

const builtinScalars = new Set(['Int', 'Float', 'String', 'Boolean', 'ID']);
const isBuiltin = (name) => name.startsWith('__') || builtinScalars.has(name);
const byName = (a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0);

function stripDescriptions(type) {
  delete type.description;
  for (const f of type.fields ?? []) {
    delete f.description;
    for (const a of f.args ?? []) delete a.description;
  }
  for (const v of type.enumValues ?? []) delete v.description;
  for (const v of type.inputFields ?? []) delete v.description;
}

function normalize(result, side) {
  const schema = structuredClone(result.data.__schema);
  for (const t of schema.types) if (isBuiltin(t.name)) stripDescriptions(t);
  for (const d of schema.directives) {
    delete d.description;
    for (const a of d.args) delete a.description;
  }
  note('descriptions of built-ins left out');
  schema.types.sort(byName);
  schema.directives.sort(byName);
  note('types and directives compared in name order');
  if (side === 'ours') {
    if (schema.directives.some((d) => d.name === 'defer')) note('@defer left out (ours only)');
    schema.directives = schema.directives.filter((d) => d.name !== 'defer');
  }
  return schema;
}

function trimReferenceIntrospectionTypes(schema) {
  const find = (name) => schema.types.find((t) => t.name === name);
  const dropArg = (typeName, fieldName) => {
    const f = find(typeName)?.fields.find((x) => x.name === fieldName);
    if (f && f.args.some((a) => a.name === 'includeDeprecated')) {
      f.args = f.args.filter((a) => a.name !== 'includeDeprecated');
      note(`reference's ${typeName}.${fieldName}(includeDeprecated:) left out`);
    }
  };
  dropArg('__Field', 'args');
  dropArg('__Directive', 'args');
  dropArg('__Type', 'inputFields');
  const iv = find('__InputValue');
  if (iv) {
    const before = iv.fields.length;
    iv.fields = iv.fields.filter((f) => f.name !== 'isDeprecated' && f.name !== 'deprecationReason');
    if (iv.fields.length !== before) note("reference's __InputValue.isDeprecated/deprecationReason left out");
  }
}

// The introspection types' own fields are compared in name order: the reference orders
// some of them differently (__Type.specifiedByURL, __Directive.isRepeatable).
function sortIntrospectionFields(schema) {
  for (const t of schema.types) {
    if (t.name.startsWith('__') && t.fields) t.fields.sort(byName);
  }
}

const want = normalize(reference, 'reference');
trimReferenceIntrospectionTypes(want);
const got = normalize(ours, 'ours');
sortIntrospectionFields(want);
sortIntrospectionFields(got);
note('fields of the introspection types compared in name order');
const referenced = new Set(want.types.map((t) => t.name));
for (const t of got.types) {
  if (builtinScalars.has(t.name) && !referenced.has(t.name)) note(`${t.name}: unreferenced built-in scalar, only ours lists it`);
}
got.types = got.types.filter((t) => !(builtinScalars.has(t.name) && !referenced.has(t.name)));

const diffs = [];
const named = (xs) => xs.length > 0 && xs.every((x) => x && typeof x === 'object' && 'name' in x && !('kind' in x && !('fields' in x)));
function compare(a, b, path) {
  if (diffs.length > 50) return;
  if (Array.isArray(a) || Array.isArray(b)) {
    if (!Array.isArray(a) || !Array.isArray(b)) return diffs.push(`${path}: ${JSON.stringify(b)} (reference) vs ${JSON.stringify(a)} (ours)`);
    if (named(a) && named(b)) {
      // Named entries (fields, arguments, types, ...) by name, then their order.
      const an = a.map((x) => x.name), bn = b.map((x) => x.name);
      for (const n of bn) if (!an.includes(n)) diffs.push(`${path}: "${n}" only in the reference`);
      for (const n of an) if (!bn.includes(n)) diffs.push(`${path}: "${n}" only in ours`);
      const common = bn.filter((n) => an.includes(n));
      if (common.join() !== an.filter((n) => bn.includes(n)).join()) diffs.push(`${path}: order ${bn.join()} (reference) vs ${an.join()} (ours)`);
      for (const n of common) compare(a.find((x) => x.name === n), b.find((x) => x.name === n), `${path}[${n}]`);
      return;
    }
    if (a.length !== b.length) return diffs.push(`${path}: ${JSON.stringify(b)} (reference) vs ${JSON.stringify(a)} (ours)`);
    for (let i = 0; i < a.length; i++) compare(a[i], b[i], `${path}[${i}]`);
    return;
  }
  if (a && b && typeof a === 'object' && typeof b === 'object') {
    const ka = Object.keys(a), kb = Object.keys(b);
    if (ka.join() !== kb.join()) diffs.push(`${path}: members ${kb.join()} (reference) vs ${ka.join()} (ours)`);
    for (const k of kb) if (k in a) compare(a[k], b[k], `${path}.${k}`);
    return;
  }
  if (a !== b) diffs.push(`${path}: ${JSON.stringify(b)} (reference) vs ${JSON.stringify(a)} (ours)`);
}
compare(got, want, '__schema');

for (const n of notes) console.log(`excluded: ${n}`);
if (diffs.length > 0) {
  console.log(`${diffs.length} difference(s):`);
  for (const d of diffs) console.log(`  ${d}`);
  process.exit(1);
}
console.log(`introspection matches the reference (${got.types.length} types, ${got.directives.length} directives compared)`);
