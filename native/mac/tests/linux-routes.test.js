// DeviceMonitor on a real sound server (PulseAudio, or PipeWire with TEST_SOUND_SERVER=pipewire):
// the route kind of sinks and sources whose properties say what they are (form factor, bus,
// description), and which changes of the server are reported. Null sinks and remapped sources
// have no ports, and PulseAudio gives ports only to sinks of real hardware: port changes are
// tested on PipeWire with a card of the test's own (pipewire-test-card), and over the fake
// platform (device-monitor.test.js).
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { spawn } = require('node:child_process');
const {
  soundServer, onPipeWire, toolEnvironment, sleep, waitUntil, withPrivateServer,
} = require('../../common/pulse/tests/pulse-test-helpers');

const addon = require(path.resolve(process.env.MAC_SYSTEM_AUDIO_ADDON));

// Properties in the quoting that both servers' module arguments take.
const properties = (values) =>
  `'${Object.entries(values).map(([name, value]) => `${name}="${value}"`).join(' ')}'`;

function addSink(server, name, values) {
  server.pactl('load-module', 'module-null-sink', `sink_name=${name}`, `sink_properties=${properties(values)}`);
}

// A source of its own (a sink's monitor has the sink's description on one server only).
function addSource(server, name, values) {
  server.pactl('load-module', 'module-remap-source', `source_name=${name}`, 'master=virt_out.monitor',
    `source_properties=${properties(values)}`);
}

function startMonitor(flow) {
  const events = [];
  const monitor = new addon.DeviceMonitor();
  assert.equal(monitor.start({ flow }, (event) => events.push(event), (error) => events.push(`error ${error}`)), true);
  return { monitor, events };
}

const devices = [
  { flow: 'render', name: 'bt_headphones', kind: 'headset', what: 'a Bluetooth headset named after the product',
    values: { 'device.description': 'WH-1000XM4', 'device.form_factor': 'headphone', 'device.bus': 'bluetooth' } },
  { flow: 'render', name: 'bt_speaker', kind: 'speaker', what: 'a Bluetooth loudspeaker',
    values: { 'device.description': 'Bluetooth Speaker', 'device.form_factor': 'speaker', 'device.bus': 'bluetooth' } },
  { flow: 'render', name: 'bt_unknown', kind: 'headset', what: 'a Bluetooth device of no known form',
    values: { 'device.description': 'Soundbar', 'device.bus': 'bluetooth' } },
  { flow: 'render', name: 'usb_headphones', kind: 'headset', what: 'a description alone',
    values: { 'device.description': 'USB Headphones', 'device.bus': 'usb' } },
  { flow: 'capture', name: 'headset_mic', kind: 'headset', what: 'a headset microphone',
    values: { 'device.description': 'USB Audio Device', 'device.form_factor': 'headset', 'device.bus': 'usb' } },
  { flow: 'capture', name: 'webcam_mic', kind: 'unknown', what: 'a webcam, whatever its description',
    values: { 'device.description': 'Headset Webcam', 'device.form_factor': 'webcam', 'device.bus': 'usb' } },
];

test(`${soundServer}: route kinds from the devices' form factor, bus and description`, async () => {
  await withPrivateServer(async (server) => {
    for (const device of devices) {
      (device.flow === 'render' ? addSink : addSource)(server, device.name, device.values);
    }
    const monitors = { render: startMonitor('render'), capture: startMonitor('capture') };
    try {
      await waitUntil(() => monitors.render.events.length === 1 && monitors.capture.events.length === 1, 'the start events');
      for (const device of devices) {
        const { events } = monitors[device.flow];
        const before = events.length;
        server.pactl(device.flow === 'render' ? 'set-default-sink' : 'set-default-source', device.name);
        await waitUntil(() => events.length > before, `the switch to ${device.name}`);
        assert.equal(events.at(-1), `default-device-changed:${device.kind}`, device.what);
      }
    } finally {
      monitors.render.monitor.stop();
      monitors.capture.monitor.stop();
    }
    assert.deepEqual(monitors.render.events[0], 'route-change:speaker');
  });
});

test(`${soundServer}: volume changes of the default sink or of another one are not reported`, async () => {
  await withPrivateServer(async (server) => {
    addSink(server, 'other', { 'device.description': 'Other' });
    const { monitor, events } = startMonitor('render');
    try {
      await waitUntil(() => events.length === 1, 'the start event');
      for (const [sink, volume] of [['virt_out', '50%'], ['other', '40%'], ['virt_out', '80%']]) {
        server.pactl('set-sink-volume', sink, volume);
        server.pactl('set-sink-mute', sink, 'toggle');
      }
      // A switch afterwards shows that the watch was working all along.
      server.pactl('set-default-sink', 'other');
      await waitUntil(() => events.length === 2, 'the switch');
      await sleep(200);
    } finally {
      monitor.stop();
    }
    assert.deepEqual(events, ['route-change:speaker', 'default-device-changed:speaker']);
  });
});

// A card whose sink has ports, named after the port names ("name:type:description").
async function startCard(server, name, description, ports) {
  const card = spawn(process.env.PIPEWIRE_TEST_CARD, [name, description, ...ports],
    { env: toolEnvironment(server.env), stdio: ['ignore', 'ignore', 'inherit'] });
  await waitUntil(() => server.pactl('list', 'short', 'sinks').includes(name), `the sink of card ${name}`);
  return card;
}

const cardPorts = ['analog-output-speaker:speaker:Speakers', 'analog-output-headphones:headphones:Headphones',
  'analog-output-lineout:line:Line Out'];

test(`${soundServer}: a port change of the default sink is a route event; of another sink, none`, {
  skip: !onPipeWire ? 'PulseAudio gives ports only to sinks of real hardware'
    : !process.env.PIPEWIRE_TEST_CARD && 'pipewire-test-card is not built (PIPEWIRE_TEST_CARD)',
}, async () => {
  await withPrivateServer(async (server) => {
    const cards = [await startCard(server, 'laptop', 'Built-in Audio Analog Stereo', cardPorts),
      await startCard(server, 'dock', 'Dock Audio', cardPorts)];
    const changes = [
      { what: 'the line output, a speaker as the speakers', port: ['laptop', 'analog-output-lineout'],
        event: 'default-device-changed:speaker' },
      { what: 'headphones plugged in', port: ['laptop', 'analog-output-headphones'], event: 'default-device-changed:headset' },
      { what: 'a port of another sink', port: ['dock', 'analog-output-headphones'] },
      { what: 'the volume of the default sink', volume: ['laptop', '40%'] },
      { what: 'headphones pulled out', port: ['laptop', 'analog-output-speaker'], event: 'default-device-changed:speaker' },
    ];
    server.pactl('set-default-sink', 'laptop');
    const { monitor, events } = startMonitor('render');
    try {
      await waitUntil(() => events.length === 1, 'the start event');
      for (const change of changes) {
        const before = events.length;
        if (change.port) server.pactl('set-sink-port', ...change.port);
        else server.pactl('set-sink-volume', ...change.volume);
        if (change.event) await waitUntil(() => events.length === before + 1, change.what);
      }
      await sleep(300);
    } finally {
      monitor.stop();
      for (const card of cards) card.kill();
    }
    assert.deepEqual(events, ['route-change:speaker', ...changes.filter((change) => change.event).map((change) => change.event)]);
  });
});
