// The relay session over a stand-in relay: float32 records give a level and a timeline, and
// bytes that are no record stop the relay instead of being read on.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { RelaySession } = require('../src/relay-session');

// Writes mono float32 records of constant 0.5 with the given timestamps and then the tail bytes,
// all in one write, so that the bad bytes arrive in the chunk of the good records.
function fakeRelay(dir, timestampsNs, tail) {
  const file = path.join(dir, 'fake-relay');
  fs.writeFileSync(file, `#!${process.execPath}
    const out = [];
    for (const ts of ${JSON.stringify(timestampsNs.map(String))}) {
      const data = Buffer.alloc(480 * 4);
      for (let i = 0; i < data.length; i += 4) data.writeFloatLE(0.5, i);
      const head = Buffer.alloc(36);
      head.writeUInt32LE(32 + data.length, 0); head.write('SAUD', 4); head[8] = 1; head.writeUInt16LE(32, 10);
      head.writeUInt32LE(48000, 12); head[16] = 1; head[17] = 2; head.writeBigUInt64LE(BigInt(ts), 20);
      head.writeUInt32LE(data.length, 32);
      out.push(head, data);
    }
    process.stderr.write('STARTED\\n');
    process.stdout.write(Buffer.concat([...out, Buffer.from(${JSON.stringify(tail)})]));
    setTimeout(() => {}, 30000);
  `, { mode: 0o755 });
  return file;
}

async function until(condition, what) {
  const deadline = Date.now() + 20000;
  while (!condition()) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

test('relay session: level and timestamps of float32 records; a bad stream stops the relay', async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'relay-session-'));
  try {
    const notes = [];
    let started = false;
    const session = new RelaySession({
      relayPath: fakeRelay(dir, [1_000_000_000, 1_010_000_000, 1_020_000_000], 'no record here, only text'),
      onNote: (note) => notes.push(note),
      onStarted: () => { started = true; },
    });
    session.start();
    let exit = null;
    session.child.on('exit', (code, signal) => { exit = signal; });
    await until(() => exit !== null, 'the relay to be stopped');
    assert.equal(exit, 'SIGTERM');
    assert.ok(started);
    assert.equal(session.records, 3);
    assert.deepEqual(session.format, { sampleRate: 48000, channels: 1, formatTag: 2 });
    assert.ok(Math.abs(session.takeLevel() - 20 * Math.log10(0.5)) < 1e-9);
    assert.equal(session.takeLevel(), -Infinity, 'the level is of the records since the last read');
    assert.deepEqual(session.timeline(), { seconds: 0.02, backwards: 0 });
    assert.ok(notes.some((note) => /^relay output unreadable, stopping sysaudio-relay: Relay record/.test(note)), notes.join('\n'));
    assert.ok(!notes.some((note) => /ended/.test(note)), 'a stop it asked for is not reported as an end');
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
