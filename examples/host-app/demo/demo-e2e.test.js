// End to end: the demo scenario, shortened, on private servers; its summary must show
// the whole panic cycle with real echo removed and real relay records.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');

const ROOT = path.resolve(__dirname, '..', '..', '..');
const MIN_ECHO_REDUCTION_DB = 6;

test('demo: shutdown with a snapshot, restore launch and normal quit, summarised', { timeout: 170_000 }, (t) => {
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'demo-e2e-'));
  t.after(() => fs.rmSync(tmp, { recursive: true, force: true }));
  const result = spawnSync(path.join(ROOT, 'scripts', 'demo.sh'), {
    env: { ...process.env, TMPDIR: tmp, DEMO_SECONDS: '7', RESTORED_SECONDS: '3', DEMO_PRIVATE_SERVICES: '1' },
    encoding: 'utf8',
    timeout: 160_000,
  });
  const out = result.stdout;
  assert.equal(result.status, 0, `${out}\n${result.stderr}`);
  assert.match(out, /RESULT: all \d+ steps happened/);

  for (const step of [
    /\[ok\] panic\.shutdown received \(id native-mac-\d+, deadline 3000 ms\)/,
    /\[ok\] snapshot saved and acknowledged with snapshotPersisted true/,
    /\[ok\] vigil relaunched the host with --panic-restore/,
    /\[ok\] restored host read the snapshot of panic native-mac-\d+/,
    /\[ok\] normal quit/,
  ]) assert.match(out, step);

  const reduction = Number(/echo reduction: (-?[\d.]+) dB/.exec(out)?.[1]);
  assert.ok(reduction >= MIN_ECHO_REDUCTION_DB, `echo reduction ${reduction} dB`);
  const records = Number(/received (\d+) sysaudio-relay records/.exec(out)?.[1]);
  assert.ok(records > 0);

  const wavs = [...out.matchAll(/^ {2}(\/\S+\.wav) \(/gm)].map((m) => m[1]);
  assert.equal(wavs.length, 6);
  for (const wav of wavs) assert.ok(fs.statSync(wav).size > 44 + 48000, wav);
});
