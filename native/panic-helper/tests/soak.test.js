// Soak: many connect/authenticate/disconnect cycles and many messages against one vigil leave its
// open descriptors as they were, its resident memory where it settled, and its threads within
// three.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const { TOKEN, RunningVigil } = require('./vigil-harness.js');
const { encodeFrame } = require('../../../lib/vigil-client.js');

const CYCLES = 10000;
const MESSAGES = 100000;
// Sanitizer runtimes keep freed memory in quarantine and grow shadow memory, so resident memory
// only says something about an uninstrumented build.
const checkMemory = !process.env.VIGIL_SANITIZER;

function openDescriptors(pid) {
  return fs.readdirSync(`/proc/${pid}/fd`).map((fd) => {
    try {
      return fs.readlinkSync(`/proc/${pid}/fd/${fd}`).replace(/\[\d+\]/, '[]');
    } catch {
      return 'gone';
    }
  }).sort();
}

// A closed connection's descriptor goes a moment after its last reply: wait for the quiet state
// rather than compare at once.
async function descriptorsSettle(pid, expected, timeoutMs = 20000) {
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline) {
    try {
      assert.deepEqual(openDescriptors(pid), expected);
      return;
    } catch {
      await new Promise((r) => setTimeout(r, 50));
    }
  }
  assert.deepEqual(openDescriptors(pid), expected);
}

// vigil runs its main loop and one worker; a third is the most it may ever have.
const MAX_THREADS = 3;
const threads = (pid) => fs.readdirSync(`/proc/${pid}/task`).length;

function residentKiB(pid) {
  const match = /VmRSS:\s+(\d+) kB/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'));
  return Number(match[1]);
}

async function cycle(vigil, pid) {
  const client = await vigil.connect();
  await client.hello(TOKEN, { pid });
  await client.close();
}

// An accepted hello on a new connection also shows that every earlier one has been closed.
async function probe(vigil) {
  const client = await vigil.connect();
  await client.hello(TOKEN, { timeoutMs: 20000 });
  return client;
}

test(`soak: ${CYCLES} connections and ${MESSAGES} messages leave descriptors and memory as they were`, { timeout: 300000 }, async () => {
  const vigil = new RunningVigil();
  try {
    await vigil.waitForLog('socket listening');
    const pid = vigil.child.pid;
    // Warm up, so that lazily allocated pools and buffers are in place before the first reading.
    const warmUp = 500;
    for (let n = 1; n < warmUp; n += 1) await cycle(vigil, n);
    let client = await probe(vigil);
    const descriptorsBefore = openDescriptors(pid);
    const memoryBefore = residentKiB(pid);
    assert.ok(threads(pid) <= MAX_THREADS, `${threads(pid)} threads`);
    await client.close();

    for (let n = warmUp + 1; n < CYCLES; n += 1) await cycle(vigil, n);

    client = await probe(vigil);
    const unknown = encodeFrame({ type: 'soak.unknown', n: 0 });
    const hello = encodeFrame({ type: 'app.hello', sessionToken: TOKEN, protocolVersion: 1, pid: 1 });
    const batch = Buffer.concat([...Array(99).fill(unknown), hello]);
    const expectedReplies = MESSAGES / 100;
    let replies = 0;
    const allReplied = new Promise((resolve) => client.on('helper.hello', () => {
      replies += 1;
      if (replies === expectedReplies) resolve();
    }));
    for (let sent = 0; sent < MESSAGES; sent += 100) {
      if (!client.socket.write(batch)) await new Promise((r) => client.socket.once('drain', r));
    }
    await allReplied;
    await client.close();

    // The log's flood bound lets one line of a kind through a second: after that pause, the next
    // connection's line shows that every cycle before it was served.
    await new Promise((r) => setTimeout(r, 1100));
    client = await probe(vigil);
    await vigil.waitForLog(`socket client connected generation=${CYCLES + 1}`);
    await descriptorsSettle(pid, descriptorsBefore);
    assert.ok(threads(pid) <= MAX_THREADS, `${threads(pid)} threads`);
    if (checkMemory) {
      const grownKiB = residentKiB(pid) - memoryBefore;
      // The reader may hold up to 1 MiB of queued work by design, and the allocator keeps
      // that high-water mark: 1 MiB more than the 2 MiB a leak-free run stayed under before.
      assert.ok(grownKiB < 3072, `resident memory grew by ${grownKiB} KiB`);
    }
  } finally {
    await vigil.stop();
  }
});
