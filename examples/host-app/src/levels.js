// Signal levels in dBFS and the running echo-reduction estimate.
'use strict';

const FULL_SCALE = 32768;
// Below this the far end counts as silent, so its frames say nothing about echo.
const FAR_END_ACTIVE_DBFS = -50;

function sumOfSquares(frame) {
  let sum = 0;
  for (let i = 0; i + 1 < frame.length; i += 2) {
    const s = frame.readInt16LE(i);
    sum += s * s;
  }
  return sum;
}

// fullScale: 32768 for 16-bit samples, 1 for floats.
function dbfsFromEnergy(energy, samples, fullScale = FULL_SCALE) {
  if (samples === 0 || energy === 0) return -Infinity;
  return 10 * Math.log10(energy / samples / (fullScale * fullScale));
}

// Sum of squares of a relay record's samples, scaled to float full scale (1.0).
function recordEnergy({ formatTag, data }) {
  if (formatTag === 1) return { energy: sumOfSquares(data) / (FULL_SCALE * FULL_SCALE), samples: data.length >> 1 };
  let energy = 0;
  for (let i = 0; i + 4 <= data.length; i += 4) {
    const s = data.readFloatLE(i);
    energy += s * s;
  }
  return { energy, samples: data.length >> 2 };
}

function frameDbfs(frame) {
  return dbfsFromEnergy(sumOfSquares(frame), frame.length >> 1);
}

// RMS level over everything added since the last read.
class LevelWindow {
  constructor() { this.energy = 0; this.samples = 0; }
  add(frame) { this.energy += sumOfSquares(frame); this.samples += frame.length >> 1; }
  take() {
    const db = dbfsFromEnergy(this.energy, this.samples);
    this.energy = 0;
    this.samples = 0;
    return db;
  }
}

// Echo reduction so far: microphone energy before and after the canceller, counted
// only while the far end is talking (near-end talk in those frames lowers the figure).
class EchoReduction {
  constructor() { this.rawEnergy = 0; this.cleanEnergy = 0; this.frames = 0; }
  add(rawFrame, cleanFrame, farEndActive) {
    if (!farEndActive) return;
    this.rawEnergy += sumOfSquares(rawFrame);
    this.cleanEnergy += sumOfSquares(cleanFrame);
    this.frames += 1;
  }
  // Decibels, or null until there has been echo to measure.
  get db() {
    if (this.frames === 0 || this.rawEnergy === 0) return null;
    return 10 * Math.log10(this.rawEnergy / Math.max(this.cleanEnergy, 1));
  }
}

function formatDb(db) {
  if (db === null || db === undefined) return 'n/a';
  if (db === -Infinity) return '-inf';
  return db.toFixed(1);
}

module.exports = { frameDbfs, dbfsFromEnergy, recordEnergy, LevelWindow, EchoReduction, formatDb, FAR_END_ACTIVE_DBFS };
