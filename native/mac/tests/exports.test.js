// The shipped module, loaded in plain node: its export table in order and its entry symbols.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const path = require('node:path');

const modulePath = path.resolve(process.env.MAC_SYSTEM_AUDIO_ADDON);

test('the shipped module exports exactly its classes and functions, in order', () => {
  const addon = require(modulePath);
  const expected = ['Capture', 'MicrophoneCapture', 'DeviceMonitor'];
  // The audio-processing class joins the table right after the capture classes once it is built in.
  if ('AudioProcessingModule' in addon) {
    expected.push('AudioProcessingModule');
  }
  expected.push('checkScreenCaptureAccess', 'requestScreenCaptureAccess', 'probeSystemAudioAccess');
  assert.deepEqual(Object.keys(addon), expected);
  for (const name of ['Capture', 'MicrophoneCapture', 'DeviceMonitor']) {
    assert.equal(addon[name].name, name);
    assert.deepEqual(Object.getOwnPropertyNames(addon[name].prototype).sort(), ['constructor', 'isRunning', 'start', 'stop']);
  }
});

test('the module exports both Node-API entry points', () => {
  const symbols = execFileSync('nm', ['-D', '--defined-only', modulePath], { encoding: 'utf8' })
    .split('\n').filter((line) => / T /.test(line)).map((line) => line.split(' ').pop());
  for (const entry of ['napi_register_module_v1', 'node_api_module_get_api_version_v1']) {
    assert.ok(symbols.includes(entry), entry);
  }
});
