// Shared by the report sections: reading the figures in OUT_DIR, formatting, tables, and the
// lines and target summary that the sections add to.
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');

const outDir = process.argv[2];
const resultsDir = process.argv[3];
const lines = [];
const summary = [];

const emit = (...text) => lines.push(...text);

function readJson(name) {
  const file = path.join(outDir, name);
  return fs.existsSync(file) ? JSON.parse(fs.readFileSync(file, 'utf8')) : null;
}

// The reason a benchmark left instead of figures, or null when it ran.
function skipped(name) {
  const file = path.join(outDir, `${name}.skipped`);
  return fs.existsSync(file) ? fs.readFileSync(file, 'utf8').trim() : null;
}

function notMeasured(title, target, reason) {
  emit(`**Not measured.** ${reason}`, '');
  summary.push([title, target, reason, 'not measured']);
}

const fmt = (v, digits = 2) =>
  v === null || v === undefined || Number.isNaN(v) ? '—' : Number(v).toFixed(digits);
// Ratios far below 1 keep two significant digits.
const fmtRatio = (v) => (v > 0 && v < 0.1 ? Number(v).toPrecision(2) : fmt(v));
const met = (ok) => (ok ? 'yes' : '**no**');
const table = (header, rows) => [
  `| ${header.join(' | ')} |`,
  `|${header.map(() => '---').join('|')}|`,
  ...rows.map((r) => `| ${r.join(' | ')} |`),
  '',
];

// Google Benchmark's JSON: the median aggregate of each benchmark, by its run name.
function gbenchMedians(name) {
  const data = readJson(`${name}.json`);
  if (!data) return null;
  const medians = new Map();
  for (const b of data.benchmarks) {
    if (b.aggregate_name === 'median') medians.set(b.run_name, b);
  }
  return medians;
}

const cpuMicroseconds = (b) => b.cpu_time * { ns: 1e-3, us: 1, ms: 1e3, s: 1e6 }[b.time_unit];

// The versions run-benchmarks.sh recorded, one per line.
function environment() {
  const file = path.join(outDir, 'environment.txt');
  return fs.existsSync(file) ? fs.readFileSync(file, 'utf8').trim() : '';
}

function gnuplot(script, variables) {
  const assignments = Object.entries(variables).map(([k, v]) => `${k}='${v}'`).join('; ');
  execFileSync('gnuplot', ['-e', assignments, script], { stdio: 'inherit' });
}

module.exports = {
  outDir, resultsDir, lines, summary, emit, readJson, skipped, notMeasured, fmt, fmtRatio, met, table,
  gbenchMedians, cpuMicroseconds, environment, gnuplot,
};
