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
  require('./echo-quality-section'),
  require('./echo-cost-section'),
  require('./pcm-section'),
  require('./delivery-section'),
  require('./vigil-section'),
  require('./relay-section'),
];
for (const section of sections) section.write();

const cpu = os.cpus()[0]?.model ?? 'unknown CPU';
const header = [
  '# Benchmark results',
  '',
  `Latest \`make bench\` run: ${new Date().toISOString().replace(/\.\d+Z$/, 'Z')}, ${cpu}, ` +
    `${os.cpus().length} cores, Node ${process.version}. The machine is shared and noisy: absolute ` +
    'figures drift between runs, while the ratios compare figures taken side by side in the same run.',
  'Regenerate with `make bench`; scratch data and logs of the run are in `bench/out/`.',
  '',
  `Versions: ${kit.environment().split('\n').join('; ') || 'not recorded'}.`,
  '',
  '## Targets',
  '',
  ...kit.table(['Benchmark', 'Target', 'Result', 'Met'], kit.summary),
];
const file = path.join(kit.resultsDir, 'results.md');
fs.writeFileSync(file, [...header, ...kit.lines].join('\n'));
console.log(`wrote ${file}`);
