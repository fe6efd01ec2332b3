// The reference client against scripted peers: framing, closed connections, connecting, the
// session file, peer frames named like the client's own events, and its argument checks.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const fs = require('node:fs');
const {
  VigilClient, FrameDecoder, encodeFrame, writeSessionFile, startVigil, MAX_FRAME_LENGTH,
} = require('./vigil-client.js');

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const canChown = process.getuid && process.getuid() === 0;
const fields = { token: 't', endpoint: '/e.sock', appPath: '/a', userDataPath: '/u' };

/** A peer at `dir/sock` that runs `onPeer` for each connection; gives its endpoint and server. */
async function scriptedPeer(dir, onPeer) {
  const endpoint = path.join(dir, 'sock');
  const server = net.createServer(onPeer).listen(endpoint);
  await new Promise((resolve) => server.once('listening', resolve));
  return { endpoint, server };
}

test('frames split at every byte are reassembled', () => {
  const bytes = Buffer.concat([encodeFrame({ type: 'a' }), encodeFrame({ type: 'b' })]);
  const decoder = new FrameDecoder();
  const payloads = [];
  for (const byte of bytes) payloads.push(...decoder.push(Buffer.from([byte])));
  assert.deepStrictEqual(payloads.map((p) => JSON.parse(p).type), ['a', 'b']);
});

const cases = [
  ...[
    ['non-JSON payload', encodeFrame('not json')],
    ['oversized length', Buffer.from([0xff, 0xff, 0xff, 0xff])],
  ].map(([name, bytes]) => ({
    name: `a peer sending a ${name} gives socketError and closes, without throwing`,
    async run(dir) {
      const { endpoint, server } = await scriptedPeer(dir, (peer) => peer.end(bytes));
      try {
        const client = await VigilClient.connect(endpoint);
        const [error] = await Promise.all([new Promise((resolve) => client.once('socketError', resolve)), client.closed]);
        assert.match(error.message, /unreadable frame/);
      } finally {
        server.close();
      }
    },
  })),
  ...[
    ['waitFor', (client) => client.waitFor('panic.shutdown', { timeoutMs: 60000 })],
    ['hello', (client) => client.hello('t', { timeoutMs: 60000 })],
  ].map(([name, wait]) => ({
    name: `${name} rejects as soon as the connection closes, and at once when it is closed already`,
    async run(dir) {
      const { endpoint, server } = await scriptedPeer(dir, (peer) => setTimeout(() => peer.destroy(), 50));
      try {
        const client = await VigilClient.connect(endpoint);
        await assert.rejects(wait(client), /connection closed before/);
        await assert.rejects(wait(client), /connection closed before/);
      } finally {
        server.close();
      }
    },
  })),
  {
    name: 'connect retries until something listens, and gives up at its deadline',
    async run(dir) {
      await assert.rejects(VigilClient.connect(path.join(dir, 'nobody'), { timeoutMs: 100 }), /ENOENT|ECONNREFUSED/);
      const connecting = VigilClient.connect(path.join(dir, 'sock'), { timeoutMs: 30000 });
      await sleep(200);
      const { server } = await scriptedPeer(dir, () => {});
      try {
        const client = await connecting;
        await client.destroy();
      } finally {
        server.close();
      }
    },
  },
  {
    name: "peer frames typed like the client's own events are only messages",
    async run(dir) {
      const frames = [{ type: 'error', message: 'x' }, { type: 'close' }, { type: 'newListener' }, { type: 'panic.shutdown', id: 'p' }];
      const { endpoint, server } = await scriptedPeer(dir, (peer) => peer.end(Buffer.concat(frames.map(encodeFrame))));
      try {
        const client = await VigilClient.connect(endpoint);
        const messages = [];
        client.on('message', (m) => messages.push(m.type));
        const shutdown = client.waitFor('panic.shutdown');
        assert.equal((await shutdown).id, 'p');
        await client.closed;
        assert.deepStrictEqual(messages, frames.map((f) => f.type));
      } finally {
        server.close();
      }
    },
  },
  {
    name: 'sending a payload over 1 MiB throws at the caller; exactly 1 MiB is sent',
    async run(dir) {
      let received = 0;
      const { endpoint, server } = await scriptedPeer(dir, (peer) => peer.on('data', (d) => { received += d.length; }));
      try {
        const client = await VigilClient.connect(endpoint);
        assert.throws(() => client.send(Buffer.alloc(MAX_FRAME_LENGTH + 1)), RangeError);
        client.send(Buffer.alloc(MAX_FRAME_LENGTH));
        await client.close();
        while (received < MAX_FRAME_LENGTH + 4) await sleep(10);
        assert.equal(received, MAX_FRAME_LENGTH + 4);
      } finally {
        server.close();
      }
    },
  },
  ...[
    ['belongs to another user', (dir, endpoint) => fs.chownSync(endpoint, 65534, 65534), /belongs to uid 65534/, canChown],
    ['is in a directory that others can write', (dir) => fs.chmodSync(dir, 0o777), /other users can change/, true],
  ].map(([name, make, refusal, possible]) => ({
    name: `connect sends nothing, and gives up at once, when the socket ${name}`,
    skip: !possible && 'needs root to give the socket away',
    async run(dir) {
      let connections = 0;
      const { endpoint, server } = await scriptedPeer(dir, () => { connections += 1; });
      try {
        make(dir, endpoint);
        await assert.rejects(VigilClient.connect(endpoint, { timeoutMs: 60000 }), refusal);
        assert.equal(connections, 0);
      } finally {
        server.close();
      }
    },
  })),
  {
    name: 'connect accepts its own socket in a shared directory with the sticky bit, as /tmp',
    async run(dir) {
      const { endpoint, server } = await scriptedPeer(dir, () => {});
      try {
        fs.chmodSync(dir, 0o1777);
        const client = await VigilClient.connect(endpoint);
        await client.destroy();
      } finally {
        server.close();
      }
    },
  },
  {
    name: 'the session file is 0600 in a 0700 directory even when both existed wider',
    async run(dir) {
      const sessionDir = path.join(dir, 'session');
      const file = path.join(sessionDir, 'session.json');
      fs.mkdirSync(sessionDir, { mode: 0o755 });
      fs.chmodSync(sessionDir, 0o755);
      fs.writeFileSync(file, 'old', { mode: 0o644 });
      fs.chmodSync(file, 0o644);
      writeSessionFile(file, fields);
      assert.equal(fs.statSync(sessionDir).mode & 0o777, 0o700);
      assert.equal(fs.statSync(file).mode & 0o777, 0o600);
      assert.deepStrictEqual(JSON.parse(fs.readFileSync(file, 'utf8')), { protocolVersion: 1, ...fields });
      assert.deepStrictEqual(fs.readdirSync(sessionDir), ['session.json'], 'no temporary file is left');
    },
  },
  {
    name: 'appId goes into the session file as given; anything but a non-empty string is refused',
    async run(dir) {
      const file = path.join(dir, 'session', 'session.json');
      writeSessionFile(file, { ...fields, appId: 'org.example.Host' });
      assert.equal(JSON.parse(fs.readFileSync(file, 'utf8')).appId, 'org.example.Host');
      for (const appId of ['', 42, null]) {
        assert.throws(() => writeSessionFile(file, { ...fields, appId }), TypeError);
      }
      assert.equal(JSON.parse(fs.readFileSync(file, 'utf8')).appId, 'org.example.Host');
    },
  },
  ...[
    ['a symlink at the file', (dir) => {
      fs.writeFileSync(path.join(dir, 'target'), 'target');
      fs.symlinkSync(path.join(dir, 'target'), path.join(dir, 'session.json'));
      return path.join(dir, 'session.json');
    }],
    ['a symlinked directory', (dir) => {
      fs.mkdirSync(path.join(dir, 'real'));
      fs.symlinkSync(path.join(dir, 'real'), path.join(dir, 'link'));
      return path.join(dir, 'link', 'session.json');
    }],
    ['a shared (sticky) directory', (dir) => {
      fs.mkdirSync(path.join(dir, 'shared'));
      fs.chmodSync(path.join(dir, 'shared'), 0o1777);
      return path.join(dir, 'shared', 'session.json');
    }],
  ].map(([name, make]) => ({
    name: `writeSessionFile refuses ${name} and changes nothing`,
    async run(dir) {
      const file = make(dir);
      const before = fs.readdirSync(dir, { recursive: true }).sort();
      assert.throws(() => writeSessionFile(file, fields));
      assert.deepStrictEqual(fs.readdirSync(dir, { recursive: true }).sort(), before);
      if (fs.existsSync(path.join(dir, 'target'))) assert.equal(fs.readFileSync(path.join(dir, 'target'), 'utf8'), 'target');
    },
  })),
  {
    name: 'startVigil with stdio it cannot collect throws before it spawns anything',
    async run(dir) {
      const marker = path.join(dir, 'spawned');
      const program = path.join(dir, 'fake-vigil');
      fs.writeFileSync(program, `#!/bin/sh\ntouch '${marker}'\n`, { mode: 0o755 });
      for (const stdio of ['inherit', ['ignore', 'inherit', 'pipe'], ['ignore', 'pipe', 'ignore']]) {
        assert.throws(() => startVigil(program, '/none', { stdio }), TypeError);
      }
      const child = startVigil(program, '/none', { stdio: 'pipe' });
      assert.deepStrictEqual(await child.exited, { code: 0, signal: null });
      fs.rmSync(marker);
      assert.throws(() => startVigil(program, '/none', { stdio: 'inherit' }), TypeError);
      await sleep(200);
      assert.ok(!fs.existsSync(marker));
    },
  },
];

for (const c of cases) {
  test(c.name, { timeout: 30000, skip: c.skip }, async () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vigil-client-'));
    try {
      await c.run(dir);
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });
}
