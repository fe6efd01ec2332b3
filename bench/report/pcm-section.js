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
    '`ConvertToInterleavedPcm16` (two float channels in, interleaved 16-bit samples written into',
    'memory the caller provides, as capture writes straight into the `Buffer` it delivers; the',
    'implementation for the processor is chosen once, at the first call) against `memcpy` of the',
    'same number of output bytes into a preallocated buffer.', '');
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
  const implementations = [...medians.keys()]
    .map((name) => name.match(/^BM_Converter\/(\w+)\/960$/)?.[1])
    .filter(Boolean);
  if (implementations.length > 0) {
    kit.emit('Each implementation the processor runs, the first being the portable reference and',
      'the last the one chosen (GB/s of output, share of `memcpy`):', '');
    kit.emit(...kit.table(['Implementation', ...BUFFERS.map((b) => b.label)],
      implementations.map((impl) => [impl, ...BUFFERS.map(({ frames }) => {
        const ours = gbs(medians.get(`BM_Converter/${impl}/${frames}`));
        return `${kit.fmt(ours)} (${kit.fmt(ours / gbs(medians.get(`BM_Memcpy/${frames}`)) * 100, 1)}%)`;
      })])));
  }
  const worst = Math.min(...rows.map((r) => r.ratio));
  if (worst < TARGET) {
    kit.emit('**What limits it.** Each sample takes a multiply, two clamps and a truncating',
      'convert, and each group of 16 a narrowing pack, a NaN fix-up and, in stereo, an interleave:',
      'about 1.5 vector operations per output sample against `memcpy`\'s plain 32-byte moves. A',
      'small buffer that `memcpy` copies from the first-level cache at the core\'s store bandwidth',
      'is where the gap is widest.', '');
  }
  kit.summary.push([title, `≥ ${TARGET * 100}% of memcpy`, rows.map((r) => `${kit.fmt(r.ratio * 100, 1)}%`).join(', '),
    kit.met(worst >= TARGET)]);
}

module.exports = { write };
