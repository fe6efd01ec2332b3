// WAV files as written are complete files that other tools read.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { WavWriter } = require('../src/wav-writer');

function tempDir(t) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'wav-test-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  return dir;
}

test('wav: header sizes match the data after close, and sox reads it', (t) => {
  const file = path.join(tempDir(t), 'a.wav');
  const w = new WavWriter(file, 48000, 1);
  w.write(Buffer.alloc(960, 1));
  w.write(Buffer.alloc(960, 2));
  assert.equal(w.seconds, 0.02);
  w.close();
  w.close();
  const data = fs.readFileSync(file);
  assert.equal(data.length, 44 + 1920);
  assert.equal(data.toString('ascii', 0, 4), 'RIFF');
  assert.equal(data.readUInt32LE(4), 36 + 1920);
  assert.equal(data.readUInt32LE(24), 48000);
  assert.equal(data.readUInt32LE(40), 1920);
  const info = execFileSync('soxi', ['-s', file], { encoding: 'utf8' }).trim();
  assert.equal(info, '960');
});

test('wav: stereo header and writes after close are ignored', (t) => {
  const file = path.join(tempDir(t), 'b.wav');
  const w = new WavWriter(file, 16000, 2);
  w.write(Buffer.alloc(640));
  w.close();
  w.write(Buffer.alloc(640));
  const data = fs.readFileSync(file);
  assert.equal(data.readUInt16LE(22), 2);
  assert.equal(data.readUInt32LE(28), 64000);
  assert.equal(data.readUInt16LE(32), 4);
  assert.equal(data.length, 44 + 640);
});
