// Section 2: time per 10 ms frame of the raw engine and of the same frames from JavaScript.
'use strict';

const kit = require('./report-kit');

// The JavaScript path's time over the raw engine's: tighter for the smallest frames.
const JS_OVERHEAD_TARGET = 1.10;
const JS_OVERHEAD_TARGET_16K_MONO = 1.05;
const targetFor = (r) => (r.sampleRate === 16000 && r.channels === 1
  ? JS_OVERHEAD_TARGET_16K_MONO : JS_OVERHEAD_TARGET);
const ROUNDS = [1, 2, 3];

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

function write() {
  kit.emit('## 2. Echo cancellation cost', '',
    'CPU time per 10 ms frame, reverse plus capture, on the same synthetic frames (tone, echo at',
    '-12 dB, a little noise): the raw `mossgate::ApmEngine` under Google Benchmark (thread CPU',
    'time, median of 3 repetitions) and `AudioProcessingModule` from Node (`bench/echo/apm-cost.js`,',
    'process CPU time over 3,000 frames, median of 3), in 3 alternating rounds; the table gives the',
    'median round of each. Real-time factor: CPU time per frame / 10 ms. A ratio below 1 is the',
    'noise of the shared machine: the JavaScript path does the engine\'s work and more.', '');
  const title = 'Echo cancellation cost';
  const target = `JavaScript within ${Math.round((JS_OVERHEAD_TARGET_16K_MONO - 1) * 100)}% of the raw engine at 16 kHz mono, ${Math.round((JS_OVERHEAD_TARGET - 1) * 100)}% in every format`;
  const native = ROUNDS.map((r) => kit.gbenchMedians(`apm_cost_native_${r}`));
  const js = ROUNDS.map((r) => kit.readJson(`apm_cost_js_${r}.json`));
  if (native.includes(null) || js.includes(null)) {
    kit.notMeasured(title, target,
      kit.skipped('apm_cost_native_1') ?? kit.skipped('apm_cost_js_1') ?? 'no figures');
    return;
  }
  const rows = js[0].map((config, i) => {
    const name = `BM_ApmEngineFrame/rate:${config.sampleRate}/channels:${config.channels}`;
    const raw = median(native.map((round) => kit.cpuMicroseconds(round.get(name))));
    const usPerFrame = median(js.map((round) => round[i].usPerFrame));
    return { ...config, raw, usPerFrame, ratio: usPerFrame / raw };
  });
  kit.emit(...kit.table(
    ['Stream', 'raw engine (µs/frame)', 'JavaScript (µs/frame)', 'ratio', 'target', 'met',
      'real-time factor raw', 'real-time factor JavaScript'],
    rows.map((r) => [`${r.sampleRate / 1000} kHz ${r.channels === 1 ? 'mono' : 'stereo'}`,
      kit.fmt(r.raw, 1), kit.fmt(r.usPerFrame, 1), kit.fmt(r.ratio, 3), `≤ ${targetFor(r)}`,
      kit.met(r.ratio <= targetFor(r)), kit.fmt(r.raw / 10000, 4), kit.fmt(r.usPerFrame / 10000, 4)])));
  const allMet = rows.every((r) => r.ratio <= targetFor(r));
  if (!allMet) {
    const overheads = rows.map((r) => `${kit.fmt(r.usPerFrame - r.raw, 1)} µs at ${r.sampleRate / 1000} kHz ${r.channels === 1 ? 'mono' : 'stereo'}`);
    kit.emit('**What limits it.** The JavaScript path adds a roughly fixed cost per frame',
      `(${overheads.join(', ')}): two calls across Node-API, the class's frame check, one copy`,
      'of the frame into the new `Buffer` it returns (the engine cleans that `Buffer` in place)',
      'and the garbage collection of those buffers. Counted with callgrind at 16 kHz mono, that',
      'path runs about 16,000 instructions per frame against the engine\'s 515,000 (3%), yet',
      'perf\'s samples put about 10% of the time there (V8 and Node-API 6%, the kernel 2%, the',
      'allocator 1.5%): those instructions run about three times slower than the engine\'s. A',
      'frame of engine work leaves the V8 objects and code the calls touch out of the caches, so a',
      'single type check such as `v8::Value::IsTypedArray` takes about a tenth of a microsecond.',
      'The smaller the frame, the larger that fixed cost is against the engine\'s own work, so',
      '16 kHz mono misses the target first.', '');
  }
  kit.summary.push([title, target,
    rows.map((r) => `${r.sampleRate / 1000} kHz ${r.channels === 1 ? 'mono' : 'stereo'} ${kit.fmt(r.ratio, 3)}`).join(', '),
    kit.met(allMet)]);
}

module.exports = { write };
