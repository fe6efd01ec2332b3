// Re-blocking keeps every byte in order whatever the chunk sizes.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { PcmReblocker } = require('./pcm-reblocker');

function bytes(n, start = 0) {
  return Buffer.from(Array.from({ length: n }, (_, i) => (start + i) & 0xff));
}

const cases = [
  { name: 'one exact frame', frame: 8, chunks: [8], frames: 1 },
  { name: 'chunks smaller than a frame', frame: 8, chunks: [2, 2, 2, 2, 2], frames: 1 },
  { name: 'one chunk holding several frames and a rest', frame: 8, chunks: [26], frames: 3 },
  { name: 'chunks straddling frame edges', frame: 8, chunks: [5, 7, 9, 3], frames: 3 },
  { name: 'an empty chunk', frame: 8, chunks: [0, 8], frames: 1 },
];

for (const c of cases) {
  test(`reblocker: ${c.name}`, () => {
    const blocker = new PcmReblocker(c.frame);
    const out = [];
    let offset = 0;
    for (const n of c.chunks) {
      blocker.push(bytes(n, offset), (f) => out.push(f));
      offset += n;
    }
    assert.equal(out.length, c.frames);
    assert.deepEqual(Buffer.concat(out), bytes(c.frames * c.frame));
  });
}

test('reblocker: frames are copies, not views of its buffer', () => {
  const blocker = new PcmReblocker(4);
  const out = [];
  blocker.push(bytes(8), (f) => out.push(f));
  assert.deepEqual(out[0], bytes(4));
});

test('reblocker: 10 ms frame sizes', () => {
  assert.equal(PcmReblocker.tenMsFrameBytes(48000, 1), 960);
  assert.equal(PcmReblocker.tenMsFrameBytes(16000, 2), 640);
  assert.throws(() => new PcmReblocker(7), RangeError);
  assert.throws(() => new PcmReblocker(0), RangeError);
});
