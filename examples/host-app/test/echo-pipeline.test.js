// The pipeline feeds the processor the right frames in the right roles, and falls
// back to passing the microphone through when it must.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { EchoPipeline } = require('../src/echo-pipeline');

const MONO_48K = { sampleRate: 48000, channels: 1, bitsPerSample: 16 };

function tone(amplitude, bytes = 1920) {
  const b = Buffer.alloc(bytes);
  for (let i = 0; i < bytes / 2; i++) b.writeInt16LE(Math.round(amplitude * Math.sin(i / 5)), i * 2);
  return b;
}

// Stands in for AudioProcessingModule: scales the capture stream down by 10 (20 dB).
function scalingProcessor(calls, { failOnCapture = false } = {}) {
  return (config) => {
    calls.config = config;
    return {
      processReverseStream(frame) { calls.reverse.push(frame.length); },
      processCaptureStream(frame) {
        if (failOnCapture) throw new Error('engine broke');
        calls.capture.push(frame.length);
        const out = Buffer.alloc(frame.length);
        for (let i = 0; i < frame.length; i += 2) out.writeInt16LE(Math.trunc(frame.readInt16LE(i) / 10), i);
        return out;
      },
    };
  };
}

function run(options) {
  const calls = { reverse: [], capture: [], notes: [], mic: [] };
  const pipeline = new EchoPipeline({
    createProcessor: scalingProcessor(calls, options),
    streamDelayMs: 40,
    onMicFrame: (raw, clean) => calls.mic.push([raw, clean]),
    onNote: (n) => calls.notes.push(n),
  });
  return { pipeline, calls };
}

test('pipeline: matching formats cancel with 10 ms frames in both roles', () => {
  const { pipeline, calls } = run();
  pipeline.setSystemFormat(MONO_48K);
  pipeline.setMicFormat(MONO_48K);
  pipeline.pushSystem(tone(10000, 2880));
  pipeline.pushMic(tone(10000, 1920));
  assert.deepEqual(calls.config, { sampleRate: 48000, channels: 1, streamDelayMs: 40 });
  assert.deepEqual(calls.reverse, [960, 960, 960]);
  assert.deepEqual(calls.capture, [960, 960]);
  const levels = pipeline.takeLevels();
  assert.ok(Math.abs(levels.echoReductionDb - 20) < 0.5);
  assert.ok(levels.micDbfs - levels.cleanDbfs > 19);
  assert.deepEqual(calls.notes, []);
});

test('pipeline: no echo is measured while the far end is silent', () => {
  const { pipeline } = run();
  pipeline.setMicFormat(MONO_48K);
  pipeline.setSystemFormat(MONO_48K);
  pipeline.pushSystem(Buffer.alloc(1920));
  pipeline.pushMic(tone(10000));
  assert.equal(pipeline.takeLevels().echoReductionDb, null);
});

const mismatches = [
  { name: 'sample rates', system: { ...MONO_48K, sampleRate: 44100 } },
  { name: 'channel counts', system: { ...MONO_48K, channels: 2 } },
];
for (const c of mismatches) {
  test(`pipeline: different ${c.name} run without echo cancelling`, () => {
    const { pipeline, calls } = run();
    pipeline.setSystemFormat(c.system);
    pipeline.setMicFormat(MONO_48K);
    pipeline.pushSystem(tone(10000, 4 * 1764));
    pipeline.pushMic(tone(10000));
    assert.deepEqual(calls.reverse, []);
    assert.equal(calls.notes.length, 1);
    assert.match(calls.notes[0], /running without echo cancelling/);
    assert.equal(pipeline.takeLevels().echoReductionDb, null);
  });
}

test('pipeline: a processor failure passes the microphone through and is reported once', () => {
  const { pipeline, calls } = run({ failOnCapture: true });
  pipeline.setSystemFormat(MONO_48K);
  pipeline.setMicFormat(MONO_48K);
  const mic = tone(10000);
  pipeline.pushMic(mic);
  assert.equal(calls.notes.length, 1);
  assert.match(calls.notes[0], /engine broke/);
  assert.equal(calls.mic.length, 2);
  for (const [raw, clean] of calls.mic) assert.deepEqual(clean, raw);
});
