// Snapshots survive a round trip; anything unusable reads as no snapshot.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { saveSnapshot, loadSnapshot, snapshotPath } = require('../src/snapshot');

function tempDir(t) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'snapshot-test-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  return dir;
}

test('snapshot: saved state reads back, in a directory created on demand', (t) => {
  const dir = path.join(tempDir(t), 'nested', 'user-data');
  const written = saveSnapshot(dir, { counters: { systemChunks: 7 }, route: 'speaker' });
  assert.equal(written, snapshotPath(dir));
  const snapshot = loadSnapshot(dir);
  assert.equal(snapshot.counters.systemChunks, 7);
  assert.equal(snapshot.route, 'speaker');
  assert.equal(typeof snapshot.savedAt, 'number');
  assert.deepEqual(fs.readdirSync(dir), [path.basename(written)]);
});

const unusable = [
  { name: 'no file', content: null },
  { name: 'not JSON', content: '{"version": 1,' },
  { name: 'not an object', content: '[1]' },
  { name: 'another version', content: '{"version": 2}' },
];
for (const c of unusable) {
  test(`snapshot: ${c.name} reads as none`, (t) => {
    const dir = tempDir(t);
    if (c.content !== null) fs.writeFileSync(snapshotPath(dir), c.content);
    assert.equal(loadSnapshot(dir), null);
  });
}
