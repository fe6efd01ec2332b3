// Levels in dBFS and the echo-reduction estimate.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { frameDbfs, LevelWindow, EchoReduction, formatDb } = require('../src/levels');

function sine(amplitude, samples = 480) {
  const b = Buffer.alloc(samples * 2);
  for (let i = 0; i < samples; i++) b.writeInt16LE(Math.round(amplitude * Math.sin((2 * Math.PI * i) / 48)), i * 2);
  return b;
}

test('levels: a full-scale sine is about -3 dBFS, half scale about -9, silence -inf', () => {
  assert.ok(Math.abs(frameDbfs(sine(32767)) - -3.01) < 0.05);
  assert.ok(Math.abs(frameDbfs(sine(16384)) - -9.03) < 0.05);
  assert.equal(frameDbfs(Buffer.alloc(960)), -Infinity);
});

test('levels: a window averages what was added and starts again after take', () => {
  const w = new LevelWindow();
  w.add(sine(32767));
  w.add(Buffer.alloc(960));
  assert.ok(Math.abs(w.take() - -6.02) < 0.05);
  assert.equal(w.take(), -Infinity);
});

test('echo reduction: counts only frames while the far end talks', () => {
  const r = new EchoReduction();
  assert.equal(r.db, null);
  r.add(sine(20000), sine(20000), false);
  assert.equal(r.db, null);
  r.add(sine(20000), sine(2000), true);
  assert.ok(Math.abs(r.db - 20) < 0.1);
});

test('echo reduction: a cleaned frame of pure silence does not divide by zero', () => {
  const r = new EchoReduction();
  r.add(sine(1000), Buffer.alloc(960), true);
  assert.ok(Number.isFinite(r.db) && r.db > 0);
});

test('formatDb', () => {
  assert.equal(formatDb(null), 'n/a');
  assert.equal(formatDb(-Infinity), '-inf');
  assert.equal(formatDb(-12.345), '-12.3');
});
