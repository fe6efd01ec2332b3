// Capture and MicrophoneCapture over the fake platform: permission, start failures, tap sizing,
// conversion, the order of queued calls and microphone timestamps. What any backend promises is
// in capture-contract.test.js.
'use strict';

const { test, beforeEach } = require('node:test');
const assert = require('node:assert/strict');
const { addon, fake, recorder, settle, waitUntil } = require('./helpers');

beforeEach(() => fake.reset());

const system = { name: 'Capture', Class: addon.Capture, node: 'output', what: 'system', fallbackFrames: 960 };
const microphone = { name: 'MicrophoneCapture', Class: addon.MicrophoneCapture, node: 'input', what: 'microphone', fallbackFrames: 480 };

function start(kind, options = {}) {
  const r = recorder();
  const capture = new kind.Class();
  const started = capture.start(options, r.data, r.format, r.error);
  return { capture, r, started };
}

async function startFailure(kind, configure) {
  fake.configure(configure);
  const { capture, r, started } = start(kind);
  await waitUntil(() => r.calls.error.length > 0, `${kind.name} start error`);
  await settle();
  return { started, running: capture.isRunning(), errors: r.calls.error.map(([message]) => message), state: fake.state() };
}

test('permission decides whether an engine is made', async () => {
  const cases = [
    { name: 'restricted', configure: { authorization: 1 }, prompts: 0 },
    { name: 'denied', configure: { authorization: 2 }, prompts: 0 },
    { name: 'refused at the prompt', configure: { authorization: 0, promptGrants: false }, prompts: 1 },
  ];
  for (const kind of [system, microphone]) {
    for (const c of cases) {
      fake.reset();
      const result = await startFailure(kind, c.configure);
      const label = `${kind.name}: ${c.name}`;
      assert.deepEqual([result.started, result.running], [false, false], label);
      assert.deepEqual(result.errors, [`Microphone permission is required to start ${kind.what} capture`], label);
      assert.deepEqual([result.state.enginesCreated, result.state.prompts], [0, c.prompts], label);
    }
    fake.reset();
    fake.configure({ authorization: 0, promptGrants: true });
    const granted = start(kind);
    assert.equal(granted.started, true, `${kind.name}: granted at the prompt`);
    assert.equal(fake.state().prompts, 1);
    granted.capture.stop();
  }
});

test('engine failures give their texts and release the engine', async () => {
  const cases = [
    { name: 'no engine', configure: { engineCreation: false }, error: 'Failed to create AVAudioEngine' },
    { name: 'start fails with a text', configure: { startFails: true, startError: 'The device is busy' }, error: 'The device is busy' },
    { name: 'start fails without a text', configure: { startFails: true, startError: null }, error: 'Failed to start AVAudioEngine' },
  ];
  for (const kind of [system, microphone]) {
    for (const c of cases) {
      fake.reset();
      const result = await startFailure(kind, c.configure);
      assert.deepEqual([result.started, result.running, result.errors], [false, false, [c.error]], `${kind.name}: ${c.name}`);
      assert.equal(result.state.liveEngines, 0, `${kind.name}: ${c.name}`);
    }
  }
  fake.reset();
  const noInput = await startFailure(microphone, { inputFormat: null });
  assert.deepEqual([noInput.started, noInput.running, noInput.errors], [false, false, ['Failed to access AVAudioInputNode']]);
  assert.equal(noInput.state.liveEngines, 0);

  fake.reset();
  fake.configure({ inputFormat: null });
  const systemWithoutInput = start(system);
  assert.equal(systemWithoutInput.started, true, 'system capture needs no input node');
  systemWithoutInput.capture.stop();
});

test('tap channels and frame count', () => {
  const cases = [
    { kind: system, format: { sampleRate: 48000, channels: 2 }, options: { channels: 1 }, channels: 1, frameCount: 960 },
    { kind: system, format: { sampleRate: 48000, channels: 6 }, options: { channels: 2 }, channels: 6, frameCount: 960 },
    { kind: system, format: { sampleRate: 48000, channels: 6 }, options: { channels: 0 }, channels: 6, frameCount: 960 },
    { kind: system, format: { sampleRate: 48000, channels: 6 }, options: { channels: 8 }, channels: 6, frameCount: 960 },
    { kind: system, format: { sampleRate: 48000, channels: 0 }, options: {}, channels: 1, frameCount: 960 },
    { kind: system, format: { sampleRate: 48000, channels: 2 }, options: { bufferMillis: 0 }, channels: 2, frameCount: 960 },
    { kind: system, format: { sampleRate: 48000, channels: 2 }, options: { bufferMillis: 20 }, channels: 2, frameCount: 960 },
    { kind: system, format: { sampleRate: 16000, channels: 2 }, options: { bufferMillis: 20 }, channels: 2, frameCount: 320 },
    { kind: microphone, format: { sampleRate: 48000, channels: 2 }, options: { channels: 1 }, channels: 1, frameCount: 960 },
    { kind: microphone, format: { sampleRate: 48000, channels: 0 }, options: {}, channels: 1, frameCount: 960 },
    { kind: microphone, format: { sampleRate: 48000, channels: 1 }, options: { bufferMillis: 0 }, channels: 1, frameCount: 480 },
    { kind: microphone, format: { sampleRate: 48000, channels: 1 }, options: { bufferMillis: 10 }, channels: 1, frameCount: 480 },
  ];
  for (const c of cases) {
    fake.reset();
    fake.configure(c.kind === system ? { outputFormat: c.format } : { inputFormat: c.format });
    const { capture, started } = start(c.kind, c.options);
    assert.equal(started, true);
    const { lastTap } = fake.state();
    capture.stop();
    assert.deepEqual(lastTap, { node: c.kind.node, frameCount: c.frameCount, sampleRate: c.format.sampleRate, channels: c.channels },
      `${c.kind.name} ${JSON.stringify(c.format)} ${JSON.stringify(c.options)}`);
  }
});

test('buffers become interleaved PCM after one format; stop removes the tap', async () => {
  for (const kind of [system, microphone]) {
    fake.configure(kind === system ? { outputFormat: { sampleRate: 44100, channels: 2 } }
      : { inputFormat: { sampleRate: 44100, channels: 2 } });
    const { capture, r } = start(kind);
    assert.equal(fake.deliver({ node: kind.node, samples: [[], []] }), true, 'a first zero-length buffer');
    fake.deliver({ node: kind.node, samples: [[0.5, 1.5, Number.NaN], [-0.5, -1, 0.25]] });
    fake.deliver({ node: kind.node, samples: [[], []] });
    fake.deliver({ node: kind.node, samples: [[1], [-1]] });
    await waitUntil(() => r.calls.data.length === 2, `${kind.name} data`);
    await settle();
    assert.deepEqual(r.calls.format, [[{ sampleRate: 44100, channels: 2, bitsPerSample: 16 }]], kind.name);
    const [first] = r.calls.data[0];
    assert.ok(Buffer.isBuffer(first));
    assert.deepEqual([...new Int16Array(first.buffer, first.byteOffset, first.length / 2)],
      [16383, -16383, 32767, -32767, 0, 8191], kind.name);
    assert.equal(r.calls.data[1][0].length, 4);

    capture.stop();
    assert.equal(fake.deliver({ node: kind.node, samples: [[0], [0]] }), false, `${kind.name}: no tap after stop`);
    fake.reset();
  }
});

test('the format reaches JavaScript before the first data, also when both are already queued', async () => {
  for (const kind of [system, microphone]) {
    const order = [];
    const capture = new kind.Class();
    const onData = () => order.push('data');
    const onFormat = () => order.push('format');
    for (let run = 0; run < 2; run++) {
      assert.equal(capture.start({}, onData, onFormat, () => {}), true);
      // Both calls are queued before the JavaScript thread looks at either.
      fake.deliver({ node: kind.node, samples: [[0.1], [0.1]] });
      fake.deliver({ node: kind.node, samples: [[0.2], [0.2]] });
      await waitUntil(() => order.length === 3 * (run + 1), `${kind.name} run ${run}`);
      capture.stop();
    }
    assert.deepEqual(order, ['format', 'data', 'data', 'format', 'data', 'data'], kind.name);
    fake.reset();
  }
});

test('system and microphone data carry the host time in whole milliseconds when there is one', async () => {
  const cases = [
    { name: 'no time', hostTime: undefined, timing: undefined },
    { name: 'host time 0', hostTime: 0, timing: undefined },
    { name: '1,999,999 ns', hostTime: 1999999, timing: { sourceTimestampMs: 1 } },
    { name: '2,000,000 ns', hostTime: 2000000, timing: { sourceTimestampMs: 2 } },
    { name: 'an hour of host time', hostTime: 3600e9 + 999999, timing: { sourceTimestampMs: 3600000 } },
  ];
  for (const kind of [system, microphone]) {
    const { capture, r } = start(kind);
    for (const c of cases) {
      fake.deliver({ node: kind.node, samples: kind === system ? [[0.25], [0.25]] : [[0.25]], hostTime: c.hostTime });
    }
    await waitUntil(() => r.calls.data.length === cases.length, `${kind.name} data`);
    capture.stop();
    cases.forEach((c, i) => {
      const args = r.calls.data[i];
      assert.equal(args.length, c.timing ? 2 : 1, `${kind.name}: ${c.name}`);
      assert.deepEqual(args[1], c.timing, `${kind.name}: ${c.name}`);
    });
    fake.reset();
  }
});
