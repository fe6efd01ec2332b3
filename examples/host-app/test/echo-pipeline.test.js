// The pipeline cancels between captures of different formats, counts the echo reduction only
// while the far end talks, and passes the microphone through when it must.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { EchoPipeline } = require('../src/echo-pipeline');

const STEREO_48K = { sampleRate: 48000, channels: 2, bitsPerSample: 16 };
const MONO_16K = { sampleRate: 16000, channels: 1, bitsPerSample: 16 };

function tone(amplitude, bytes) {
  const b = Buffer.alloc(bytes);
  for (let i = 0; i < bytes / 2; i++) b.writeInt16LE(Math.round(amplitude * Math.sin(i / 5)), i * 2);
  return b;
}

// Stands in for AudioProcessingModule: scales the capture stream down by 10 (20 dB).
function scalingProcessor(calls, { failOnCapture = false } = {}) {
  return (options) => {
    calls.options = options;
    return {
      processReverseStream(frame) { calls.reverse.push(frame.length); },
      processCaptureStream(frame) {
        if (failOnCapture) throw new Error('engine broke');
        calls.capture.push(frame.length);
        const out = Buffer.alloc(frame.length);
        for (let i = 0; i < frame.length; i += 2) out.writeInt16LE(Math.trunc(frame.readInt16LE(i) / 10), i);
        return out;
      },
      reset() {},
    };
  };
}

// 20 ms chunks of both captures, delivered in step on a fake clock.
function run({ farAmplitude = 10000, failOnCapture = false, chunks = 5 } = {}) {
  const calls = { reverse: [], capture: [], notes: [], mic: [] };
  let now = 0;
  const pipeline = new EchoPipeline({
    createProcessor: scalingProcessor(calls, { failOnCapture }),
    streamDelayMs: 40,
    onMicFrame: (raw, clean) => calls.mic.push([raw, clean]),
    onNote: (n) => calls.notes.push(n),
    now: () => now,
  });
  pipeline.setSystemFormat(STEREO_48K);
  pipeline.setMicFormat(MONO_16K);
  for (let k = 0; k < chunks; k++) {
    now = (k + 1) * 20;
    pipeline.pushSystem(tone(farAmplitude, 3840), { sourceTimestampMs: k * 20 });
    pipeline.pushMic(tone(10000, 640), { sourceTimestampMs: k * 20 });
  }
  pipeline.flush();
  return { pipeline, calls };
}

test('pipeline: 48 kHz stereo system audio cancels a 16 kHz mono microphone, each in its own frames', () => {
  const { pipeline, calls } = run();
  assert.deepEqual(calls.options, { sampleRate: 16000, channels: 1, reverseSampleRate: 48000, reverseChannels: 2, streamDelayMs: 40 });
  assert.deepEqual(calls.reverse, Array(10).fill(1920));
  assert.deepEqual(calls.capture, Array(10).fill(320));
  assert.equal(pipeline.cancelling, true);
  const levels = pipeline.takeLevels();
  assert.ok(Math.abs(levels.echoReductionDb - 20) < 0.5);
  assert.ok(levels.micDbfs - levels.cleanDbfs > 19);
  assert.deepEqual(calls.notes, []);
});

test('pipeline: no echo is measured while the far end is silent', () => {
  const { pipeline } = run({ farAmplitude: 0 });
  assert.equal(pipeline.takeLevels().echoReductionDb, null);
});

test('pipeline: a processor failure passes the microphone through and is reported once', () => {
  const { calls } = run({ failOnCapture: true });
  assert.equal(calls.notes.length, 1);
  assert.match(calls.notes[0], /engine broke/);
  assert.equal(calls.mic.length, 10);
  for (const [raw, clean] of calls.mic) assert.deepEqual(clean, raw);
});
