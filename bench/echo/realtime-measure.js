// Figures of a real-time echo run: where the near-end track lies in the recorded microphone,
// ERLE over the far-end-only windows after convergence, and the near end kept (the least-squares
// gain of the played near-end speech within the cleaned output), overall and over time.
'use strict';

// Seconds of the played tracks: the far end talks except while the near end talks alone; the
// near end talks alone once, then during the far end (double talk).
const TIMELINE = {
  durationS: 30,
  farEnd: [[0, 12], [15, 30]],
  nearEnd: [[12, 15], [18, 22]],
  nearAlone: [12, 15],
  doubleTalk: [18, 22],
  measureFromS: 5,
};
const WINDOW_S = 0.1;
const NEAR_WINDOW_S = 0.5;
const MAX_OUTPUT_LAG_S = 0.02;
// Windows whose microphone energy is below this share of the mean are far-end pauses.
const AUDIBLE_SHARE = 1e-2;

const energy = (x, from, to) => {
  let e = 0;
  for (let i = Math.max(0, from); i < Math.min(x.length, to); i++) e += (x[i] / 32768) ** 2;
  return e;
};
const db = (ratio) => 10 * Math.log10(ratio);

// The offset of the track's first sample in the recording: coarse on 2 ms energy blocks over the
// near end talking alone, then to the sample.
function locateTrack(raw, track, rateHz) {
  const block = rateHz / 500;
  const [from, to] = TIMELINE.nearAlone.map((s) => Math.round(s * rateHz));
  const envelope = (x, start, count) => Array.from({ length: count }, (_, b) => energy(x, start + b * block, start + (b + 1) * block));
  const trackEnvelope = envelope(track, from, (to - from) / block);
  const rawEnvelope = envelope(raw, 0, Math.floor(raw.length / block));
  let best = { score: -Infinity, lag: 0 };
  for (let lag = -from / block; lag + from / block + trackEnvelope.length <= rawEnvelope.length; lag++) {
    let cross = 0;
    let power = 0;
    for (let b = 0; b < trackEnvelope.length; b++) {
      const r = rawEnvelope[from / block + lag + b];
      cross += trackEnvelope[b] * r;
      power += r * r;
    }
    const score = power > 0 ? cross / Math.sqrt(power) : 0;
    if (score > best.score) best = { score, lag };
  }
  let fine = { score: -Infinity, offset: 0 };
  for (let offset = best.lag * block - 2 * block; offset <= best.lag * block + 2 * block; offset++) {
    let cross = 0;
    for (let n = from; n < to; n++) cross += track[n] * (raw[n + offset] ?? 0);
    if (cross > fine.score) fine = { score: cross, offset };
  }
  return fine.offset;
}

// Gain (dB) of the near-end reference within the output over [from, to), best lag.
function fitNearEnd(output, reference, from, to, lags) {
  let best = { gain: 0, lag: 0 };
  for (let lag = 0; lag <= lags; lag++) {
    let cross = 0;
    let power = 0;
    for (let n = from; n < to; n++) {
      cross += (output[n + lag] ?? 0) * reference[n];
      power += reference[n] * reference[n];
    }
    const gain = power > 0 ? cross / power : 0;
    if (Math.abs(gain) > Math.abs(best.gain)) best = { gain, lag };
  }
  return { keptDb: 20 * Math.log10(Math.max(Math.abs(best.gain), 1e-10)), lag: best.lag };
}

function measure({ rateHz, raw, cleaned, nearTrack }) {
  const offset = locateTrack(raw, nearTrack, rateHz);
  // The near end as it lies in the recording; zero outside the track.
  const reference = new Float64Array(raw.length);
  for (let n = Math.max(0, offset); n < Math.min(raw.length, offset + nearTrack.length); n++) reference[n] = nearTrack[n - offset];
  const at = (s) => Math.round(s * rateHz) + offset;
  const window = Math.round(WINDOW_S * rateHz);

  const windows = [];
  for (let start = Math.max(0, at(0)); start + window <= Math.min(raw.length, at(TIMELINE.durationS)); start += window) {
    windows.push({
      timeS: (start - offset) / rateHz,
      raw: energy(raw, start, start + window),
      cleaned: energy(cleaned, start, start + window),
      nearAround: energy(reference, start - window, start + 2 * window),
    });
  }
  const farOnly = windows.filter((w) => w.nearAround === 0);
  const meanRaw = farOnly.reduce((sum, w) => sum + w.raw, 0) / Math.max(1, farOnly.length);
  for (const w of farOnly) w.usable = w.raw > meanRaw * AUDIBLE_SHARE;
  const converged = farOnly.filter((w) => w.usable && w.timeS >= TIMELINE.measureFromS);
  const sum = (list, key) => list.reduce((total, w) => total + w[key], 0);
  const erleDb = db(sum(converged, 'raw') / Math.max(sum(converged, 'cleaned'), 1e-20));
  const beforeNearEnd = converged.filter((w) => w.timeS < TIMELINE.nearAlone[0]);
  const afterDoubleTalk = converged.filter((w) => w.timeS >= TIMELINE.doubleTalk[1]);

  const lags = Math.round(MAX_OUTPUT_LAG_S * rateHz);
  const doubleTalk = fitNearEnd(cleaned, reference, at(TIMELINE.doubleTalk[0]), at(TIMELINE.doubleTalk[1]), lags);
  const nearAlone = fitNearEnd(cleaned, reference, at(TIMELINE.nearAlone[0]), at(TIMELINE.nearAlone[1]), lags);

  const series = windows.map((w) => [w.timeS + WINDOW_S / 2, w.usable ? db(w.raw / Math.max(w.cleaned, 1e-20)) : NaN, NaN]);
  const nearWindow = Math.round(NEAR_WINDOW_S * rateHz);
  for (const [fromS, toS] of TIMELINE.nearEnd) {
    for (let start = at(fromS); start + nearWindow <= at(toS); start += nearWindow) {
      const { keptDb } = fitNearEnd(cleaned, reference, start, start + nearWindow, lags);
      const index = Math.min(series.length - 1, Math.max(0, Math.floor((start - offset) / window)));
      series[index][2] = keptDb;
    }
  }
  const lowest500ms = lowestWindowedErle(windows.filter((w) => w.timeS >= TIMELINE.measureFromS));
  return {
    figures: {
      trackOffsetMs: (offset / rateHz) * 1000,
      erleAfterConvergenceDb: erleDb,
      erleBeforeNearEndDb: db(sum(beforeNearEnd, 'raw') / Math.max(sum(beforeNearEnd, 'cleaned'), 1e-20)),
      erleAfterDoubleTalkDb: db(sum(afterDoubleTalk, 'raw') / Math.max(sum(afterDoubleTalk, 'cleaned'), 1e-20)),
      lowest500msErleDb: lowest500ms,
      nearEndKeptDb: doubleTalk.keptDb,
      nearEndAloneKeptDb: nearAlone.keptDb,
    },
    series,
  };
}

// The lowest ERLE of 500 ms spans (5 windows, stepped by one) of which at least 3 are usable.
function lowestWindowedErle(windows) {
  let lowest = null;
  for (let i = 0; i + 5 <= windows.length; i++) {
    const span = windows.slice(i, i + 5).filter((w) => w.usable);
    if (span.length < 3) continue;
    const erle = db(span.reduce((s, w) => s + w.raw, 0) / Math.max(span.reduce((s, w) => s + w.cleaned, 0), 1e-20));
    if (lowest === null || erle < lowest) lowest = erle;
  }
  return lowest;
}

module.exports = { TIMELINE, measure };
