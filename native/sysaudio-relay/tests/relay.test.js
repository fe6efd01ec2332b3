'use strict';
// sysaudio-relay end to end on a real PulseAudio: records from the first byte, the tone that
// is played is in them, permission modes, no server, no sink, a server killed mid-run, a reader
// that closes its end.
const test = require('node:test');
const assert = require('node:assert');
const { spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { RelayRecordReader } = require('../../../lib/relay-reader');

const relayPath = process.env.SYSAUDIO_RELAY ||
  path.join(process.env.PROJECT_BUILD_DIR || 'build/dev', 'native/sysaudio-relay/sysaudio-relay');
const pulseServerScript = path.join(__dirname, '../../../scripts/pulse-server.sh');
const LONG = 20000;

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

async function waitUntil(condition, what, timeoutMs = LONG) {
  const deadline = Date.now() + timeoutMs;
  while (!condition()) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
}

function withTimeout(promise, what) {
  let timer;
  return Promise.race([
    promise.finally(() => clearTimeout(timer)),
    new Promise((_, reject) => { timer = setTimeout(() => reject(new Error(`timed out: ${what}`)), LONG); }),
  ]);
}

function temporaryDirectory() {
  return fs.mkdtempSync(path.join(os.tmpdir(), 'relay-test-'));
}

// A PulseAudio of the test's own; env points clients at it.
function startPrivateServer() {
  const dir = temporaryDirectory();
  const out = spawnSync(pulseServerScript, ['start', dir], { encoding: 'utf8' });
  assert.strictEqual(out.status, 0, out.stderr);
  const env = { ...process.env };
  for (const [, name, value] of out.stdout.matchAll(/([A-Z_]+)='([^']*)'/g)) env[name] = value;
  return {
    env,
    pactl: (...args) => assert.strictEqual(spawnSync('pactl', args, { env }).status, 0, `pactl ${args}`),
    stop: () => spawnSync(pulseServerScript, ['stop', dir]),
    remove: () => { spawnSync(pulseServerScript, ['stop', dir]); fs.rmSync(dir, { recursive: true, force: true }); },
  };
}

// One second of a 1 kHz sine at half scale into the default sink.
function playTone() {
  const samples = new Float32Array(48000);
  for (let i = 0; i < samples.length; i++) samples[i] = 0.5 * Math.sin((2 * Math.PI * 1000 * i) / 48000);
  const player = spawn('pacat', ['--playback', '--raw', '--format=float32le', '--rate=48000', '--channels=1'],
    { stdio: ['pipe', 'ignore', 'inherit'] });
  player.stdin.end(Buffer.from(samples.buffer));
  return new Promise((resolve) => player.on('close', resolve));
}

// Power of one frequency in a block of samples (Goertzel).
function powerAt(samples, frequency, sampleRate) {
  const coefficient = 2 * Math.cos((2 * Math.PI * frequency) / sampleRate);
  let previous = 0, beforePrevious = 0;
  for (const sample of samples) {
    const current = sample + coefficient * previous - beforePrevious;
    beforePrevious = previous;
    previous = current;
  }
  return previous * previous + beforePrevious * beforePrevious - coefficient * previous * beforePrevious;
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

  const samples = floatsOf(run.records);
  let toneBlocks = 0;
  for (let start = 0; start + 4800 <= samples.length; start += 4800) {
    const block = samples.subarray(start, start + 4800);
    const tone = powerAt(block, 1000, 48000);
    if (tone > 1000 && tone > 100 * powerAt(block, 1500, 48000) && tone > 100 * powerAt(block, 600, 48000)) toneBlocks++;
  }
  assert.ok(toneBlocks >= 5, `1 kHz found in ${toneBlocks} blocks of 100 ms`);
});

test('permission modes answer granted on standard output', () => {
  for (const args of [['--check-permission'], ['--request-permission'],
    ['--request-permission', '--check-permission'], ['x', '--check-permission', 'y']]) {
    const out = spawnSync(relayPath, args, { encoding: 'utf8', timeout: LONG });
    assert.deepStrictEqual([out.status, out.stdout, out.stderr], [0, 'granted\n', ''], args.join(' '));
  }
});

test('without a server: one FAILED line with the server error, exit 1, nothing on standard output', async () => {
  const dir = temporaryDirectory();
  try {
    const env = { ...process.env, PULSE_SERVER: `unix:${dir}/no-server`, PULSE_COOKIE: `${dir}/cookie` };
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
