// Programmatic variants: cross products of small templates, so that every combination
// of value kind and input type, variable type and position, fragment type and parent
// type, and pair of overlapping selections is compared.
'use strict';

// Argument positions of the test schema: [name, field selection with %s for the value].
const ARG_POSITIONS = [
  ['Int', 'complicatedArgs { intArgField(intArg: %s) }'],
  ['IntNN', 'complicatedArgs { nonNullIntArgField(nonNullIntArg: %s) }'],
  ['String', 'complicatedArgs { stringArgField(stringArg: %s) }'],
  ['Boolean', 'complicatedArgs { booleanArgField(booleanArg: %s) }'],
  ['Float', 'complicatedArgs { floatArgField(floatArg: %s) }'],
  ['ID', 'complicatedArgs { idArgField(idArg: %s) }'],
  ['Enum', 'complicatedArgs { enumArgField(enumArg: %s) }'],
  ['StringList', 'complicatedArgs { stringListArgField(stringListArg: %s) }'],
  ['StringNNList', 'complicatedArgs { stringListNonNullArgField(stringListNonNullArg: %s) }'],
  ['IntListList', 'complicatedArgs { intListListArgField(intListList: %s) }'],
  ['Complex', 'complicatedArgs { complexArgField(complexArg: %s) }'],
  ['Custom', 'complicatedArgs { customArgField(customArg: %s) }'],
  ['DogCommand', 'dog { doesKnowCommand(dogCommand: %s) }'],
  ['Directive', 'dog { name @include(if: %s) }'],
];

const VALUES = [
  ['int', '1'], ['negint', '-7'], ['bigint', '2147483648'], ['minint', '-2147483648'],
  ['hugeint', '99999999999999999999'], ['float', '1.5'], ['exp', '1e3'], ['string', '"s"'],
  ['blockstring', '"""b"""'], ['true', 'true'], ['null', 'null'], ['enumSIT', 'SIT'],
  ['enumBROWN', 'BROWN'], ['enumbad', 'PURPLE'], ['listint', '[1, 2]'], ['liststr', '["a", "b"]'],
  ['listnull', '[null]'], ['listmixed', '["a", 1]'], ['emptylist', '[]'], ['listlist', '[[1], [2, 3]]'],
  ['objreq', '{requiredField: true}'], ['objempty', '{}'], ['objbad', '{requiredField: true, nope: 1}'],
  ['objwrong', '{requiredField: "yes", intField: 1.5}'], ['objnested', '{requiredField: true, nested: {requiredField: 1}}'],
  ['objdup', '{requiredField: true, intField: 1, intField: 2}'],
];

const VARIABLE_TYPES = [
  ['Int', 'Int'], ['IntNN', 'Int!'], ['IntDef', 'Int = 3'], ['String', 'String'],
  ['StringNN', 'String!'], ['Boolean', 'Boolean'], ['BooleanNN', 'Boolean!'],
  ['StringList', '[String]'], ['StringNNListNN', '[String!]!'], ['IntNNList', '[Int!]'],
  ['Complex', 'ComplexInput'], ['Fur', 'FurColor'], ['ID', 'ID'], ['Custom', 'Custom'],
  ['Dog', 'Dog'], ['Unknown', 'Nope'], ['IntNullDef', 'Int = null'],
];

const VARIABLE_POSITIONS = [
  ['Int', 'complicatedArgs { intArgField(intArg: $v) }'],
  ['IntNN', 'complicatedArgs { nonNullIntArgField(nonNullIntArg: $v) }'],
  ['IntNNDefault', 'complicatedArgs { nonNullFieldWithDefault(arg: $v) }'],
  ['String', 'complicatedArgs { stringArgField(stringArg: $v) }'],
  ['StringListItem', 'complicatedArgs { stringListArgField(stringListArg: [$v]) }'],
  ['StringList', 'complicatedArgs { stringListArgField(stringListArg: $v) }'],
  ['StringNNList', 'complicatedArgs { stringListNonNullArgField(stringListNonNullArg: $v) }'],
  ['ComplexField', 'complicatedArgs { complexArgField(complexArg: {requiredField: $v}) }'],
  ['Complex', 'complicatedArgs { complexArgField(complexArg: $v) }'],
  ['Skip', 'dog @skip(if: $v) { name }'],
  ['IdArg', 'human(id: $v) { name }'],
  ['Custom', 'complicatedArgs { customArgField(customArg: $v) }'],
];

// Fields returning each composite type, and the types a fragment may name.
const PARENTS = [
  ['Dog', 'dog'], ['Cat', 'cat'], ['Pet', 'pet'], ['Being', 'being'], ['CatOrDog', 'catOrDog'],
  ['DogOrHuman', 'dogOrHuman'], ['Human', 'human'], ['Alien', 'alien'],
  ['HumanOrAlien', 'humanOrAlien'],
];
const FRAGMENT_TYPES = ['Dog', 'Cat', 'Pet', 'Being', 'Canine', 'CatOrDog', 'DogOrHuman', 'Human',
  'Alien', 'HumanOrAlien', 'String', 'FurColor', 'ComplexInput', 'Nope'];

// Selections under `dog` that share response keys in interesting ways.
const SELECTIONS = [
  ['name', 'name'], ['nameAlias', 'name: nickname'], ['nameArg', 'name(surname: true)'],
  ['nameArgF', 'name(surname: false)'], ['nameVar', 'name(surname: $s)'],
  ['barkVolume', 'x: barkVolume'], ['barks', 'x: barks'], ['ownerName', 'owner { name }'],
  ['ownerIq', 'owner { name: iq }'], ['ownerAlias', 'owner: friends { name }'],
  ['onCatName', '... on Cat { name }'], ['onPetName', '... on Pet { name(surname: true) }'],
  ['fragF', '...F'], ['typename', 'name: __typename'],
];

function sub(template, value) { return template.replace('%s', value); }

function generate() {
  const out = [];
  for (const [pos, template] of ARG_POSITIONS) {
    for (const [vname, value] of VALUES) {
      out.push({ name: `value-${pos}-${vname}`, schema: 'test', query: `{ ${sub(template, value)} }` });
    }
  }
  for (const [vname, type] of VARIABLE_TYPES) {
    for (const [pos, template] of VARIABLE_POSITIONS) {
      out.push({ name: `variable-${vname}-${pos}`, schema: 'test',
        query: `query Q($v: ${type}) {\n  ${template}\n}` });
    }
  }
  for (const [parent, field] of PARENTS) {
    for (const type of FRAGMENT_TYPES) {
      out.push({ name: `spread-inline-${parent}-${type}`, schema: 'test',
        query: `{\n  ${field} {\n    ... on ${type} { __typename }\n  }\n}` });
      out.push({ name: `spread-named-${parent}-${type}`, schema: 'test',
        query: `{\n  ${field} { ...F }\n}\nfragment F on ${type} { __typename }` });
    }
  }
  for (let i = 0; i < SELECTIONS.length; i++) {
    for (let j = i; j < SELECTIONS.length; j++) {
      const [n1, s1] = SELECTIONS[i];
      const [n2, s2] = SELECTIONS[j];
      out.push({ name: `overlap-${n1}-${n2}`, schema: 'test',
        query: `query Q($s: Boolean) {\n  dog {\n    ${s1}\n    ${s2}\n  }\n}\n` +
            'fragment F on Dog { name: nickname x: barks }' });
    }
  }
  // Every root field of the service schema with every argument left out in turn, and
  // with each argument given a value of each kind.
  const realFields = [
    ['searchStaffByEmail', ['email'], '{ name }'],
    ['staffGetByStaffId', ['staff_id'], '{ staff_id }'],
    ['staffListBySearch', [], '{ email }'],
    ['queryCheckDistance', ['M_StaffID', 'M_CompanyID', 'CurrentLatitude', 'CurrentLongitude'], '{ status }'],
    ['queryCheckTimeAttendance', ['M_StaffID', 'M_CompanyID', 'token'], '{ jam_clock_in }'],
  ];
  const realMutations = [
    ['loginAttendance', ['email', 'id_google_sign_in'], '{ token }'],
    ['logoutAttendance', ['email', 'id_google_sign_in'], '{ status }'],
    ['mutationClockInAttendance', ['T_TransactionM_StaffID', 'T_TransactionM_CompanyID',
      'T_TransactionCurrentLatitude', 'T_TransactionCurrentLongitude', 'T_TransactionCurrentDistance',
      'T_TransactionSelfiePhoto', 'token', 'isSelfie'], '{ message }'],
    ['mutationClockOutAttendance', ['T_TransactionM_StaffID', 'T_TransactionM_CompanyID',
      'T_TransactionCurrentLatitude', 'T_TransactionCurrentLongitude', 'T_TransactionCurrentDistance',
      'T_TransactionSelfiePhoto', 'token', 'isSelfie'], '{ status message }'],
  ];
  for (const [op, fields] of [['query', realFields], ['mutation', realMutations]]) {
    for (const [field, args, selection] of fields) {
      const all = args.map((a) => `${a}: "x"`).join(', ');
      out.push({ name: `real-${field}-all`, schema: 'real',
        query: `${op} {\n  ${field}${all ? `(${all})` : ''} ${selection}\n}` });
      args.forEach((left, k) => {
        const some = args.filter((_, m) => m !== k).map((a) => `${a}: "x"`).join(', ');
        out.push({ name: `real-${field}-without-${left}`, schema: 'real',
          query: `${op} {\n  ${field}${some ? `(${some})` : ''} ${selection}\n}` });
      });
      for (const [vname, value] of [['int', '42'], ['float', '4.2'], ['bool', 'false'],
        ['null', 'null'], ['enum', 'ACTIVE'], ['list', '["x"]'], ['obj', '{a: "x"}']]) {
        const first = args[0] || 'page';
        const rest = args.slice(1).map((a) => `${a}: "x"`);
        const list = [`${first}: ${value}`, ...rest].join(', ');
        out.push({ name: `real-${field}-${vname}`, schema: 'real',
          query: `${op} {\n  ${field}(${list}) ${selection}\n}` });
      }
      out.push({ name: `real-${field}-noselection`, schema: 'real',
        query: `${op} { ${field}${all ? `(${all})` : ''} }` });
      out.push({ name: `real-${field}-unknownsub`, schema: 'real',
        query: `${op} { ${field}${all ? `(${all})` : ''} { nope } }` });
    }
  }
  return out;
}

module.exports = { generate };
