// Seeded generator of requests over the introspection part of the service's schema
// (__schema, __type(name:), __typename): aliases, one response key selected more than once,
// inline fragments with and without a type condition, named fragments (also inside
// fragments), @skip/@include with literals and variables (true, false, explicit null,
// absent with a default), ofType chains, documents of several operations with one chosen
// by name, variables for __type's name and for includeDeprecated, explicit nulls and
// defaults, and names no type has.
//
// Only members of the October 2021 edition of the introspection types are selected (not
// __InputValue.isDeprecated/deprecationReason, __Type.isOneOf, nor the includeDeprecated
// argument of __Field.args, __Directive.args and __Type.inputFields).
//
// Most documents are valid; the caller keeps those the reference implementation's
// validate() accepts. Each request says which features it uses (see FEATURES).
'use strict';

// The features counted in a run's coverage table, in the order it prints them.
const FEATURES = [
  'alias', 'same key twice', 'inline fragment on a type', 'inline fragment without type',
  'named fragment', 'fragment inside a fragment', '@skip literal', '@include literal',
  'if: variable true', 'if: variable false', 'if: variable null', 'if: default used',
  '@skip and @include together', 'ofType chain of 3+', 'several operations',
  'operation chosen by name', 'mutation', '__schema', '__typename', 'description',
  '__type literal name', '__type unknown name', '__type variable', '__type variable default used',
  '__type variable null', 'includeDeprecated literal', 'includeDeprecated null',
  'includeDeprecated variable', 'request error (variables)',
];

// The introspection types as the October 2021 edition declares them: field -> type name
// ('' for a leaf), with `args` naming the field's arguments.
const LEAF = '';
const TYPES = {
  Query: {
    __schema: { type: '__Schema' },
    __type: { type: '__Type', args: ['name'] },
  },
  Mutation: {},
  __Schema: {
    description: { type: LEAF }, types: { type: '__Type' }, queryType: { type: '__Type' },
    mutationType: { type: '__Type' }, subscriptionType: { type: '__Type' },
    directives: { type: '__Directive' },
  },
  __Type: {
    kind: { type: LEAF }, name: { type: LEAF }, description: { type: LEAF },
    fields: { type: '__Field', args: ['includeDeprecated'] }, interfaces: { type: '__Type' },
    possibleTypes: { type: '__Type' },
    enumValues: { type: '__EnumValue', args: ['includeDeprecated'] },
    inputFields: { type: '__InputValue' }, ofType: { type: '__Type' },
    specifiedByURL: { type: LEAF },
  },
  __Field: {
    name: { type: LEAF }, description: { type: LEAF }, args: { type: '__InputValue' },
    type: { type: '__Type' }, isDeprecated: { type: LEAF }, deprecationReason: { type: LEAF },
  },
  __InputValue: {
    name: { type: LEAF }, description: { type: LEAF }, type: { type: '__Type' },
    defaultValue: { type: LEAF },
  },
  __EnumValue: {
    name: { type: LEAF }, description: { type: LEAF }, isDeprecated: { type: LEAF },
    deprecationReason: { type: LEAF },
  },
  __Directive: {
    name: { type: LEAF }, description: { type: LEAF }, locations: { type: LEAF },
    args: { type: '__InputValue' }, isRepeatable: { type: LEAF },
  },
};

// Names for __type(name:): the service's types, built-in scalars, introspection types,
// and names no type has.
const KNOWN_NAMES = [
  'Query', 'Mutation', 'Staff', 'TokenResponse', 'LogoutResponse', 'TransAbsensiResponse',
  'TransAbsensiCheckDistanceResponse', 'TransAbsensiCheckTimeAttendanceResponse', 'String',
  'Int', 'Float', 'Boolean', 'ID', '__Schema', '__Type', '__TypeKind', '__Field',
  '__InputValue', '__EnumValue', '__Directive', '__DirectiveLocation',
];
const UNKNOWN_NAMES = ['Nope', 'staff', 'QUERY', '', '__type', 'Subscription', 'String!'];

// xorshift32 over a seed mixed from the run's seed and the document's index, so that any
// one document can be made again alone.
function makeRandom(seed, index) {
  let s = (Math.imul(seed >>> 0, 0x9e3779b1) ^ Math.imul(index + 1, 0x85ebca6b)) >>> 0;
  s = (s ^ (s >>> 16)) >>> 0 || 1;
  const next = () => {
    s ^= s << 13; s >>>= 0;
    s ^= s >>> 17;
    s ^= s << 5; s >>>= 0;
    return s / 4294967296;
  };
  for (let i = 0; i < 4; i++) next();
  return next;
}

class Builder {
  constructor(random, opIndex) {
    this.r = random;
    this.opIndex = opIndex;
    this.variables = [];  // {name, decl, value (undefined: absent)}
    this.fragments = [];  // {name, on, text, defining}
    this.features = new Set();
    this.fields = 0;      // a bound on the size of the document
  }

  chance(p) { return this.r() < p; }
  pick(list) { return list[Math.floor(this.r() * list.length)]; }

  // A new variable with one of the declarations `decls` the position allows, and its
  // value: one of `values` for a non-null variable (rarely null or none at all: a request
  // error), else also null or none (then its default applies) as often as any other.
  variable(decls, values) {
    const decl = this.pick(decls);
    const name = `v${this.opIndex}_${this.variables.length}`;
    let value;
    if (decl.endsWith('!')) {
      value = this.chance(0.03) ? this.pick([null, undefined]) : this.pick(values);
    } else {
      value = this.chance(0.45) ? this.pick([null, undefined]) : this.pick(values);
    }
    const v = { name, decl, value };
    this.variables.push(v);
    return v;
  }

  // The `if` of @skip/@include: a literal, or a variable (reused or new).
  ifValue() {
    if (this.chance(0.4)) return this.r() < 0.5 ? 'true' : 'false';
    const usable = this.variables.filter((v) => v.decl.startsWith('Boolean!') ||
        v.decl.startsWith('Boolean ='));
    let v;
    if (usable.length > 0 && this.chance(0.3)) {
      v = this.pick(usable);
    } else {
      v = this.variable(['Boolean!', 'Boolean = true', 'Boolean = false'], [true, false]);
    }
    this.noteVariableUse(v);
    return `$${v.name}`;
  }

  noteVariableUse(v) {
    if (v.value === null && !v.decl.endsWith('!')) this.features.add('if: variable null');
    else if (v.value === true) this.features.add('if: variable true');
    else if (v.value === false) this.features.add('if: variable false');
    else if (v.value === undefined && v.decl.includes('=')) this.features.add('if: default used');
    if (v.decl.endsWith('!') && (v.value === null || v.value === undefined)) {
      this.features.add('request error (variables)');
    }
  }

  directives() {
    if (!this.chance(0.12)) return '';
    const kinds = this.chance(0.15) ? ['include', 'skip'] : [this.pick(['skip', 'include'])];
    if (kinds.length === 2) this.features.add('@skip and @include together');
    let out = '';
    for (const k of kinds) {
      const value = this.ifValue();
      if (!value.startsWith('$')) this.features.add(`@${k} literal`);
      out += ` @${k}(if: ${value})`;
    }
    return out;
  }

  argument(name) {
    if (name === 'name') {
      if (this.chance(0.65)) {
        const unknown = this.chance(0.12);
        const n = unknown ? this.pick(UNKNOWN_NAMES) : this.pick(KNOWN_NAMES);
        this.features.add(unknown ? '__type unknown name' : '__type literal name');
        return `(name: ${JSON.stringify(n)})`;
      }
      const nameValues = [...KNOWN_NAMES, ...KNOWN_NAMES, ...UNKNOWN_NAMES.slice(0, 3)];
      const reuse = this.variables.filter((v) => v.decl.startsWith('String'));
      let v;
      if (reuse.length > 0 && this.chance(0.3)) {
        v = this.pick(reuse);
      } else {
        const def = JSON.stringify(this.pick(KNOWN_NAMES));
        v = this.variable(['String!', `String = ${def}`], nameValues);
      }
      this.features.add('__type variable');
      if (v.value === undefined && v.decl.includes('=')) {
        this.features.add('__type variable default used');
      }
      if (v.value === null && !v.decl.endsWith('!')) this.features.add('__type variable null');
      if (v.decl.endsWith('!') && (v.value === null || v.value === undefined)) {
        this.features.add('request error (variables)');
      }
      return `(name: $${v.name})`;
    }
    // includeDeprecated: Boolean = false
    const roll = this.r();
    if (roll < 0.4) return '';
    if (roll < 0.75) {
      const lit = this.pick(['true', 'false', 'null']);
      this.features.add(lit === 'null' ? 'includeDeprecated null' : 'includeDeprecated literal');
      return `(includeDeprecated: ${lit})`;
    }
    const reuse = this.variables.filter((v) => v.decl.startsWith('Boolean'));
    const v = reuse.length > 0 && this.chance(0.4) ? this.pick(reuse) :
      this.variable(['Boolean', 'Boolean = true', 'Boolean = false', 'Boolean!'], [true, false]);
    this.features.add('includeDeprecated variable');
    if (v.value === null) this.features.add('includeDeprecated null');
    if (v.decl.endsWith('!') && (v.value === null || v.value === undefined)) {
      this.features.add('request error (variables)');
    }
    return `(includeDeprecated: $${v.name})`;
  }

  // One field of `type`: [text, head] where `head` (alias, name and arguments) selects the
  // same response key again.
  field(type, depth) {
    const fields = TYPES[type];
    let names = Object.keys(fields);
    if (depth >= 5 || this.fields > 40) names = names.filter((n) => fields[n].type === LEAF);
    if (type === '__Type' && this.chance(0.3) && depth < 8 && this.fields <= 40) {
      names = ['ofType'];  // chains of wrapped types
    }
    if (names.length === 0) return null;
    const name = this.pick(names);
    this.fields++;
    const def = fields[name];
    if (name === '__schema') this.features.add('__schema');
    if (name === 'description') this.features.add('description');
    let head = name;
    if (this.chance(0.2)) {
      head = `${name}${Math.floor(this.r() * 3)}: ${name}`;
      this.features.add('alias');
    }
    for (const a of def.args ?? []) head += this.argument(a);
    return { head, type: def.type };
  }

  // The selections of a selection set on `type`, as text.
  selections(type, depth, chain = 0) {
    const out = [];
    const heads = [];
    const n = 1 + Math.floor(this.r() * 3);
    for (let i = 0; i < n; i++) {
      const roll = this.r();
      if (roll < 0.1 || (type === 'Mutation' && roll < 0.5)) {
        out.push(`${this.chance(0.2) ? 'tn: ' : ''}__typename${this.directives()}`);
        this.features.add('__typename');
      } else if (roll < 0.18 && depth < 7) {
        const typed = this.chance(0.5);
        this.features.add(typed ? 'inline fragment on a type' : 'inline fragment without type');
        out.push(`...${typed ? ` on ${type}` : ''}${this.directives()} ` +
            `{ ${this.selections(type, depth + 1, chain)} }`);
      } else if (roll < 0.26 && depth < 7) {
        out.push(`...${this.fragment(type, depth)}${this.directives()}`);
      } else if (roll < 0.34 && heads.length > 0) {
        // The same response key again, with a selection of its own (merged).
        const h = this.pick(heads);
        this.features.add('same key twice');
        out.push(h.type === LEAF ? `${h.head}${this.directives()}` :
          `${h.head}${this.directives()} { ${this.selections(h.type, depth + 1, h.chain)} }`);
      } else if (type === 'Mutation') {
        out.push('__typename');
        this.features.add('__typename');
      } else {
        const f = this.field(type, depth);
        if (f === null) {
          out.push('__typename');
          continue;
        }
        const nextChain = f.head.endsWith('ofType') ? chain + 1 : 0;
        if (nextChain >= 3) this.features.add('ofType chain of 3+');
        heads.push({ head: f.head, type: f.type, chain: nextChain });
        out.push(f.type === LEAF ? `${f.head}${this.directives()}` :
          `${f.head}${this.directives()} { ${this.selections(f.type, depth + 1, nextChain)} }`);
      }
    }
    return out.join(' ');
  }

  // The name of a fragment on `type`: one defined before (and not being defined now), or
  // a new one.
  fragment(type, depth) {
    const done = this.fragments.filter((f) => f.on === type && !f.defining);
    this.features.add('named fragment');
    if (this.fragments.some((f) => f.defining)) this.features.add('fragment inside a fragment');
    if (done.length > 0 && this.chance(0.4)) return this.pick(done).name;
    const f = { name: `F${this.opIndex}_${this.fragments.length}`, on: type, defining: true };
    this.fragments.push(f);
    f.text = `fragment ${f.name} on ${type} { ${this.selections(type, depth + 1)} }`;
    f.defining = false;
    return f.name;
  }

  operation(kind, name) {
    const body = this.selections(kind === 'mutation' ? 'Mutation' : 'Query', 0);
    const vars = this.variables.map((v) => `$${v.name}: ${v.decl}`).join(', ');
    let text = kind;
    if (name) text += ` ${name}`;
    if (vars) text += `(${vars})`;
    if (text === 'query' && this.chance(0.5)) text = '';
    return `${text}${text ? ' ' : ''}{ ${body} }`;
  }
}

// The `index`th request of the run with `seed`:
//   {query, variables, operationName, features: [...]}
function generateOne(seed, index) {
  const random = makeRandom(seed, index);
  const pick = (list) => list[Math.floor(random() * list.length)];
  const opCount = random() < 0.75 ? 1 : 2 + Math.floor(random() * 2);
  const ops = [];
  for (let i = 0; i < opCount; i++) {
    const kind = random() < 0.15 ? 'mutation' : 'query';
    const b = new Builder(random, i);
    const name = opCount > 1 || random() < 0.4 ? `${kind === 'query' ? 'Q' : 'M'}${i}` : '';
    const text = b.operation(kind, name);
    if (kind === 'mutation') b.features.add('mutation');
    ops.push({ b, name, text });
  }
  const chosen = pick(ops);
  const features = new Set(chosen.b.features);
  if (opCount > 1) features.add('several operations');
  let operationName;
  if (chosen.name && (opCount > 1 || random() < 0.5)) {
    operationName = chosen.name;
    features.add('operation chosen by name');
  }
  const parts = [];
  for (const op of ops) {
    parts.push(op.text);
    for (const f of op.b.fragments) parts.push(f.text);
  }
  const variables = {};
  for (const v of chosen.b.variables) if (v.value !== undefined) variables[v.name] = v.value;
  const request = { query: parts.join('\n'), variables, features: [...features] };
  if (operationName !== undefined) request.operationName = operationName;
  return request;
}

module.exports = { FEATURES, generateOne };
