// What both client scripts check: a query, a mutation (compared with the same request
// over HTTP) and a validation error, run through a client's `run(payload)`.
'use strict';

const assert = require('node:assert/strict');

const MUTATION =
  'mutation Out($e: String!) { logoutAttendance(email: $e, id_google_sign_in: "g") { status message } }';

async function overHttp(port, payload) {
  const res = await fetch(`http://127.0.0.1:${port}/query`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(payload),
  });
  return res.json();
}

async function check(name, port, run) {
  const query = await run({ query: '{ __typename }' });
  assert.deepEqual(query, { data: { __typename: 'Query' } });

  const mutation = { query: MUTATION, operationName: 'Out', variables: { e: 'nobody@example.com' } };
  const got = await run(mutation);
  assert.ok(got && typeof got === 'object' && 'data' in got, JSON.stringify(got));
  assert.deepEqual(got, await overHttp(port, mutation));

  let failure;
  try {
    await run({ query: '{ nope }' });
  } catch (e) {
    failure = e;
  }
  // graphql-ws hands over the error array, subscriptions-transport-ws its first error.
  const errors = Array.isArray(failure) ? failure : failure && (failure.errors || [failure]);
  assert.ok(Array.isArray(errors) && errors.length > 0, `no errors: ${JSON.stringify(failure)}`);
  assert.equal(errors[0].extensions.code, 'GRAPHQL_VALIDATION_FAILED');
  console.log(`${name}: query, mutation and validation error as expected`);
}

function main(name, body) {
  const port = Number(process.argv[2]);
  const timer = setTimeout(() => {
    console.error(`${name}: timed out`);
    process.exit(2);
  }, 20000);
  body(port)
    .then(() => {
      clearTimeout(timer);
      process.exit(0);
    })
    .catch((e) => {
      console.error(`${name}: ${e && e.stack ? e.stack : JSON.stringify(e)}`);
      process.exit(1);
    });
}

module.exports = { check, main };
