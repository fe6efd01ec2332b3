// The canceller fed as a host feeds it: CaptureJoiner pairs 48 kHz stereo system audio with a
// 16 kHz mono microphone delivered in 20 ms chunks with jitter, and the echo comes out removed.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { CaptureJoiner } = require('../../../../lib/capture-joiner');

const modulePath = path.resolve(process.env.PROJECT_BUILD_DIR || 'build/dev', 'native/mac/mac_system_audio.node');
const { AudioProcessingModule } = require(modulePath);

const FAR_RATE = 48000;
const MIC_RATE = 16000;
const SECONDS = 10;
const ECHO_DELAY_MS = 60;
const ECHO_GAIN = 10 ** (-10 / 20);

// A voice-like talker below 4 kHz (so that every third 48 kHz sample is the same talker at
// 16 kHz): syllables of a few harmonics with random pitch and pauses, from a fixed seed.
function talker(rate, seconds, seed, peak) {
  let state = seed;
  const random = () => ((state = (state * 1103515245 + 12345) % 2147483648) / 2147483648);
  const out = new Float64Array(rate * seconds);
  let n = 0;
  let phase = 0;
  while (n < out.length) {
    const syllable = Math.round(rate * (0.12 + 0.18 * random()));
    const pause = Math.round(rate * (0.03 + 0.12 * random()));
    const pitch = 100 + 120 * random();
    const formant = 300 + 600 * random();
    for (let i = 0; i < syllable && n < out.length; i++, n++) {
      phase += (2 * Math.PI * pitch) / rate;
      let v = 0;
      for (let k = 1; k * pitch < 4000; k++) v += Math.exp(-(((k * pitch - formant) / 300) ** 2)) * Math.sin(k * phase) / k ** 0.5;
      out[n] = v * peak * Math.sin((Math.PI * i) / syllable) ** 2;
    }
    n += pause;
  }
  return out;
}

const pcm16 = (v) => Math.max(-32768, Math.min(32767, Math.round(v * 32767)));

function runCall({ doubleTalkFromS = null } = {}) {
  const far = talker(FAR_RATE, SECONDS, 7, 0.3);
  const near = talker(MIC_RATE, SECONDS, 99, 0.2);
  const delay = (ECHO_DELAY_MS * MIC_RATE) / 1000;
  const micSamples = MIC_RATE * SECONDS;
  const nearPart = new Float64Array(micSamples);
  const mic = new Int16Array(micSamples);
  for (let n = 0; n < micSamples; n++) {
    const echo = n >= delay ? far[(n - delay) * 3] * ECHO_GAIN : 0;
    nearPart[n] = doubleTalkFromS !== null && n >= doubleTalkFromS * MIC_RATE ? near[n] : 0;
    mic[n] = pcm16(echo + nearPart[n]);
  }
  const farStereo = new Int16Array(far.length * 2);
  far.forEach((v, i) => { farStereo[2 * i] = farStereo[2 * i + 1] = pcm16(v); });

  const cleaned = [];
  let now = 0;
  const joiner = new CaptureJoiner({
    createCanceller: (options) => new AudioProcessingModule(options),
    onFrame: (frame) => cleaned.push(frame),
    now: () => now,
  });
  joiner.setSystemFormat({ sampleRate: FAR_RATE, channels: 2 });
  joiner.setMicrophoneFormat({ sampleRate: MIC_RATE, channels: 1 });
  // 20 ms chunks; system audio arrives 0–15 ms late, the microphone on time; the capture clocks
  // are 250 ms apart, as two devices' can be.
  const deliveries = [];
  for (let ms = 0; ms < SECONDS * 1000; ms += 20) {
    const jitter = [0, 15, 5, 10, 2][(ms / 20) % 5];
    const sys = Buffer.from(farStereo.buffer, (ms * FAR_RATE * 2 * 2) / 1000, (20 * FAR_RATE * 2 * 2) / 1000);
    const m = Buffer.from(mic.buffer, (ms * MIC_RATE * 2) / 1000, (20 * MIC_RATE * 2) / 1000);
    deliveries.push({ at: ms + 20 + jitter, push: () => joiner.pushSystem(sys, { sourceTimestampMs: ms + 250 }) });
    deliveries.push({ at: ms + 20, push: () => joiner.pushMicrophone(m, { sourceTimestampMs: ms }) });
  }
  deliveries.sort((a, b) => a.at - b.at);
  for (const d of deliveries) {
    now = d.at;
    d.push();
  }
  joiner.flush();
  const out = Buffer.concat(cleaned);
  return { mic, nearPart, cleaned: new Int16Array(out.buffer, out.byteOffset, out.length / 2), stats: joiner.stats };
}

function energy(x, from, to) {
  let e = 0;
  for (let i = from; i < to; i++) e += x[i] * x[i];
  return e;
}

test('joined captures in different formats: the echo is removed after convergence', () => {
  const { mic, cleaned, stats } = runCall();
  assert.equal(cleaned.length, mic.length);
  assert.equal(stats.captureFrames, SECONDS * 100);
  const from = 4 * MIC_RATE;
  const erleDb = 10 * Math.log10(energy(mic, from, mic.length) / Math.max(energy(cleaned, from, mic.length), 1));
  assert.ok(erleDb >= 15, `ERLE ${erleDb.toFixed(1)} dB`);
});
