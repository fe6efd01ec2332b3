// The frame of the three classes: argument errors, option reading, start/stop/isRunning states.
'use strict';

const { test, beforeEach } = require('node:test');
const assert = require('node:assert/strict');
const { addon, fake, recorder, settle, waitUntil } = require('./helpers');

const noop = () => {};
// Node-API's own last-error text for a callback that is not a function (it differs between Node versions).
const nodeApiFunctionError = /^(Invalid argument|A function was expected)$/;
beforeEach(() => fake.reset());

test('argument errors throw with their texts', () => {
  const cases = [
    { name: 'Capture with 3 arguments', call: () => new addon.Capture().start({}, noop, noop),
      error: { name: 'TypeError', message: 'Expected options and three callbacks' } },
    { name: 'MicrophoneCapture with no arguments', call: () => new addon.MicrophoneCapture().start(),
      error: { name: 'TypeError', message: 'Expected options and three callbacks' } },
    { name: 'DeviceMonitor with 1 argument', call: () => new addon.DeviceMonitor().start({}),
      error: { name: 'TypeError', message: 'Expected options and event callback' } },
    { name: 'Capture called without new', call: () => addon.Capture(),
      error: { name: 'TypeError', message: "Class constructors cannot be invoked without 'new'" } },
    { name: 'DeviceMonitor called without new', call: () => addon.DeviceMonitor(),
      error: { name: 'TypeError', message: "Class constructors cannot be invoked without 'new'" } },
    { name: 'a format callback that is not a function', call: () => new addon.Capture().start({}, noop, 'x', noop),
      error: { name: 'Error', message: nodeApiFunctionError } },
    { name: 'an event callback that is not a function', call: () => new addon.DeviceMonitor().start({}, 42),
      error: { name: 'Error', message: nodeApiFunctionError } },
    { name: 'an option getter that throws', call: () => new addon.Capture().start(
      { get channels() { throw new RangeError('from getter'); } }, noop, noop, noop),
    error: { name: 'RangeError', message: 'from getter' } },
  ];
  for (const c of cases) {
    assert.throws(c.call, c.error, c.name);
  }
  assert.equal(fake.state().enginesCreated, 0);
});

test('options are coerced, and anything but an object or function gives the defaults', () => {
  const cases = [
    { name: 'undefined', options: undefined, frameCount: 960, channels: 2 },
    { name: 'null', options: null, frameCount: 960, channels: 2 },
    { name: 'a number', options: 7, frameCount: 960, channels: 2 },
    { name: 'a string', options: 'bufferMillis', frameCount: 960, channels: 2 },
    { name: 'an empty object', options: {}, frameCount: 960, channels: 2 },
    { name: 'a numeric string', options: { bufferMillis: '40' }, frameCount: 1920, channels: 2 },
    { name: '-1 wraps to 4294967295', options: { bufferMillis: -1 }, frameCount: 4294967248, channels: 2 },
    { name: 'fractions truncate', options: { channels: 1.9 }, frameCount: 960, channels: 1 },
    { name: 'NaN reads 0', options: { bufferMillis: 'soon' }, frameCount: 960, channels: 2 },
    { name: 'inherited properties count', options: Object.create({ bufferMillis: 10 }), frameCount: 480, channels: 2 },
    { name: 'a function with properties', options: Object.assign(() => {}, { channels: '1' }), frameCount: 960, channels: 1 },
  ];
  for (const c of cases) {
    const capture = new addon.Capture();
    assert.equal(capture.start(c.options, noop, noop, noop), true, c.name);
    const { lastTap } = fake.state();
    capture.stop();
    assert.deepEqual([lastTap.frameCount, lastTap.channels], [c.frameCount, c.channels], c.name);
  }
});

const classes = [
  { name: 'Capture', make: () => new addon.Capture(), start: (o, r) => o.start({}, r.data, r.format, r.error) },
  { name: 'MicrophoneCapture', make: () => new addon.MicrophoneCapture(), start: (o, r) => o.start({}, r.data, r.format, r.error) },
  { name: 'DeviceMonitor', make: () => new addon.DeviceMonitor(), start: (o, r) => o.start({}, r.event, r.error) },
];

test('start, a second start, stop and stop again', () => {
  for (const c of classes) {
    const object = c.make();
    const r = recorder();
    assert.equal(object.isRunning(), false, c.name);
    assert.equal(object.stop(), undefined, `${c.name}: stop when idle`);
    assert.equal(object.isRunning(), false, c.name);
    assert.equal(c.start(object, r), true, c.name);
    const before = fake.state();
    assert.equal(c.start(object, r), true, `${c.name}: second start`);
    assert.deepEqual(fake.state(), before, `${c.name}: a second start creates nothing`);
    assert.equal(object.isRunning(), true, c.name);
    assert.equal(object.stop(), undefined, c.name);
    assert.equal(object.isRunning(), false, c.name);
    object.stop();
    const after = fake.state();
    assert.deepEqual([after.liveEngines, after.registeredListeners], [0, 0], c.name);
  }
});

test('a failed start reports exactly one message and stays idle', async () => {
  const cases = [
    { name: 'Capture', configure: { engineCreation: false }, cls: classes[0], message: 'Failed to create AVAudioEngine' },
    { name: 'MicrophoneCapture', configure: { engineCreation: false }, cls: classes[1], message: 'Failed to create AVAudioEngine' },
    { name: 'DeviceMonitor', configure: { listenerStatus: -1 }, cls: classes[2], message: 'Failed to register CoreAudio device listener' },
  ];
  for (const c of cases) {
    fake.reset();
    fake.configure(c.configure);
    const object = c.cls.make();
    const r = recorder();
    assert.equal(c.cls.start(object, r), false, c.name);
    assert.equal(object.isRunning(), false, c.name);
    await waitUntil(() => r.calls.error.length > 0, `${c.name} error`);
    await settle();
    assert.deepEqual(r.calls.error, [[c.message]], c.name);
    assert.deepEqual([r.calls.data.length, r.calls.format.length, r.calls.event.length], [0, 0, 0], c.name);
    object.stop();
  }
});

test('a DeviceMonitor without an error callback fails silently', async () => {
  fake.configure({ listenerStatus: 5 });
  const r = recorder();
  const monitor = new addon.DeviceMonitor();
  assert.equal(monitor.start({}, r.event), false);
  assert.equal(monitor.start({}, r.event, 'not a function'), false);
  await settle();
  assert.deepEqual(r.calls.event, []);
  assert.equal(monitor.isRunning(), false);
});
