// What Capture and MicrophoneCapture promise on any backend, as one table run over the module
// given in MAC_SYSTEM_AUDIO_ADDON: the scriptable fake (fed here with buffers of the tap's own
// size, as a real engine delivers them) or the shipped module on the PulseAudio of the test run.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { soundServer, sleep, waitUntil } = require('../../common/pulse/tests/pulse-test-helpers');

const addon = require(path.resolve(process.env.MAC_SYSTEM_AUDIO_ADDON));

const monotonicMs = () => Number(process.hrtime.bigint() / 1000000n);

// The fake taps no server: every start is fed a repeating buffer of exactly the tap's frame
// count and channels, stamped with the monotonic clock as the real backend's buffers are.
function fakeBackend(fake) {
  return {
    name: 'fake',
    reset: () => fake.reset(),
    feed(node) {
      const { frameCount, channels } = fake.state().lastTap;
      const samples = Array.from({ length: channels }, () => Array.from({ length: frameCount }, (_, i) => Math.sin(i / 9) / 2));
      const hostTime = Number(process.hrtime.bigint());
      assert.equal(fake.deliver({ node, samples, hostTime, continuous: true }), true, `a tap on ${node}`);
    },
  };
}

// The real server renders its null sink (and so its monitor, the default source) on its own.
const serverBackend = { name: soundServer, reset() {}, feed() {} };

const backend = addon.fakePlatform ? fakeBackend(addon.fakePlatform) : serverBackend;

const system = { name: 'Capture', Class: addon.Capture, node: 'output' };
const microphone = { name: 'MicrophoneCapture', Class: addon.MicrophoneCapture, node: 'input' };

// Every callback call in arrival order, with its arguments.
function recorder() {
  const calls = [];
  const record = (kind) => (...args) => calls.push({ kind, args });
  return {
    calls, data: record('data'), format: record('format'), error: record('error'),
    of: (kind) => calls.filter((call) => call.kind === kind),
  };
}

function start(kind, options) {
  const r = recorder();
  const capture = new kind.Class();
  assert.equal(capture.start(options, r.data, r.format, r.error), true, `${kind.name} starts`);
  backend.feed(kind.node);
  return { capture, r };
}

async function capture(kind, options, chunks) {
  const session = start(kind, options);
  try {
    await waitUntil(() => session.r.of('data').length >= chunks, `${chunks} chunks from ${kind.name}`);
  } finally {
    session.capture.stop();
  }
  return session;
}

const chunkCases = [
  { kind: system, options: { bufferMillis: 20, channels: 1 }, channels: 1, bytes: 960 * 2 },
  { kind: system, options: undefined, channels: 2, bytes: 960 * 2 * 2 },
  { kind: microphone, options: { bufferMillis: 10, channels: 1 }, channels: 1, bytes: 480 * 2 },
];

test(`${backend.name}: chunks hold the tap's frames × channels as 16-bit PCM, after one format event`, async () => {
  for (const { kind, options, channels, bytes } of chunkCases) {
    backend.reset();
    const label = `${kind.name} ${JSON.stringify(options)}`;
    const { r } = await capture(kind, options, 3);
    assert.equal(r.calls[0].kind, 'format', `${label}: the format comes first`);
    assert.deepEqual(r.of('format').map((call) => call.args), [[{ sampleRate: 48000, channels, bitsPerSample: 16 }]], label);
    assert.deepEqual(r.of('error'), [], label);
    const buffers = r.of('data').map((call) => call.args[0]);
    assert.ok(buffers.every((buffer) => Buffer.isBuffer(buffer) && buffer.length === bytes), `${label}: ${bytes} bytes each`);
    assert.equal(new Set(buffers.map((buffer) => buffer.buffer)).size, buffers.length, `${label}: a fresh Buffer each`);
  }
});

test(`${backend.name}: system and microphone data carry the monotonic time in whole ms`, async () => {
  backend.reset();
  const before = monotonicMs();
  const runs = [await capture(system, { bufferMillis: 20, channels: 1 }, 3),
    await capture(microphone, { bufferMillis: 20, channels: 1 }, 3)];
  const after = monotonicMs();
  for (const run of runs) {
    for (const call of run.r.of('data')) {
      assert.equal(call.args.length, 2);
      const { sourceTimestampMs } = call.args[1];
      assert.ok(Number.isInteger(sourceTimestampMs), `${sourceTimestampMs} is whole`);
      // The server's time of a buffer's first frame can lie before the capture started.
      assert.ok(sourceTimestampMs > before - 10000 && sourceTimestampMs <= after, `${sourceTimestampMs} in [${before}, ${after}]`);
    }
  }
});

test(`${backend.name}: callbacks end with stop, and a restart sends the format again`, async () => {
  for (const kind of [system, microphone]) {
    backend.reset();
    const { capture: object, r } = await capture(kind, { bufferMillis: 20, channels: 1 }, 2);
    assert.equal(object.isRunning(), false);
    // Calls queued before stop are still delivered; after them nothing comes.
    await sleep(100);
    const countAfterStop = r.calls.length;
    await sleep(200);
    assert.equal(r.calls.length, countAfterStop, `${kind.name}: callbacks end with stop`);

    assert.equal(object.start({ bufferMillis: 20, channels: 1 }, r.data, r.format, r.error), true);
    backend.feed(kind.node);
    try {
      await waitUntil(() => r.of('data').length > countAfterStop, `${kind.name} data after the restart`);
    } finally {
      object.stop();
    }
    assert.equal(r.of('format').length, 2, `${kind.name}: one format per start`);
    assert.equal(r.calls[countAfterStop].kind, 'format', `${kind.name}: the second format before the new data`);
  }
});

test(`${backend.name}: system and microphone capture run side by side, each at its own size`, async () => {
  backend.reset();
  const out = start(system, { bufferMillis: 20, channels: 2 });
  const mic = start(microphone, { bufferMillis: 10, channels: 1 });
  try {
    await waitUntil(() => out.r.of('data').length >= 2 && mic.r.of('data').length >= 2, 'data from both');
  } finally {
    out.capture.stop();
    mic.capture.stop();
  }
  assert.ok(out.r.of('data').every((call) => call.args[0].length === 960 * 2 * 2));
  assert.ok(mic.r.of('data').every((call) => call.args[0].length === 480 * 2));
});
