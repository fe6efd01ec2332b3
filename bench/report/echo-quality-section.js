// Section 1: echo cancellation quality, ours against speexdsp on the same scenarios, with plots.
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const kit = require('./report-kit');

const ERLE_MARGIN_DB = 10;
const NEAR_END_TOLERANCE_DB = 2;
const GROUPS = ['48k-speech', '48k-ssnoise', '16k-speech', '16k-ssnoise'];

function method() {
  kit.emit(
    'Each scenario is 20 s, mono, built by `bench/echo/Scenario.cpp` from two espeak-ng talkers',
    '(`bench/echo/*-talker.txt`) or fixed-seed speech-shaped noise (white noise through a 100 Hz',
    'high-pass and a 500 Hz low-pass) as the far end at -20 dBFS. The echo path is the stated delay',
    'followed by a 40 ms impulse response (direct tap, then random reflections decaying with an 8 ms',
    'time constant) at -10 dB. Near-end speech at -24 dBFS is added in the double-talk segments',
    '9–12 s and 15–17 s; background white noise at -90 or -60 dBFS runs throughout. Both cancellers',
    'get exactly the same 16-bit frames, 10 ms at a time. Ours is told the delay with',
    '`SetStreamDelayMs`; speexdsp (echo canceller + preprocessor, sampling rate set) is told it the',
    'way a host would: its reference is delayed by the reported delay, and its filter tail covers',
    'the rest of the echo path plus 20 ms.',
    '',
    '- **ERLE**: 10·log10(microphone energy / output energy) over the far-end-only samples after 5 s,',
    '  leaving out the 20 ms after the near end stops (a canceller\'s delayed output of its speech).',
    '- **Near-end kept**: the least-squares gain (dB) of the clean near-end speech within the output',
    '  during double talk, searched over lags up to 20 ms (speexdsp\'s preprocessor delays its output',
    '  by one frame), so residual echo and noise do not count as kept speech. 0 dB is untouched.',
    '- **Convergence**: start of the first 100 ms window from which ERLE stays above 10 dB until the',
    '  first double talk (windows in far-end pauses are skipped); "never" when it does not.',
    '',
  );
}

function write() {
  kit.emit('## 1. Echo cancellation quality', '');
  method();
  const title = 'Echo cancellation quality';
  const reason = kit.skipped('echo_quality');
  // Room scenarios have their own section.
  const rows = kit.readJson('echo/echo_quality.json')?.filter((r) => !r.roomRt60Ms);
  if (!rows) {
    kit.notMeasured(title, `ERLE ≥ speexdsp + ${ERLE_MARGIN_DB} dB`, reason ?? 'no figures');
    return;
  }
  const conv = (q) => (q.convergenceS === null ? 'never' : `${kit.fmt(q.convergenceS, 1)} s`);
  const measured = rows.filter((r) => r.ours);
  kit.emit(...kit.table(
    ['Scenario', 'ERLE ours (dB)', 'ERLE speexdsp (dB)', 'difference', `≥ +${ERLE_MARGIN_DB} dB`,
      'near-end kept ours (dB)', 'speexdsp (dB)', 'difference', `≥ −${NEAR_END_TOLERANCE_DB} dB`,
      'convergence ours', 'speexdsp'],
    rows.map((r) => {
      const erleDiff = r.ours ? r.ours.erleDb - r.speex.erleDb : null;
      const nearDiff = r.ours ? r.ours.nearEndKeptDb - r.speex.nearEndKeptDb : null;
      return [r.name, kit.fmt(r.ours?.erleDb), kit.fmt(r.speex.erleDb), kit.fmt(erleDiff),
        r.ours ? kit.met(erleDiff >= ERLE_MARGIN_DB) : '—', kit.fmt(r.ours?.nearEndKeptDb),
        kit.fmt(r.speex.nearEndKeptDb), kit.fmt(nearDiff),
        r.ours ? kit.met(nearDiff >= -NEAR_END_TOLERANCE_DB) : '—',
        r.ours ? conv(r.ours) : '—', conv(r.speex)];
    }),
  ));
  kit.emit('Scenario names: rate, far end (speech or speech-shaped noise), echo delay (ms), noise',
    '(-dBFS), reported delay (ms).', '');
  byBackend(rows);

  for (const group of GROUPS) {
    const png = `erle-${group}.png`;
    kit.gnuplot(path.join(__dirname, 'erle-plot.gp'),
      { dir: path.join(kit.outDir, 'echo'), group, output: path.join(kit.resultsDir, png) });
    kit.emit(`![ERLE over time, ${group}](${png})`, '');
  }

  if (measured.length === 0) {
    kit.notMeasured(title, `ERLE ≥ speexdsp + ${ERLE_MARGIN_DB} dB`,
      'our engine (`mossgate::ApmEngine`) is not built; speexdsp figures only');
    return;
  }
  limits(measured);
  const erleMet = measured.filter((r) => r.ours.erleDb - r.speex.erleDb >= ERLE_MARGIN_DB);
  const worstErle = Math.min(...measured.map((r) => r.ours.erleDb - r.speex.erleDb));
  const nearMet = measured.filter((r) => r.ours.nearEndKeptDb - r.speex.nearEndKeptDb >= -NEAR_END_TOLERANCE_DB);
  const worstNear = Math.min(...measured.map((r) => r.ours.nearEndKeptDb - r.speex.nearEndKeptDb));
  kit.summary.push([`${title}: ERLE`, `≥ speexdsp + ${ERLE_MARGIN_DB} dB in every scenario`,
    `${erleMet.length} of ${rows.length} scenarios; worst difference ${kit.fmt(worstErle)} dB`,
    kit.met(erleMet.length === rows.length)]);
  kit.summary.push([`${title}: near-end speech in double talk`,
    `within ${NEAR_END_TOLERANCE_DB} dB of speexdsp`,
    `${nearMet.length} of ${rows.length} scenarios; worst difference ${kit.fmt(worstNear)} dB`,
    kit.met(nearMet.length === rows.length)]);
}

// Every webrtc-audio-processing release the benchmark ran against: the build's own in echo/,
// others in echo-*/ (other native builds, the Debian 13 root), each labelled by the release its
// build compiled.
function backendRuns() {
  return fs.readdirSync(kit.outDir)
    .filter((dir) => /^echo(-.+)?$/.test(dir))
    .sort((a, b) => (a === 'echo' ? -1 : b === 'echo' ? 1 : a.localeCompare(b)))
    .map((dir) => ({
      label: readText(path.join(dir, 'backend.txt')) ?? dir,
      rows: kit.readJson(path.join(dir, 'echo_quality.json')),
    }))
    .filter((run) => run.rows?.some((r) => r.ours));
}

function readText(name) {
  const file = path.join(kit.outDir, name);
  return fs.existsSync(file) ? fs.readFileSync(file, 'utf8').trim() || null : null;
}

// One column per release beside speexdsp (from the build's own run), on the same scenarios.
function byBackend(rows) {
  const runs = backendRuns();
  if (runs.length === 0) return;
  const others = ['echo_quality_debian13'].map(kit.skipped).filter(Boolean);
  kit.emit('### By webrtc-audio-processing release', '',
    `Our engine over each webrtc-audio-processing of this run (${runs.map((r) => r.label).join(', ')}),`,
    'on the same scenarios and frames: the default build\'s own copy (vendored, from `third_party/`),',
    'the system library of this machine (`-DWEBRTC_APM_SOURCE=system`) and that of the Debian 13 root',
    '(`scripts/debian13.sh echo-quality`).',
    ...others.map((reason) => `Debian 13 root: ${reason}.`), '');
  const quality = (run, name) => run.rows.find((r) => r.name === name)?.ours;
  const release = (run) => run.label.replace('webrtc-audio-processing ', '');
  kit.emit(...kit.table(
    ['Scenario', ...runs.map((r) => `ERLE ${release(r)} (dB)`), 'ERLE speexdsp (dB)',
      ...runs.map((r) => `near-end kept ${release(r)} (dB)`), 'speexdsp (dB)'],
    rows.map((row) => [row.name,
      ...runs.map((run) => kit.fmt(quality(run, row.name)?.erleDb)), kit.fmt(row.speex.erleDb),
      ...runs.map((run) => kit.fmt(quality(run, row.name)?.nearEndKeptDb)),
      kit.fmt(row.speex.nearEndKeptDb)]),
  ));
}

const mean = (values) => values.reduce((a, b) => a + b, 0) / values.length;
const range = (values) => `${kit.fmt(Math.min(...values), 1)} to ${kit.fmt(Math.max(...values), 1)}`;

// What the figures show about the misses, computed from this run.
function limits(rows) {
  const reported = rows.filter((r) => r.reportedDelayMs === r.echoDelayMs);
  const unreported = rows.filter((r) => r.reportedDelayMs === 0);
  const byDelay = [20, 60, 150].map((d) => {
    const at = unreported.filter((r) => r.echoDelayMs === d);
    return `${kit.fmt(mean(at.map((r) => r.ours.erleDb)), 1)} against ${kit.fmt(mean(at.map((r) => r.speex.erleDb)), 1)} dB at ${d} ms`;
  });
  const oldRelease = kit.environment().includes('0.3 backend');
  kit.emit(
    '**What the figures show.** Our engine runs on the webrtc-audio-processing release named in',
    oldRelease
      ? 'the run conditions above: its 0.3 backend (Debian 12 ships only the 0.3 series), where the'
      : 'the run conditions above. With the true delay reported,',
    ...(oldRelease ? ['field trials that tune the version-2 echo canceller do not apply. With the true delay reported,'] : []),
    `our ERLE minus speexdsp's is ${range(reported.map((r) => r.ours.erleDb - r.speex.erleDb))} dB. With`,
    `0 reported (mean ERLE ours ${byDelay.join(', ')}),`,
    ...(oldRelease ? ['the 0.3 backend finds the delay from the signals. ERLE is'] : ['the canceller finds the delay itself. ERLE is']),
    'energy-weighted, so the loud windows set it (speexdsp\'s ERLE ranges over',
    `${range(rows.map((r) => r.speex.erleDb))} dB across the scenarios); the plots show the`,
    'window-by-window picture. During double talk ours keeps',
    `${range(rows.map((r) => r.speex.nearEndKeptDb - r.ours.nearEndKeptDb))} dB less near-end speech`,
    'than speexdsp: its echo suppression and noise suppression take the near end down with the',
    `residual echo, where speexdsp's preprocessor keeps it within ${kit.fmt(-Math.min(...rows.map((r) => r.speex.nearEndKeptDb)), 1)} dB.`, '');
}

module.exports = { write };
