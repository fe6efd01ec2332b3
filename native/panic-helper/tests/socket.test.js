// The socket server end to end: framing limits and partial reads, connection generations, the
// socket file, the endpoint length limit, the peer-uid check, the send path, and hostile local
// clients and endpoints.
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

test('connections: an authenticated client holds the slot; the next waits and is served after it', async () => {
  await withVigil({}, async (vigil) => {
    const first = await vigil.connectAs(1);
    await first.hello(TOKEN, { pid: 1 });
    const second = await vigil.connect();
    const secondHello = second.waitFor('helper.hello');
    second.send({ type: 'app.hello', sessionToken: TOKEN, protocolVersion: 1, pid: 2 });
    await vigil.settle(first);
    assert.ok(!vigil.messages().some((m) => m.includes('generation=2')), 'second client waits');
    await first.close();
    await vigil.waitForLog('socket client connected generation=2');
    await secondHello;
    assert.deepEqual(vigil.messages().filter((m) => /^(socket client|app\.hello accepted)/.test(m)), [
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

test('connections: a client that does not authenticate does not keep the application out', async () => {
  await withVigil({}, async (vigil) => {
    const stray = await vigil.connectAs(1);
    const app = await vigil.connectAs(2);
    await app.hello(TOKEN, { pid: 2 });
    assert.ok(!vigil.messages().includes('socket client not authenticated in time generation=1'),
      'the application got in while the stray held its connection');
    await vigil.waitForLog('socket client waits while generation=2 is connected generation=1');
    // Taken up again once the application has gone, with a deadline of its own.
    await app.close();
    await vigil.waitForLog('socket client not authenticated in time generation=1', { timeoutMs: 20000 });
    await stray.closed;
  });
});

test('connections: of two waiting clients the first good app.hello wins; the other is served after it', async () => {
  await withVigil({}, async (vigil) => {
    const a = await vigil.connectAs(1);
    const b = await vigil.connectAs(2);
    await b.hello(TOKEN, { pid: 2 });
    const aHello = a.waitFor('helper.hello', { timeoutMs: 20000 });
    a.send({ type: 'app.hello', sessionToken: TOKEN, protocolVersion: 1, pid: 1 });
    await vigil.settle(b);
    assert.ok(!vigil.messages().includes('app.hello accepted pid=1'), 'one slot: a waits');
    await b.close();
    await aHello;
    await vigil.waitForLog('app.hello accepted pid=1');
  });
});

/** Starts a vigil with a directory of its own on the given endpoint. */
function secondVigilOn(endpoint) {
  return new RunningVigil({ endpoint });
}

test('connections: a second vigil on a live endpoint leaves it alone and exits with status 1', async () => {
  await withVigil({}, async (first) => {
    const second = secondVigilOn(first.endpoint);
    try {
      assert.deepEqual(await Promise.race([second.child.exited, sleep(20000).then(() => 'still running')]),
        { code: 1, signal: null });
      assert.ok(second.messages().includes(`socket endpoint served by another helper, exiting endpoint=${first.endpoint}`),
        second.log());
      assert.ok(!second.messages().some((m) => m.startsWith('socket bound')));
      const client = await first.connectAs(1);
      await client.hello(TOKEN);
    } finally {
      await second.stop();
    }
  });
});

test('connections: two vigils started together on a stale endpoint: one serves it, the other exits 1', async () => {
  const dir = makeTempDir();
  const endpoint = path.join(dir, 'run', 'vigil.sock');
  fs.mkdirSync(path.dirname(endpoint), { recursive: true, mode: 0o700 });
  leaveStaleSocket(endpoint);
  const vigils = [secondVigilOn(endpoint), secondVigilOn(endpoint)];
  try {
    const ended = await Promise.race([
      ...vigils.map((v, index) => v.child.exited.then((status) => ({ index, status }))),
      sleep(20000).then(() => null),
    ]);
    assert.ok(ended, 'neither vigil gave way');
    assert.deepEqual(ended.status, { code: 1, signal: null });
    const serving = vigils[1 - ended.index];
    await serving.waitForLog('socket listening');
    const client = await serving.connectAs(1);
    await client.hello(TOKEN);
  } finally {
    for (const v of vigils) await v.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  }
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
  await withVigil({
    prepare: (v) => {
      fs.chownSync(v.dir, 65534, 65534);
      fs.chownSync(v.sessionFile, 65534, 65534);
    },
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
    const hello = encodeFrame({ type: 'app.hello', sessionToken: TOKEN, protocolVersion: 1, pid: process.pid });
    client.writeRaw(Buffer.concat(Array(hellos).fill(hello)));
    await vigil.settle(client);
    client.destroy();
    // The peer's reset reaches whichever comes first, the pending write (a broken pipe) or the
    // next read (a reset connection): a slow vigil (sanitizers, a loaded machine) may read first.
    await vigil.waitForLog(/^socket (write failed errno=32|read failed errno=104)$/);
    await vigil.waitForLog('socket client disconnected generation=1');
    const next = await vigil.connectAs(2);
    await next.hello(TOKEN);
  });
});

// Hostile local input: every flood is bounded by a count and a time.
const checkMemory = !process.env.VIGIL_SANITIZER;

function socketDescriptors(pid) {
  return fs.readdirSync(`/proc/${pid}/fd`).filter((fd) => {
    try {
      return fs.readlinkSync(`/proc/${pid}/fd/${fd}`).startsWith('socket:');
    } catch {
      return false;
    }
  }).length;
}

const residentKiB = (pid) => Number(/VmRSS:\s+(\d+) kB/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);

/**
 * Writes frames until `count` are written, `ms` have passed or vigil closes the connection,
 * waiting whenever vigil stops reading.
 */
async function flood(socket, frame, { count, ms }) {
  const batch = Buffer.concat(Array(100).fill(frame));
  const until = Date.now() + ms;
  const closed = new Promise((r) => socket.once('close', r));
  let sent = 0;
  while (sent < count && Date.now() < until && !socket.destroyed) {
    if (!socket.write(batch)) {
      await Promise.race([new Promise((r) => socket.once('drain', r)), closed, sleep(Math.max(0, until - Date.now()))]);
    }
    sent += 100;
  }
  return sent;
}

/** User plus system CPU time of a process, in seconds. */
function cpuSeconds(pid) {
  const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return (Number(fields[11]) + Number(fields[12])) / 100;
}

/** Starts a process that binds a socket at path and ends without removing it. */
function leaveStaleSocket(path_) {
  const script = `require('net').createServer().listen(${JSON.stringify(path_)}, () => process.exit(0))`;
  assert.equal(spawnSync(process.execPath, ['-e', script]).status, 0);
  assert.ok(fs.lstatSync(path_).isSocket());
}

const notSocketAtEndpoint = (name, make) => ({
  name: `${name} at the endpoint makes the bind fail and survives`,
  options: { prepare: (v) => { fs.mkdirSync(path.dirname(v.endpoint), { recursive: true, mode: 0o700 }); make(v.endpoint, v.dir); } },
  waitFor: 'socket bind failed endpoint is not a socket errno=17',
  async run(vigil) {
    assert.ok(!vigil.messages().some((m) => m.startsWith('socket bound')));
    assert.ok(fs.lstatSync(vigil.endpoint));
    assert.ok(!fs.lstatSync(vigil.endpoint).isSocket());
    await sleep(100);
    assert.equal(vigil.child.exitCode, null);
  },
});

const hostileCases = [
  {
    name: 'a connection that never authenticates is closed at the deadline',
    async run(vigil) {
      const idle = await vigil.connectAs(1);
      await vigil.waitForLog('socket client not authenticated in time generation=1', { timeoutMs: 20000 });
      await idle.closed;
      const app = await vigil.connectAs(2);
      await app.hello(TOKEN);
    },
  },
  {
    name: 'a client that does not read is dropped after a bounded backlog, on one descriptor',
    async run(vigil) {
      const pid = vigil.child.pid;
      // The shortcut service reaches the display after the socket listens: counted from then on.
      await vigil.waitForLog(/^hotkey handler install status=/);
      const client = await vigil.authenticated(1);
      const connected = socketDescriptors(pid);
      client.socket.pause();
      // Each answer echoes the 200 KB id: about 20 of them pass the backlog's bound.
      const id = 'i'.repeat(200000);
      for (let n = 0; n < 200 && !vigil.messages().some((m) => m.startsWith('socket client dropped')); n += 1) {
        client.configureHotkey(id, 'no key');
        if (n % 10 === 9) {
          await sleep(20);
          assert.ok(socketDescriptors(pid) <= connected, 'one descriptor for the connection');
        }
      }
      await vigil.waitForLog('socket client dropped unread backlog generation=1', { timeoutMs: 20000 });
      await vigil.waitForLog('socket client disconnected generation=1', { timeoutMs: 20000 });
      client.destroy();
      const next = await vigil.connectAs(2);
      await next.hello(TOKEN);
    },
  },
  {
    name: 'a flood of frames before authentication keeps memory bounded',
    async run(vigil) {
      const pid = vigil.child.pid;
      const before = residentKiB(pid);
      const client = await vigil.connectAs(1);
      const sent = await flood(client.socket, encodeFrame({ type: 'x.flood' }), { count: 1500000, ms: 3000 });
      assert.ok(sent > 0);
      const grown = residentKiB(pid) - before;
      if (checkMemory) assert.ok(grown < 16384, `resident memory grew by ${grown} KiB`);
      client.destroy();
      await vigil.waitForLog('socket client disconnected generation=1', { timeoutMs: 30000 });
      const next = await vigil.connectAs(2);
      await next.hello(TOKEN, { timeoutMs: 20000 });
    },
  },
  {
    name: 'a socket left by an earlier run is removed and bound again',
    options: { prepare: (v) => { fs.mkdirSync(path.dirname(v.endpoint), { recursive: true, mode: 0o700 }); leaveStaleSocket(v.endpoint); } },
    async run(vigil) {
      const client = await vigil.connectAs(1);
      await client.hello(TOKEN);
    },
  },
  notSocketAtEndpoint('a regular file', (endpoint) => fs.writeFileSync(endpoint, 'keep me')),
  notSocketAtEndpoint('a directory', (endpoint) => fs.mkdirSync(endpoint)),
  notSocketAtEndpoint('a symlink', (endpoint, dir) => fs.symlinkSync(path.join(dir, 'elsewhere'), endpoint)),
  {
    name: 'an empty endpoint fails like a bad path and binds nothing',
    options: { endpoint: '' },
    waitFor: 'socket bind failed errno=2',
    async run(vigil) {
      await sleep(100);
      assert.equal(vigil.child.exitCode, null);
      assert.ok(!vigil.messages().some((m) => m.startsWith('socket bound') || m === 'socket listening'));
      const abstract = fs.readFileSync('/proc/net/unix', 'utf8').split('\n').filter((l) => / @/.test(l) && l.includes(`${vigil.child.pid}`));
      assert.deepEqual(abstract, []);
    },
  },
  {
    name: 'an oversized accelerator is answered as invalid with its text shortened',
    async run(vigil) {
      const client = await vigil.authenticated(1);
      const accelerator = `Cmd+${'Alt+'.repeat(250000)}V`;
      const reply = client.waitFor('hotkey.status', { timeoutMs: 20000 });
      client.configureHotkey('big', accelerator);
      const { registration } = await reply;
      assert.equal(registration.status, 'invalid');
      assert.equal(registration.accelerator, accelerator.slice(0, 256));
      assert.equal(registration.label, `Cmd + ${'Option + '.repeat(63)}`);
    },
  },
  {
    name: 'an answer over the frame limit is not sent and the connection lives on',
    async run(vigil) {
      const client = await vigil.authenticated(1);
      const skeleton = JSON.stringify({ type: 'hotkey.configure', id: '', accelerator: 'x' });
      client.configureHotkey('i'.repeat(1048576 - Buffer.byteLength(skeleton)), 'x');
      await vigil.waitForLog(/^socket frame too long length=\d+$/);
      await vigil.settle(client);
      await client.hello(TOKEN);
    },
  },
];

test('hostile input: garbage before authentication is dropped after 16 frames; the log stays bounded, CPU low', { timeout: 120000 }, async (t) => {
  await withVigil({}, async (vigil) => {
    const pid = vigil.child.pid;
    const cpuBefore = cpuSeconds(pid);
    const start = Date.now();
    let connections = 0;
    // Clients without the token writing garbage as fast as vigil reads it, reconnecting whenever
    // they are dropped, for 3 seconds. At most 300 of them: the CPU that vigil spends then says
    // whether it spins, whatever the speed of the machine (each connection costs it well under a
    // millisecond; a fast client alone could otherwise keep it busy).
    while (Date.now() - start < 3000) {
      if (connections === 300) {
        await sleep(3000 - (Date.now() - start));
        break;
      }
      const socket = net.createConnection(vigil.endpoint);
      socket.on('error', () => {});
      const closed = new Promise((resolve) => socket.once('close', resolve));
      await flood(socket, encodeFrame('{"type":'), { count: Infinity, ms: 3000 - (Date.now() - start) });
      socket.destroy();
      await closed;
      connections += 1;
    }
    const wallSeconds = (Date.now() - start) / 1000;
    const cpu = cpuSeconds(pid) - cpuBefore;
    await vigil.waitForLog('socket client dropped after messages before authentication count=16 generation=1');
    const lines = vigil.messages();
    t.diagnostic(`${connections} connections, ${lines.length} log lines, ${cpu} s of CPU in ${wallSeconds} s`);
    assert.ok(connections > 1, 'vigil dropped the flooding connections');
    assert.ok(lines.length < 1000, `${lines.length} log lines from ${connections} connections`);
    assert.ok(lines.filter((m) => m === 'invalid json message').length <= 110);
    if (checkMemory) assert.ok(cpu < wallSeconds / 2, `${cpu} s of CPU in ${wallSeconds} s`);
    const app = await vigil.connect();
    await app.hello(TOKEN, { timeoutMs: 20000 });
  });
});

for (const c of hostileCases) {
  test(`hostile input: ${c.name}`, { timeout: 120000 }, async () => {
    const vigil = new RunningVigil(c.options);
    try {
      await vigil.waitForLog(c.waitFor ?? 'socket listening');
      await c.run(vigil);
    } finally {
      await vigil.stop();
    }
  });
}
