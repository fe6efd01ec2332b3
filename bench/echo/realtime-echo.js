#!/usr/bin/env node
// Echo cancellation in real time on a real sound server, as a host does it: the far end is
// played on the default sink, an echo path carries it into the microphone, both captures run
// through the addon, and CaptureJoiner feeds the canceller as examples/host-app does. The near
// end talks into the microphone alone and then during the far end, over background noise at
// -70 dBFS.
//   node realtime-echo.js ADDON.node OUT_DIR LABEL FAR.wav NEAR.wav [STREAM_DELAY_MS]
// FAR.wav is the far end at the sink's format (48 kHz stereo), NEAR.wav the near end at the
// microphone's (16 kHz mono); the echo path and the sinks are set up by realtime-echo.sh.
// Writes OUT_DIR/realtime-LABEL.json (figures) and realtime-LABEL.tsv (ERLE and near end over time).
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const { spawn } = require('node:child_process');
const { CaptureJoiner } = require('../../lib/capture-joiner');
const measure = require('./realtime-measure');

const [addonPath, outDir, label, farPath, nearPath, streamDelayMs = '0'] = process.argv.slice(2);
const addon = require(path.resolve(addonPath));
const TIMELINE = measure.TIMELINE;

function readWav(file) {
  const bytes = fs.readFileSync(file);
  let offset = 12;
  let format = null;
  while (offset + 8 <= bytes.length) {
    const id = bytes.toString('ascii', offset, offset + 4);
    const size = bytes.readUInt32LE(offset + 4);
    if (id === 'fmt ') format = { channels: bytes.readUInt16LE(offset + 10), sampleRate: bytes.readUInt32LE(offset + 12) };
    if (id === 'data') return { ...format, samples: new Int16Array(bytes.buffer.slice(bytes.byteOffset + offset + 8, bytes.byteOffset + offset + 8 + size)) };
    offset += 8 + size + (size & 1);
  }
  throw new Error(`${file}: no data chunk`);
}

// Scales a talker so that its loud 20 ms blocks have the given RMS, as the offline bench does.
function atActiveLevel(sound, dbfs) {
  const block = (sound.sampleRate / 50) * sound.channels;
  const energies = [];
  for (let i = 0; i + block <= sound.samples.length; i += block) {
    let e = 0;
    for (let j = i; j < i + block; j++) e += (sound.samples[j] / 32768) ** 2;
    energies.push(e / block);
  }
  const loudest = Math.max(...energies);
  const active = energies.filter((e) => e >= loudest * 1e-3);
  const gain = 10 ** (dbfs / 20) / Math.sqrt(active.reduce((a, b) => a + b, 0) / active.length);
  return { ...sound, samples: Int16Array.from(sound.samples, (v) => Math.max(-32768, Math.min(32767, Math.round(v * gain)))) };
}

// The talker looped over the segments, silence elsewhere, for the whole timeline.
function track(sound, segments) {
  const perSecond = sound.sampleRate * sound.channels;
  const out = new Int16Array(Math.round(TIMELINE.durationS * perSecond));
  let cursor = 0;
  for (const [from, to] of segments) {
    for (let i = Math.round(from * perSecond); i < Math.round(to * perSecond); i++) {
      out[i] = sound.samples[cursor++ % sound.samples.length];
    }
  }
  return out;
}

// White noise at the given level, as a room and a microphone add to what it hears (fixed seed).
function noise(length, dbfs) {
  let state = 12345;
  const gain = 10 ** (dbfs / 20) * 32768 * Math.sqrt(3);  // a uniform variable has RMS 1/√3
  return Int16Array.from({ length }, () => {
    state = (state * 1103515245 + 12345) % 2147483648;
    return Math.round(gain * (2 * (state / 2147483648) - 1));
  });
}

function play(device, sound, samples) {
  const player = spawn('pacat', ['--playback', `--device=${device}`, '--format=s16le', `--rate=${sound.sampleRate}`,
    `--channels=${sound.channels}`, '--latency-msec=20', '--raw'], { stdio: ['pipe', 'ignore', 'inherit'] });
  player.stdin.end(Buffer.from(samples.buffer, samples.byteOffset, samples.byteLength));
  return new Promise((resolve) => player.on('close', resolve));
}

async function main() {
  const far = atActiveLevel(readWav(farPath), -20);
  const near = atActiveLevel(readWav(nearPath), -24);
  const farTrack = track(far, TIMELINE.farEnd);
  const nearTrack = track(near, TIMELINE.nearEnd);
  const background = noise(nearTrack.length, -70);
  const microphoneTrack = Int16Array.from(nearTrack, (v, i) => Math.max(-32768, Math.min(32767, v + background[i])));

  const raw = [];
  const cleaned = [];
  let micFormat = null;
  const notes = [];
  const joiner = new CaptureJoiner({
    createCanceller: (options) => new addon.AudioProcessingModule(options),
    onFrame: (clean, info) => { raw.push(info.raw); cleaned.push(clean); },
    onNote: (note) => notes.push(note),
    streamDelayMs: Number(streamDelayMs),
  });
  const system = new addon.Capture();
  const mic = new addon.MicrophoneCapture();
  const failed = (what) => (message) => { throw new Error(`${what} did not start: ${message}`); };
  system.start({ bufferMillis: 20, channels: 2 }, (pcm, timing) => joiner.pushSystem(pcm, timing),
    (format) => joiner.setSystemFormat(format), failed('system audio capture'));
  mic.start({ bufferMillis: 20, channels: 1 }, (pcm, timing) => joiner.pushMicrophone(pcm, timing),
    (format) => { micFormat = format; joiner.setMicrophoneFormat(format); }, failed('microphone capture'));
  await new Promise((resolve) => setTimeout(resolve, 500));
  await Promise.all([play('virt_out', far, farTrack), play('mic_feed', near, microphoneTrack)]);
  await new Promise((resolve) => setTimeout(resolve, 500));
  system.stop();
  mic.stop();
  joiner.flush();

  if (!micFormat || micFormat.sampleRate !== near.sampleRate || micFormat.channels !== 1) {
    throw new Error(`the microphone is ${JSON.stringify(micFormat)}, not ${near.sampleRate} Hz mono`);
  }
  const toSamples = (frames) => { const b = Buffer.concat(frames); return new Int16Array(b.buffer, b.byteOffset, b.length / 2); };
  const result = measure.measure({
    rateHz: near.sampleRate,
    raw: toSamples(raw),
    cleaned: toSamples(cleaned),
    nearTrack,
  });
  const figures = { label, streamDelayMs: Number(streamDelayMs), ...result.figures, joiner: joiner.stats, notes };
  fs.writeFileSync(path.join(outDir, `realtime-${label}.json`), `${JSON.stringify(figures, null, 2)}\n`);
  fs.writeFileSync(path.join(outDir, `realtime-${label}.tsv`),
    ['# time_s\terle_db\tnear_end_kept_db', ...result.series.map((p) => p.map((v) => (Number.isFinite(v) ? v.toFixed(2) : 'NaN')).join('\t'))].join('\n') + '\n');
  console.log(JSON.stringify(figures));
}

main().catch((error) => {
  console.error(error.stack || error.message);
  process.exit(1);
});
