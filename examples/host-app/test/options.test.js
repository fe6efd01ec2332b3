// The host's command line, including the only argument a restore launch gives it.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { parseOptions } = require('../src/options');

const env = { HOST_APP_USER_DATA: '/data/host' };

const accepted = [
  { name: 'no arguments', argv: [], expect: { durationSeconds: null, accelerator: 'CommandOrControl+Alt+V', userDataPath: '/data/host', outDir: '/data/host/recordings', panicRestore: false } },
  { name: 'the restore flag alone', argv: ['--panic-restore'], expect: { panicRestore: true, userDataPath: '/data/host' } },
  { name: 'durations, shortcut and directories', argv: ['--duration', '15', '--restore-duration', '2.5', '--accelerator', 'Ctrl+Shift+F5', '--user-data', '/u', '--out', '/o'],
    expect: { durationSeconds: 15, restoreDurationSeconds: 2.5, accelerator: 'Ctrl+Shift+F5', userDataPath: '/u', outDir: '/o' } },
  { name: 'delay hint and plain output', argv: ['--stream-delay-ms', '40', '--plain'], expect: { streamDelayMs: 40, plain: true } },
];
for (const c of accepted) {
  test(`options: ${c.name}`, () => {
    const options = parseOptions(c.argv, env);
    for (const [key, value] of Object.entries(c.expect)) assert.deepEqual(options[key], value, key);
  });
}

test('options: without HOST_APP_USER_DATA the state directory is used', () => {
  assert.equal(parseOptions([], { XDG_STATE_HOME: '/state' }).userDataPath, path.join('/state', 'host-app'));
});

const refused = [
  { name: 'an unknown argument', argv: ['--frobnicate'], message: /unknown argument "--frobnicate"/ },
  { name: 'a missing value', argv: ['--duration'], message: /--duration needs a value/ },
  { name: 'a negative duration', argv: ['--duration', '-1'], message: /--duration needs a number of seconds/ },
  { name: 'a duration that is no number', argv: ['--restore-duration', 'soon'], message: /--restore-duration needs a number of seconds/ },
  { name: 'a fractional delay', argv: ['--stream-delay-ms', '1.5x'], message: /--stream-delay-ms needs a whole number/ },
];
for (const c of refused) {
  test(`options: ${c.name} is refused`, () => {
    assert.throws(() => parseOptions(c.argv, env), c.message);
  });
}
