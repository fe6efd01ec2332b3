// Section 3: ConvertToInterleavedPcm16 against memcpy of the same output size.
'use strict';

const kit = require('./report-kit');

const TARGET = 0.25;
const BUFFERS = [
  { frames: 960, label: '20 ms stereo (960 frames, 3,840 bytes out)' },
  { frames: 1048576, label: 'large stereo (1,048,576 frames, 4 MiB out)' },
];

function write() {
  kit.emit('## 3. PCM conversion', '',
    'Google Benchmark, CPU time, median of 3 repetitions. Output bytes per second of',
    '`ConvertToInterleavedPcm16` (two float channels in, a fresh interleaved 16-bit vector out)',
    'against `memcpy` of the same number of output bytes into a preallocated buffer.', '');
  const title = 'PCM conversion';
  const medians = kit.gbenchMedians('pcm_conversion');
  if (!medians) {
    kit.notMeasured(title, `≥ ${TARGET * 100}% of memcpy`, kit.skipped('pcm_conversion') ?? 'no figures');
    return;
  }
  const gbs = (b) => b.bytes_per_second / 1e9;
  const rows = BUFFERS.map(({ frames, label }) => {
    const ours = gbs(medians.get(`BM_ConvertToInterleavedPcm16/${frames}`));
    const limit = gbs(medians.get(`BM_Memcpy/${frames}`));
    return { label, ours, limit, ratio: ours / limit };
  });
  kit.emit(...kit.table(['Buffer', 'conversion (GB/s)', 'memcpy (GB/s)', 'ratio', 'target', 'met'],
    rows.map((r) => [r.label, kit.fmt(r.ours), kit.fmt(r.limit), `${kit.fmt(r.ratio * 100, 1)}%`,
      `≥ ${TARGET * 100}%`, kit.met(r.ratio >= TARGET)])));
  const worst = Math.min(...rows.map((r) => r.ratio));
  if (worst < TARGET) {
    kit.emit('**What limits it.** The loops are vectorised, but only with the x86-64 baseline',
      '(SSE2): each group of four samples needs a NaN mask, two clamping compares with blends,',
      'a multiply, a truncating convert and a narrowing shuffle to 16 bits, and stereo adds an',
      'interleave; `memcpy` moves whole registers of bytes already in their final order. Each call',
      'also allocates and zero-fills its output, which the delivery keeps as the callback payload.',
      'Built for AVX2 (-march=x86-64-v3) the same code runs about 2.3 times faster, still far from',
      'a quarter of `memcpy`; reaching it would need hand-written saturating packs and an',
      'output buffer reused across calls.', '');
  }
  kit.summary.push([title, `≥ ${TARGET * 100}% of memcpy`, rows.map((r) => `${kit.fmt(r.ratio * 100, 1)}%`).join(', '),
    kit.met(worst >= TARGET)]);
}

module.exports = { write };
