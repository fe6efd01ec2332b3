// The permission functions: screen-recording check and request, and the system-audio probe's
// three result shapes with their exact properties.
'use strict';

const { test, beforeEach } = require('node:test');
const assert = require('node:assert/strict');
const { addon, fake } = require('./helpers');

beforeEach(() => fake.reset());

test('screen-capture check and request return the platform answer and ignore arguments', () => {
  for (const answer of [true, false]) {
    fake.configure({ screenCapturePreflight: answer, screenCaptureRequest: !answer });
    assert.equal(addon.checkScreenCaptureAccess(), answer);
    assert.equal(addon.checkScreenCaptureAccess('ignored', 1, {}), answer);
    assert.equal(addon.requestScreenCaptureAccess(), !answer);
    assert.equal(addon.requestScreenCaptureAccess(true), !answer);
  }
});

test('probe results', () => {
  const cases = [
    { name: 'an old system', configure: { processTapsSupported: false },
      result: { ok: false, unsupported: true, message: 'Core Audio process taps require macOS 14.2 or later' },
      created: 0, destroyed: 0 },
    { name: 'a tap created', configure: { processTapStatus: 0 },
      result: { ok: true, status: 0, statusCode: '0' }, created: 1, destroyed: 1 },
    { name: 'a tap created without an id', configure: { processTapStatus: 0, processTapId: 0 },
      result: { ok: true, status: 0, statusCode: '0' }, created: 1, destroyed: 0 },
    { name: 'permission refused', configure: { processTapStatus: 0x21686F67 },
      result: { ok: false, status: 560492391, statusCode: '!hog', permissionDenied: true,
        message: 'CoreAudio returned 560492391 (!hog)' }, created: 0, destroyed: 0 },
    { name: 'a bad parameter', configure: { processTapStatus: -50 },
      result: { ok: false, status: -50, statusCode: '-50', permissionDenied: false,
        message: 'CoreAudio returned -50 (-50)' }, created: 0, destroyed: 0 },
    { name: 'another four-character code', configure: { processTapStatus: 0x77686174 },
      result: { ok: false, status: 2003329396, statusCode: 'what', permissionDenied: false,
        message: 'CoreAudio returned 2003329396 (what)' }, created: 0, destroyed: 0 },
    { name: 'a refusal the platform puts in its own words', configure: { processTapStatus: -6, processTapFailure: 'Connection refused' },
      result: { ok: false, status: -6, statusCode: '-6', permissionDenied: false, message: 'Connection refused' },
      created: 0, destroyed: 0 },
  ];
  for (const c of cases) {
    fake.reset();
    fake.configure(c.configure);
    const result = addon.probeSystemAudioAccess('ignored');
    assert.deepEqual(result, c.result, c.name);
    assert.deepEqual(Object.keys(result), Object.keys(c.result), `${c.name}: property order`);
    const state = fake.state();
    assert.deepEqual([state.processTapsCreated, state.processTapsDestroyed], [c.created, c.destroyed], c.name);
    if (c.configure.processTapsSupported !== false) {
      assert.equal(state.lastProcessTapName, 'Wrenfield System Audio Access Probe', c.name);
    }
  }
});
