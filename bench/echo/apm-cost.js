#!/usr/bin/env node
// CPU time per 10 ms frame (reverse plus capture) through the addon's AudioProcessingModule,
// on the same frames as ApmCostBench.cpp feeds the raw engine.
//   node apm-cost.js ADDON.node OUT.json
'use strict';

const fs = require('node:fs');
const path = require('node:path');

const [addonPath, outPath] = process.argv.slice(2);
const { AudioProcessingModule } = require(path.resolve(addonPath));

const CONFIGS = [
  { sampleRate: 16000, channels: 1 },
  { sampleRate: 48000, channels: 1 },
  { sampleRate: 48000, channels: 2 },
];
const WARMUP_FRAMES = 200;
const FRAMES = 3000;
const REPETITIONS = 3;

// One second of far-end tone and of its attenuated echo with a little noise, as 10 ms Buffers.
function frames({ sampleRate, channels }) {
  const samples = sampleRate * channels;
  const far = new Int16Array(samples);
  const mic = new Int16Array(samples);
  for (let i = 0; i < samples; i++) {
    const t = Math.floor(i / channels) / sampleRate;
    far[i] = Math.trunc(8000 * Math.sin(2 * 3.14159265 * 440 * t));
    mic[i] = Math.trunc(far[i] / 4) + ((i * 7919) % 61) - 30;
  }
  const frameBytes = (sampleRate / 100) * channels * 2;
  const slice = (a) => Array.from({ length: 100 }, (_, k) =>
    Buffer.from(a.buffer, k * frameBytes, frameBytes));
  return { far: slice(far), mic: slice(mic) };
}

function cpuMicrosecondsPerFrame(apm, source, count) {
  const before = process.cpuUsage();
  for (let i = 0; i < count; i++) {
    apm.processReverseStream(source.far[i % 100]);
    apm.processCaptureStream(source.mic[i % 100]);
  }
  const used = process.cpuUsage(before);
  return (used.user + used.system) / count;
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const results = CONFIGS.map((config) => {
  const apm = new AudioProcessingModule({ ...config, streamDelayMs: 0 });
  const source = frames(config);
  cpuMicrosecondsPerFrame(apm, source, WARMUP_FRAMES);
  const runs = Array.from({ length: REPETITIONS }, () => cpuMicrosecondsPerFrame(apm, source, FRAMES));
  return { ...config, usPerFrame: median(runs), runs };
});
fs.writeFileSync(outPath, `${JSON.stringify(results, null, 2)}\n`);
console.log(JSON.stringify(results));
