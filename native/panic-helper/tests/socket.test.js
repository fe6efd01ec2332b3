// The socket server end to end: framing limits and partial reads, connection generations, the
// socket file, the endpoint length limit, the peer-uid check, and the send path.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const path = require('node:path');
const { encodeFrame } = require('../../../lib/vigil-client.js');
const { TOKEN, RunningVigil, makeTempDir, sleep, withVigil } = require('./vigil-harness.js');

function header(length) {
  const bytes = Buffer.alloc(4);
  bytes.writeUInt32BE(length, 0);
  return bytes;
}

const unknownTypeFrame = (size) => {
  const skeleton = JSON.stringify({ type: 'x.unknown', pad: '' });
  return Buffer.from(JSON.stringify({ type: 'x.unknown', pad: 'p'.repeat(size - skeleton.length) }));
};

test('framing: payloads of 1 MiB are handled, longer or empty ones end the connection', async (t) => {
  const cases = [
    { name: 'exactly 1048576 bytes', bytes: Buffer.concat([header(1048576), unknownTypeFrame(1048576)]), ends: false },
    { name: '1048577 bytes', bytes: header(1048577), ends: true, line: 'invalid frame length=1048577' },
    { name: 'length 0', bytes: header(0), ends: true, line: 'invalid frame length=0' },
    { name: 'length 2^32-1 is unsigned', bytes: header(0xffffffff), ends: true, line: 'invalid frame length=4294967295' },
    { name: 'invalid UTF-8', bytes: encodeFrame(Buffer.from([0x7b, 0xff, 0x7d])), ends: true },
  ];
  await withVigil({}, async (vigil) => {
    let generation = 0;
    for (const c of cases) {
      await t.test(c.name, async () => {
        generation += 1;
        const client = await vigil.connectAs(generation);
        client.writeRaw(c.bytes);
        if (c.ends) {
          await client.closed;
          await vigil.waitForLog(`socket client disconnected generation=${generation}`);
          if (c.line) assert.ok(vigil.messages().includes(c.line));
        } else {
          await vigil.settle(client);
          assert.equal(vigil.messages().filter((m) => m.startsWith('socket client disconnected')).length, generation - 1);
          client.destroy();
          await vigil.waitForLog(`socket client disconnected generation=${generation}`);
        }
      });
    }
    assert.ok(!vigil.messages().includes('invalid json message'), 'invalid UTF-8 never reaches the JSON parser');
  });
});

test('framing: a header and payload arriving one byte at a time are assembled', async () => {
  await withVigil({}, async (vigil) => {
    const client = await vigil.connectAs(1);
    const reply = client.waitFor('helper.hello');
    const frame = encodeFrame({ type: 'app.hello', sessionToken: TOKEN, protocolVersion: 1, pid: 4242 });
    for (const byte of frame) {
      client.writeRaw(Buffer.from([byte]));
      await sleep(1);
    }
    await reply;
    await vigil.waitForLog('app.hello accepted pid=4242');
  });
});

test('framing: closing in the middle of a frame ends the connection quietly', async () => {
  await withVigil({}, async (vigil) => {
    const client = await vigil.connectAs(1);
    client.writeRaw(Buffer.concat([header(100), Buffer.from('{"type":')]));
    await sleep(50);
    await client.close();
    await vigil.waitForLog('socket client disconnected generation=1');
    assert.ok(!vigil.messages().some((m) => m.startsWith('socket read failed errno=')));
  });
});

test('connections: one at a time, numbered by generation from 1', async () => {
  await withVigil({}, async (vigil) => {
    const first = await vigil.connectAs(1);
    const second = await vigil.connect();
    const secondHello = second.waitFor('helper.hello');
    second.send({ type: 'app.hello', sessionToken: TOKEN, protocolVersion: 1, pid: 2 });
    await first.hello(TOKEN, { pid: 1 });
    assert.ok(!vigil.messages().some((m) => m.includes('generation=2')), 'second client waits');
    await first.close();
    await vigil.waitForLog('socket client connected generation=2');
    await secondHello;
    assert.deepEqual(vigil.messages().filter((m) => m.startsWith('socket client') || m.startsWith('app.hello')), [
      'socket client connected generation=1',
      'socket client loop start generation=1',
      'app.hello accepted pid=1',
      'socket client disconnected generation=1',
      'socket client connected generation=2',
      'socket client loop start generation=2',
      'app.hello accepted pid=2',
    ]);
  });
});

test('connections: a socket file left by an earlier run does not stop binding', async () => {
  await withVigil({
    prepare: (v) => {
      fs.mkdirSync(path.dirname(v.endpoint), { recursive: true, mode: 0o700 });
      fs.writeFileSync(v.endpoint, 'stale');
    },
  }, async (vigil) => {
    const client = await vigil.connectAs(1);
    await client.hello(TOKEN);
  });
});

test('connections: an endpoint too long for the address logs and vigil keeps running', async () => {
  const dir = makeTempDir();
  const endpoint = path.join(dir, 'e'.repeat(108 - dir.length - 1));
  assert.equal(Buffer.byteLength(endpoint) + 1, 109);
  const vigil = new RunningVigil({ dir, endpoint });
  try {
    await vigil.waitForLog('socket bind failed path too long');
    await sleep(100);
    assert.equal(vigil.child.exitCode, null);
    assert.ok(!fs.existsSync(endpoint));
  } finally {
    await vigil.stop();
  }
});

test('connections: the longest endpoint that fits (107 bytes) binds', async () => {
  const dir = makeTempDir();
  const endpoint = path.join(dir, 'e'.repeat(107 - dir.length - 1));
  await withVigil({ dir, endpoint }, async (vigil) => {
    assert.ok(vigil.messages().includes(`socket bound endpoint=${endpoint}`));
  });
});

const canSwitchUser = process.getuid && process.getuid() === 0
  && spawnSync('setpriv', ['--reuid=65534', '--regid=65534', '--clear-groups', 'true']).status === 0;

test('connections: a client of another uid is rejected at once', { skip: !canSwitchUser && 'needs root and setpriv' }, async () => {
  const dir = makeTempDir();
  fs.chmodSync(dir, 0o755);
  fs.chownSync(dir, 65534, 65534);
  await withVigil({
    dir,
    prepare: (v) => fs.chownSync(v.sessionFile, 65534, 65534),
    spawnOptions: { uid: 65534, gid: 65534 },
  }, async (vigil) => {
    const socket = net.createConnection(vigil.endpoint);
    const closed = new Promise((resolve) => socket.on('close', resolve));
    socket.on('error', () => {});
    socket.write(encodeFrame({ type: 'app.hello', sessionToken: TOKEN, protocolVersion: 1, pid: 1 }));
    await closed;
    await vigil.waitForLog(`socket client rejected uid=${process.getuid()}`);
    assert.ok(!vigil.messages().some((m) => m.startsWith('socket client connected') || m.startsWith('app.hello')));
  });
});

test('send path: replies to a peer that has gone log a broken pipe and vigil lives on', async () => {
  await withVigil({}, async (vigil) => {
    const client = await vigil.connectAs(1);
    client.socket.pause();
    // Replies nobody reads fill the socket buffer, so later writes are still pending on the send
    // queue when the peer goes away.
    const hellos = 3000;
    const hello = encodeFrame({ type: 'app.hello', sessionToken: TOKEN, protocolVersion: 1, pid: 7 });
    client.writeRaw(Buffer.concat(Array(hellos).fill(hello)));
    await vigil.waitForLog('app.hello accepted pid=7', { count: hellos, timeoutMs: 20000 });
    client.destroy();
    await vigil.waitForLog('socket write failed errno=32');
    await vigil.waitForLog('socket client disconnected generation=1');
    const next = await vigil.connectAs(2);
    await next.hello(TOKEN);
  });
});
