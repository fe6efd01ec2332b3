// The reference client's own framing: partial reads, and a peer that breaks the framing.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const fs = require('node:fs');
const { VigilClient, FrameDecoder, encodeFrame } = require('./vigil-client.js');

test('frames split at every byte are reassembled', () => {
  const bytes = Buffer.concat([encodeFrame({ type: 'a' }), encodeFrame({ type: 'b' })]);
  const decoder = new FrameDecoder();
  const payloads = [];
  for (const byte of bytes) payloads.push(...decoder.push(Buffer.from([byte])));
  assert.deepStrictEqual(payloads.map((p) => JSON.parse(p).type), ['a', 'b']);
});

for (const [name, bytes] of [
  ['non-JSON payload', encodeFrame('not json')],
  ['oversized length', Buffer.from([0xff, 0xff, 0xff, 0xff])],
]) {
  test(`a peer sending a ${name} gives socketError and closes, without throwing`, async () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vigil-client-'));
    const endpoint = path.join(dir, 'sock');
    const server = net.createServer((peer) => peer.end(bytes)).listen(endpoint);
    await new Promise((resolve) => server.once('listening', resolve));
    try {
      const client = await VigilClient.connect(endpoint);
      const [error] = await Promise.all([
        new Promise((resolve) => client.once('socketError', resolve)),
        client.closed,
      ]);
      assert.match(error.message, /unreadable frame/);
    } finally {
      server.close();
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });
}
