// The subscriptions-transport-ws package's client (subprotocol graphql-ws) against the
// server at ws://127.0.0.1:PORT/query.  Usage: node client_subscriptions_transport_ws.js PORT
'use strict';

const { SubscriptionClient } = require('subscriptions-transport-ws');
const WebSocket = require('ws');
const { check, main } = require('./client_common');

main('subscriptions-transport-ws client', async (port) => {
  const client = new SubscriptionClient(
    `ws://127.0.0.1:${port}/query`,
    { reconnect: false, lazy: false },
    WebSocket,
  );
  const connected = new Promise((resolve, reject) => {
    client.onConnected(resolve);
    client.onError(reject);
  });
  await connected;
  if (client.client.protocol !== 'graphql-ws') throw new Error(`protocol ${client.client.protocol}`);
  const run = (payload) =>
    new Promise((resolve, reject) => {
      const results = [];
      client.request(payload).subscribe({
        next: (r) => results.push(r),
        error: reject,
        complete: () =>
          results.length === 1 ? resolve(results[0]) : reject(new Error(`${results.length} results`)),
      });
    });
  try {
    await check('subscriptions-transport-ws client', port, run);
  } finally {
    client.close();
  }
});
