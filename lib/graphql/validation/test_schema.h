// A schema for validation tests: every kind of type (interfaces implementing
// interfaces, unions, enums, input objects, custom scalars, lists and non-nulls), all
// three root types and a few directives of its own. Shared by the rule tests and the
// differential test against the reference implementation.
#ifndef GRAPHQL_VALIDATION_TEST_SCHEMA_H_
#define GRAPHQL_VALIDATION_TEST_SCHEMA_H_

#include <string_view>

namespace graphql::validation::testing {

// Supplies the schema as SDL text, to be parsed by whoever uses it. The root types carry GraphQL's
// default names, so no `schema` block is needed. Types refer to each other by name, so a rename
// must be carried through every use. An interface's own interfaces have to be repeated by its
// implementers, which is why Dog lists Being and Pet next to Canine. ComplexInput can contain
// itself because `nested` is nullable, so a literal can end. Arguments cover both required forms,
// such as `req1: Int!`, and non-null ones that may be omitted, such as `arg: Int! = 0`.
inline constexpr std::string_view kTestSchemaSdl = R"(interface Being {
  name(surname: Boolean): String
}

interface Pet implements Being {
  name(surname: Boolean): String
}

interface Canine implements Pet & Being {
  name(surname: Boolean): String
  barkVolume: Int
}

enum DogCommand {
  SIT
  HEEL
  DOWN
}

enum FurColor {
  BROWN
  BLACK
  TAN
  SPOTTED
}

type Dog implements Being & Pet & Canine {
  name(surname: Boolean): String
  nickname: String
  barkVolume: Int
  barks: Boolean
  doesKnowCommand(dogCommand: DogCommand): Boolean
  isHouseTrained(atOtherHomes: Boolean = true): Boolean
  isAtLocation(x: Int, y: Int): Boolean
  owner: Human
  friends: [Pet]
}

type Cat implements Being & Pet {
  name(surname: Boolean): String
  nickname: String
  meows: Boolean
  meowVolume: Int
  furColor: FurColor
}

union CatOrDog = Cat | Dog

type Human implements Being {
  name(surname: Boolean): String
  pets: [Pet]
  relatives: [Human!]!
  iq: Int
}

type Alien implements Being {
  name(surname: Boolean): String
  numEyes: Int
}

union DogOrHuman = Dog | Human

union HumanOrAlien = Human | Alien

input ComplexInput {
  requiredField: Boolean!
  nonNullField: Boolean! = false
  intField: Int
  stringField: String
  booleanField: Boolean
  stringListField: [String]
  enumField: FurColor
  nested: ComplexInput
}

type ComplicatedArgs {
  intArgField(intArg: Int): String
  nonNullIntArgField(nonNullIntArg: Int!): String
  stringArgField(stringArg: String): String
  booleanArgField(booleanArg: Boolean): String
  enumArgField(enumArg: FurColor): String
  floatArgField(floatArg: Float): String
  idArgField(idArg: ID): String
  stringListArgField(stringListArg: [String]): String
  stringListNonNullArgField(stringListNonNullArg: [String!]): String
  intListListArgField(intListList: [[Int!]]): String
  complexArgField(complexArg: ComplexInput): String
  multipleReqs(req1: Int!, req2: Int!): String
  nonNullFieldWithDefault(arg: Int! = 0): String
  multipleOpts(opt1: Int = 0, opt2: Int = 0): String
  multipleOptAndReq(req1: Int!, req2: Int!, opt1: Int = 0, opt2: Int = 0): String
  customArgField(customArg: Custom): String
}

scalar Custom

type Query {
  human(id: ID): Human
  alien: Alien
  dog: Dog
  cat: Cat
  pet: Pet
  being: Being
  catOrDog: CatOrDog
  dogOrHuman: DogOrHuman
  humanOrAlien: HumanOrAlien
  complicatedArgs: ComplicatedArgs
  dogs(first: Int!): [Dog!]!
}

type Mutation {
  setName(name: String!): Dog
}

type Subscription {
  newDog: Dog
  newCat: Cat
}

directive @onField(tag: String) on FIELD
directive @repeatableOnField repeatable on FIELD
directive @onQuery on QUERY
directive @onVariable(required: Int!) on VARIABLE_DEFINITION
)";

}  // namespace graphql::validation::testing

#endif  // GRAPHQL_VALIDATION_TEST_SCHEMA_H_
