#!/usr/bin/env node
// Turns the figures left by run-benchmarks.sh into results.md (a table per benchmark: our
// figure, the peer's or the limit, the ratio, the target, whether it is met) and the plots.
//   node write-report.js OUT_DIR RESULTS_DIR
'use strict';

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const kit = require('./report-kit');

if (!kit.outDir || !kit.resultsDir) {
  console.error('usage: write-report.js OUT_DIR RESULTS_DIR');
  process.exit(2);
}

const sections = [
  ['Echo cancellation quality', require('./echo-quality-section')],
  ['Echo cancellation in rooms', require('./echo-rooms-section')],
  ['Echo cancellation in real time', require('./echo-realtime-section')],
  ['Echo cancellation cost', require('./echo-cost-section')],
  ['PCM conversion', require('./pcm-section')],
  ['Capture delivery', require('./delivery-section')],
  ['Watchdog', require('./vigil-section')],
  ['Relay', require('./relay-section')],
];
// Figures of an unexpected shape cost their own section only.
for (const [title, section] of sections) {
  try {
    section.write();
  } catch (error) {
    kit.notMeasured(title, '—', `the report could not read its figures: ${error.message}`);
  }
}

const cpu = os.cpus()[0]?.model ?? 'unknown CPU';
const header = [
  '# Benchmark results',
  '',
  `Latest \`make bench\` run: ${new Date().toISOString().replace(/\.\d+Z$/, 'Z')}, ${cpu}, ` +
    `${os.cpus().length} cores, Node ${process.version}. The machine is shared and noisy: absolute ` +
    'figures drift between runs, while the ratios compare figures taken side by side in the same run.',
  'Regenerate with `make bench`; scratch data and logs of the run are in `bench/out/`.',
  '',
  `Run conditions: ${kit.environment().split('\n').join('; ') || 'not recorded'}; load average when they ended ${os.loadavg().map((l) => l.toFixed(2)).join(' ')}.`,
  '',
  '## Targets',
  '',
  ...kit.table(['Benchmark', 'Target', 'Result', 'Met'], kit.summary),
];
const file = path.join(kit.resultsDir, 'results.md');
fs.writeFileSync(file, [...header, ...kit.lines].join('\n'));
console.log(`wrote ${file}`);
