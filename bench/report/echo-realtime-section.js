// Section 1, continued: echo cancellation in real time on private PulseAudio and PipeWire
// servers, fed as examples/host-app feeds it, with the real-time targets and the plot.
'use strict';

const path = require('node:path');
const kit = require('./report-kit');

const SERVERS = ['pulseaudio', 'pipewire'];
const ERLE_TARGET_DB = 30;
const NEAR_END_KEPT_DB = -3;

function method() {
  kit.emit('### In real time', '',
    'The demo\'s echo path on a private sound server of each kind (`bench/echo/realtime-echo.sh`):',
    'the far end plays on `virt_out` (48 kHz stereo), a `module-loopback` with 60 ms of latency',
    'carries its monitor at -10 dB into `mic_feed` (16 kHz mono), whose monitor is the default',
    'source. `Capture` (stereo) and `MicrophoneCapture` (mono) run through the shipped addon, and',
    '`CaptureJoiner` feeds `AudioProcessingModule` exactly as `examples/host-app` does. The tracks',
    '(30 s, the benchmark\'s two espeak-ng talkers at -20 and -24 dBFS, played with `pacat`): the far',
    'end talks 0–12 s and 15–30 s; the near end talks into `mic_feed` alone 12–15 s and during the far',
    'end 18–22 s. The near end is located in the recorded microphone by correlation over its lone',
    'talk; from there the figures are those of the offline bench: ERLE over 100 ms far-end-only',
    'windows with audible echo from 5 s on, and the least-squares gain of the played near end within',
    'the cleaned output (lags up to 20 ms).',
    '');
}

function table(runs) {
  kit.emit(...kit.table(
    ['Server', 'ERLE after convergence (dB)', 'before the near end', 'after double talk',
      'lowest 500 ms ERLE', 'near-end kept, double talk (dB)', 'near end alone (dB)',
      'far-end frames fed', 'silence in their place', 'dropped'],
    runs.map(({ server, r }) => [server, kit.fmt(r.erleAfterConvergenceDb), kit.fmt(r.erleBeforeNearEndDb),
      kit.fmt(r.erleAfterDoubleTalkDb), kit.fmt(r.lowest500msErleDb), kit.fmt(r.nearEndKeptDb),
      kit.fmt(r.nearEndAloneKeptDb), r.joiner.reverseFrames, r.joiner.silentReverseFrames,
      r.joiner.droppedReverseFrames]),
  ));
}

function plot(runs) {
  kit.gnuplot(path.join(__dirname, 'echo-realtime-plot.gp'), {
    files: runs.map(({ server }) => path.join(kit.outDir, `realtime-${server}.tsv`)).join(' '),
    titles: runs.map(({ server }) => server).join(' '),
    output: path.join(kit.resultsDir, 'echo-realtime.png'),
  });
  kit.emit('![ERLE and near end kept over time, real time on both servers](echo-realtime.png)', '');
}

function write() {
  method();
  const erleTitle = 'Echo in real time: ERLE after convergence';
  const nearTitle = 'Echo in real time: near-end speech in double talk';
  const runs = SERVERS.map((server) => ({ server, r: kit.readJson(`realtime-${server}.json`) }));
  const measured = runs.filter(({ r }) => r);
  const missing = runs.filter(({ r }) => !r)
    .map(({ server }) => `${server}: ${kit.skipped(`echo_realtime_${server}`) ?? 'no figures'}`);
  if (measured.length === 0) {
    kit.notMeasured(erleTitle, `≥ ${ERLE_TARGET_DB} dB on both servers`, missing.join('; '));
    return;
  }
  table(measured);
  plot(measured);
  if (missing.length) kit.emit(`**Not measured.** ${missing.join('; ')}`, '');
  const list = (key, digits = 2) => measured.map(({ server, r }) => `${server} ${kit.fmt(r[key], digits)} dB`).join(', ');
  const allServers = missing.length === 0;
  kit.summary.push([erleTitle, `≥ ${ERLE_TARGET_DB} dB on both servers`, list('erleAfterConvergenceDb'),
    kit.met(allServers && measured.every(({ r }) => r.erleAfterConvergenceDb >= ERLE_TARGET_DB))]);
  kit.summary.push([nearTitle, `kept ≥ ${NEAR_END_KEPT_DB} dB`, list('nearEndKeptDb'),
    kit.met(allServers && measured.every(({ r }) => r.nearEndKeptDb >= NEAR_END_KEPT_DB))]);
}

module.exports = { write };
