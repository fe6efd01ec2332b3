'use strict';
// sysaudio-relay end to end on a real PulseAudio: records from the first byte, the tone that
// is played is in them, permission modes, no server, no sink, a server killed mid-run, a reader
// that closes its end.
const test = require('node:test');
const assert = require('node:assert');
const { spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { RelayRecordReader } = require('../../../lib/relay-reader');
const {
  waitUntil, withTimeout, temporaryDirectory, startPrivateServer, noServerEnvironment, playTone, blocksWithTone,
} = require('../../common/pulse/tests/pulse-test-helpers');

const relayPath = process.env.SYSAUDIO_RELAY ||
  path.join(process.env.PROJECT_BUILD_DIR || 'build/dev', 'native/sysaudio-relay/sysaudio-relay');

// A running relay: parsed records, standard error text, and its end.
function startRelay(args = [], env = process.env) {
  const child = spawn(relayPath, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
  const reader = new RelayRecordReader();
  const run = { child, records: [], stderr: '', parseError: null, stdoutBytes: 0 };
  child.stdout.on('data', (chunk) => {
    run.stdoutBytes += chunk.length;
    try {
      run.records.push(...reader.push(chunk));
    } catch (error) {
      run.parseError = error;
    }
  });
  child.stderr.on('data', (chunk) => { run.stderr += chunk; });
  run.exited = new Promise((resolve) => child.on('close', (code, signal) => resolve({ code, signal })));
  return run;
}

function floatsOf(records) {
  const bytes = Buffer.concat(records.map((r) => r.data));
  return new Float32Array(bytes.buffer, bytes.byteOffset, bytes.length / 4);
}

test('captures system audio as records only, with the played tone in them', async () => {
  const run = startRelay(['--some-unknown-flag']);
  try {
    await waitUntil(() => run.stderr === 'STARTED\n' && run.records.length > 0, 'STARTED and a first record');
    await playTone();
    await waitUntil(() => run.records.length > 150, 'a second and a half of records');
  } finally {
    run.child.kill('SIGTERM');
  }
  await withTimeout(run.exited, 'relay exit');

  assert.strictEqual(run.parseError, null);
  assert.strictEqual(run.stderr, 'STARTED\n');
  for (const record of run.records) {
    assert.deepStrictEqual([record.sampleRate, record.channels, record.formatTag], [48000, 1, 2]);
    assert.ok(record.data.length > 0 && record.data.length % 4 === 0);
  }
  const times = run.records.map((r) => r.timestampNs);
  for (let i = 1; i < times.length; i++) assert.ok(times[i] >= times[i - 1], `timestamp ${i} goes back`);
  assert.ok(times[0] > 0n && times.at(-1) > times[0]);

  const toneBlocks = blocksWithTone(floatsOf(run.records), 1000, 48000);
  assert.ok(toneBlocks >= 5, `1 kHz found in ${toneBlocks} blocks of 100 ms`);
});

test('permission modes answer granted on standard output', () => {
  for (const args of [['--check-permission'], ['--request-permission'],
    ['--request-permission', '--check-permission'], ['x', '--check-permission', 'y']]) {
    const out = spawnSync(relayPath, args, { encoding: 'utf8', timeout: 20000 });
    assert.deepStrictEqual([out.status, out.stdout, out.stderr], [0, 'granted\n', ''], args.join(' '));
  }
});

test('without a server: one FAILED line with the server error, exit 1, nothing on standard output', async () => {
  const dir = temporaryDirectory();
  try {
    const env = { ...process.env, ...noServerEnvironment(dir) };
    const run = startRelay([], env);
    assert.deepStrictEqual(await withTimeout(run.exited, 'relay exit'), { code: 1, signal: null });
    assert.strictEqual(run.stderr, 'FAILED: Connection refused\n');
    assert.strictEqual(run.stdoutBytes, 0);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('a server without a default sink fails as having no display', async () => {
  const server = startPrivateServer();
  try {
    server.pactl('unload-module', 'module-null-sink');
    const run = startRelay([], server.env);
    assert.deepStrictEqual(await withTimeout(run.exited, 'relay exit'), { code: 1, signal: null });
    assert.strictEqual(run.stderr, 'FAILED: No displays found\n');
    assert.strictEqual(run.stdoutBytes, 0);
  } finally {
    server.remove();
  }
});

test('the server killed mid-run gives one ERROR line and exit 1', async () => {
  const server = startPrivateServer();
  try {
    const run = startRelay([], server.env);
    await waitUntil(() => run.records.length > 0, 'a first record');
    server.stop();
    assert.deepStrictEqual(await withTimeout(run.exited, 'relay exit'), { code: 1, signal: null });
    assert.strictEqual(run.stderr, 'STARTED\nERROR: Connection terminated\n');
    assert.strictEqual(run.parseError, null);
  } finally {
    server.remove();
  }
});

test('a reader that closes its end ends the relay', async () => {
  const run = startRelay();
  await waitUntil(() => run.records.length > 0, 'a first record');
  run.child.stdout.destroy();
  const end = await withTimeout(run.exited, 'relay exit after the reader closed');
  assert.strictEqual(end.signal, 'SIGPIPE');
});
