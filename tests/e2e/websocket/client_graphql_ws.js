// The graphql-ws package's client (subprotocol graphql-transport-ws) against the server
// at ws://127.0.0.1:PORT/query.  Usage: node client_graphql_ws.js PORT
'use strict';

const { createClient } = require('graphql-ws');
const WebSocket = require('ws');
const { check, main } = require('./client_common');

main('graphql-ws client', async (port) => {
  let protocol;
  const client = createClient({
    url: `ws://127.0.0.1:${port}/query`,
    webSocketImpl: WebSocket,
    retryAttempts: 0,
    on: { connected: (socket) => (protocol = socket.protocol) },
  });
  const run = (payload) =>
    new Promise((resolve, reject) => {
      const results = [];
      client.subscribe(payload, {
        next: (r) => results.push(r),
        error: reject,
        complete: () =>
          results.length === 1 ? resolve(results[0]) : reject(new Error(`${results.length} results`)),
      });
    });
  try {
    await check('graphql-ws client', port, run);
    if (protocol !== 'graphql-transport-ws') throw new Error(`protocol ${protocol}`);
  } finally {
    await client.dispose();
  }
});
