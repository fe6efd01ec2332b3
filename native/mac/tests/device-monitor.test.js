// DeviceMonitor over the fake platform: which device each flow watches, the route kind of names
// and of what the system says about a device, which changes are reported, and the order of
// events from start to stop.
'use strict';

const { test, beforeEach } = require('node:test');
const assert = require('node:assert/strict');
const { addon, fake, recorder, settle, waitUntil } = require('./helpers');

// The two defaults differ in kind, so a monitor watching the wrong flow is seen.
beforeEach(() => {
  fake.reset();
  fake.changeDefaultDevice({ flow: 'render', id: 10, name: 'Desk Speakers' });
  fake.changeDefaultDevice({ flow: 'capture', id: 20, name: 'My AirPods' });
});

async function firstEvent(options) {
  const r = recorder();
  const monitor = new addon.DeviceMonitor();
  assert.equal(monitor.start(options, r.event, r.error), true);
  await waitUntil(() => r.calls.event.length === 1, 'first event');
  monitor.stop();
  return r.calls.event[0][0];
}

test('only the flow "capture" watches the default input', async () => {
  const cases = [
    { options: { flow: 'capture' }, event: 'route-change:headset' },
    { options: { flow: 'render' }, event: 'route-change:speaker' },
    { options: { flow: 'Capture' }, event: 'route-change:speaker' },
    { options: { flow: 'input' }, event: 'route-change:speaker' },
    { options: { flow: '' }, event: 'route-change:speaker' },
    { options: {}, event: 'route-change:speaker' },
    { options: undefined, event: 'route-change:speaker' },
    { options: null, event: 'route-change:speaker' },
  ];
  for (const c of cases) {
    assert.equal(await firstEvent(c.options), c.event, JSON.stringify(c.options));
  }
});

test('route kinds of devices on both flows', async () => {
  const cases = [
    { device: { id: 3, name: 'Desk Speakers' }, render: 'speaker', capture: 'unknown' },
    { device: { id: 3, name: 'Desk Microphone' }, render: 'speaker', capture: 'unknown' },
    { device: { id: 3, name: 'My AirPods' }, render: 'headset', capture: 'headset' },
    { device: { id: 3, name: 'USB Headphones' }, render: 'headset', capture: 'headset' },
    { device: { id: 3, name: 'Car Hands-Free' }, render: 'headset', capture: 'headset' },
    { device: { id: 3, name: 'BLUETOOTH AUDIO' }, render: 'headset', capture: 'headset' },
    { device: { id: 0, name: 'My AirPods' }, render: 'unknown', capture: 'unknown' },
    { device: { id: null, name: 'My AirPods' }, render: 'unknown', capture: 'unknown' },
    { device: { id: 3, name: null }, render: 'speaker', capture: 'unknown' },
  ];
  for (const c of cases) {
    for (const flow of ['render', 'capture']) {
      fake.changeDefaultDevice({ flow, ...c.device });
      assert.equal(await firstEvent({ flow }), `route-change:${c[flow]}`, `${flow} ${JSON.stringify(c.device)}`);
    }
  }
});

test('a change of the watched default device gives one event each, until stop', async () => {
  const r = recorder();
  const monitor = new addon.DeviceMonitor();
  assert.equal(monitor.start({ flow: 'render' }, r.event, r.error), true);
  await waitUntil(() => r.calls.event.length === 1, 'first event');
  // The kind is read when the listener runs, so each change waits for its event.
  const changes = [
    { flow: 'render', id: 11, name: 'USB Headphones' },
    { flow: 'capture', id: 21, name: 'Desk Microphone' },
    { flow: 'render', id: 11, name: 'USB Headphones' },
    { flow: 'render', id: 0, name: null },
  ];
  for (const change of changes) {
    const expected = r.calls.event.length + (change.flow === 'render' ? 1 : 0);
    fake.changeDefaultDevice(change);
    await waitUntil(() => r.calls.event.length === expected, `event for ${JSON.stringify(change)}`);
  }
  monitor.stop();
  assert.equal(fake.state().registeredListeners, 0);
  fake.changeDefaultDevice({ flow: 'render', id: 12, name: 'Desk Speakers' });
  await settle();
  assert.deepEqual(r.calls.event.map(([event]) => event), [
    'route-change:speaker',
    'default-device-changed:headset',
    'default-device-changed:headset',
    'default-device-changed:unknown',
  ]);
  assert.deepEqual(r.calls.error, []);
});

test('route kinds from what the system says about the device: port, form factor, bus, name', async () => {
  const cases = [
    { device: { name: 'Built-in Audio Analog Stereo', port: 'analog-output-headphones', portType: 'headphones', formFactor: 'internal' },
      render: 'headset', capture: 'headset' },
    { device: { name: 'Built-in Audio Analog Stereo', port: 'analog-output-speaker', portType: 'speaker', formFactor: 'internal' },
      render: 'speaker', capture: 'unknown' },
    { device: { name: 'WH-1000XM4', formFactor: 'headphone', bus: 'bluetooth' }, render: 'headset', capture: 'headset' },
    { device: { name: 'Bluetooth Speaker', port: 'speaker-output', portType: 'speaker', bus: 'bluetooth' },
      render: 'speaker', capture: 'unknown' },
    { device: { name: 'Soundbar', bus: 'bluetooth' }, render: 'headset', capture: 'headset' },
    { device: { name: 'USB Headphones', formFactor: 'speaker' }, render: 'speaker', capture: 'unknown' },
    { device: { name: 'USB Headphones', bus: 'usb' }, render: 'headset', capture: 'headset' },
  ];
  for (const c of cases) {
    for (const flow of ['render', 'capture']) {
      fake.changeDefaultDevice({ flow, id: 3, ...c.device });
      assert.equal(await firstEvent({ flow }), `route-change:${c[flow]}`, `${flow} ${JSON.stringify(c.device)}`);
    }
  }
});

// A laptop card: one sink whose active port changes when headphones are plugged in.
const card = { flow: 'render', id: 10, name: 'Built-in Audio Analog Stereo', formFactor: 'internal', bus: 'pci' };
const speakers = { ...card, port: 'analog-output-speaker', portType: 'speaker' };
const headphones = { ...card, port: 'analog-output-headphones', portType: 'headphones' };
const lineOut = { ...card, port: 'analog-output-lineout', portType: 'line' };

test('changes of the default device itself: a new port or a new kind is reported, nothing else', async () => {
  fake.changeDefaultDevice(speakers);
  const r = recorder();
  const monitor = new addon.DeviceMonitor();
  assert.equal(monitor.start({ flow: 'render' }, r.event, r.error), true);
  const changes = [
    { what: 'headphones plugged in', properties: headphones, event: 'default-device-changed:headset' },
    { what: 'the volume changed (the same route)', properties: headphones },
    { what: 'headphones pulled out', properties: speakers, event: 'default-device-changed:speaker' },
    { what: 'another port of the same kind', properties: lineOut, event: 'default-device-changed:speaker' },
    { what: 'a new description of the same kind', properties: { ...lineOut, name: 'Laptop Audio' } },
    { what: 'a form factor that changes the kind', properties: { ...lineOut, port: '', portType: '', formFactor: 'headset' },
      event: 'default-device-changed:headset' },
    { what: 'a change of the input device', properties: { ...headphones, flow: 'capture', id: 20 } },
    { what: 'another default device of the same route', device: { ...lineOut, port: '', portType: '', formFactor: 'headset', id: 11 },
      event: 'default-device-changed:headset' },
  ];
  try {
    await waitUntil(() => r.calls.event.length === 1, 'first event');
    for (const change of changes) {
      const before = r.calls.event.length;
      if (change.device) fake.changeDefaultDevice(change.device);
      else fake.changeDeviceProperties(change.properties);
      // A change that is not reported is seen as such once the next one is.
      if (change.event) await waitUntil(() => r.calls.event.length === before + 1, change.what);
    }
    await settle();
  } finally {
    monitor.stop();
  }
  assert.deepEqual(r.calls.event.map(([event]) => event),
    ['route-change:speaker', ...changes.filter((change) => change.event).map((change) => change.event)]);
  assert.deepEqual(r.calls.error, []);
});

test('a refused registration sends no event', async () => {
  fake.configure({ listenerStatus: 560947818 });
  const r = recorder();
  const monitor = new addon.DeviceMonitor();
  assert.equal(monitor.start({}, r.event, r.error), false);
  await waitUntil(() => r.calls.error.length === 1, 'error');
  fake.changeDefaultDevice({ flow: 'render', id: 3, name: 'Desk Speakers' });
  await settle();
  assert.deepEqual(r.calls.error, [['Failed to register CoreAudio device listener']]);
  assert.deepEqual(r.calls.event, []);
  assert.equal(monitor.isRunning(), false);
});
