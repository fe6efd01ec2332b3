// The shipped module on a real PulseAudio, beyond what capture-contract.test.js checks on every
// backend: system and microphone capture carry the played tone, the device monitor follows
// default-device switches, the probe, no server, a server killed; the desktop events (default
// sink switched, server restarted, frozen) and steady timestamps.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const {
  sleep, waitUntil, temporaryDirectory, withPrivateServer, noServerEnvironment, withEnvironment, playTone,
  blocksWithTone,
} = require('../../common/pulse/tests/pulse-test-helpers');

const addon = require(path.resolve(process.env.MAC_SYSTEM_AUDIO_ADDON));

// Every callback call in arrival order, with its arguments.
function recorder() {
  const calls = [];
  const record = (kind) => (...args) => calls.push({ kind, args });
  return {
    calls,
    data: record('data'),
    format: record('format'),
    error: record('error'),
    event: record('event'),
    of: (kind) => calls.filter((call) => call.kind === kind),
  };
}

function pcmSamples(dataCalls) {
  const bytes = Buffer.concat(dataCalls.map((call) => call.args[0]));
  const samples = new Float32Array(bytes.length / 2);
  for (let i = 0; i < samples.length; i++) samples[i] = bytes.readInt16LE(2 * i) / 32767;
  return samples;
}

async function withoutServer(fn) {
  const dir = temporaryDirectory();
  try {
    return await withEnvironment(noServerEnvironment(dir), fn);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

test('Capture: 20 ms mono chunks carry the tone played into the default sink', async () => {
  const r = recorder();
  const capture = new addon.Capture();
  assert.equal(capture.start({ bufferMillis: 20, channels: 1 }, r.data, r.format, r.error), true);
  try {
    await waitUntil(() => r.of('data').length > 0, 'first data');
    await playTone({ frequency: 1000, seconds: 1 });
    await waitUntil(() => r.of('data').length > 60, 'more than a second of data');
  } finally {
    capture.stop();
  }
  assert.deepEqual(r.of('error'), []);
  const toneBlocks = blocksWithTone(pcmSamples(r.of('data')), 1000, 48000);
  assert.ok(toneBlocks >= 5, `1 kHz dominates ${toneBlocks} blocks of 100 ms`);
});

test('MicrophoneCapture: a sine source is heard, timestamps advance by about one chunk', async () => {
  await withPrivateServer(async (server) => {
    server.pactl('load-module', 'module-sine-source', 'source_name=sine_mic', 'rate=48000', 'frequency=440');
    server.pactl('set-default-source', 'sine_mic');
    const r = recorder();
    const microphone = new addon.MicrophoneCapture();
    assert.equal(microphone.start({ bufferMillis: 20, channels: 1 }, r.data, r.format, r.error), true);
    try {
      await waitUntil(() => r.of('data').length >= 30, 'thirty chunks');
    } finally {
      microphone.stop();
    }
    assert.deepEqual(r.of('format')[0].args[0], { sampleRate: 48000, channels: 1, bitsPerSample: 16 });
    const data = r.of('data');
    assert.ok(blocksWithTone(pcmSamples(data), 440, 48000) >= 3, 'the 440 Hz tone');
    const stamps = data.map((call) => call.args[1].sourceTimestampMs);
    const steps = stamps.slice(1).map((stamp, i) => stamp - stamps[i]);
    for (const step of steps) assert.ok(step >= 10 && step <= 30, `step of ${step} ms between 20 ms chunks`);
    const monotonicMs = Number(process.hrtime.bigint() / 1000000n);
    assert.ok(stamps.at(-1) <= monotonicMs && stamps.at(-1) > monotonicMs - 10000, 'monotonic milliseconds');
  });
});

test('DeviceMonitor: route at start and on default sink and source switches', async () => {
  await withPrivateServer(async (server) => {
    server.pactl('load-module', 'module-null-sink', 'sink_name=usb_hp',
      'sink_properties=device.description=USB_Headphones');
    const render = recorder();
    const capture = recorder();
    const renderMonitor = new addon.DeviceMonitor();
    const captureMonitor = new addon.DeviceMonitor();
    assert.equal(renderMonitor.start({}, render.event), true);
    assert.equal(captureMonitor.start({ flow: 'capture' }, capture.event, capture.error), true);
    try {
      await waitUntil(() => render.calls.length === 1 && capture.calls.length === 1, 'the start events');
      server.pactl('set-default-sink', 'usb_hp');
      await waitUntil(() => render.calls.length === 2, 'the sink switch');
      server.pactl('set-default-source', 'usb_hp.monitor');
      await waitUntil(() => capture.calls.length === 2, 'the source switch');
      await sleep(100);
    } finally {
      renderMonitor.stop();
      captureMonitor.stop();
    }
    const events = (r) => r.calls.map((call) => call.args[0]);
    assert.deepEqual(events(render), ['route-change:speaker', 'default-device-changed:headset']);
    // "Monitor of Virtual_Output" is no headset, and an input is never a speaker.
    assert.deepEqual(events(capture), ['route-change:unknown', 'default-device-changed:headset']);
  });
});

test('probeSystemAudioAccess: a tap can be made with the server up, not without a sink', async () => {
  assert.deepEqual(addon.probeSystemAudioAccess(), { ok: true, status: 0, statusCode: '0' });
  await withPrivateServer(async (server) => {
    server.pactl('unload-module', 'module-null-sink');
    assert.deepEqual(addon.probeSystemAudioAccess(), {
      ok: false, status: -5, statusCode: '-5', permissionDenied: false, message: 'The sound server has no default sink',
    });
  });
});

test('without a server: starts fail with the server error, the probe is refused, nothing hangs', async () => {
  await withoutServer(async () => {
    for (const Class of [addon.Capture, addon.MicrophoneCapture]) {
      const r = recorder();
      const capture = new Class();
      assert.equal(capture.start({}, r.data, r.format, r.error), false, Class.name);
      await waitUntil(() => r.calls.length > 0, `${Class.name} error`);
      await sleep(20);
      assert.deepEqual(r.calls, [{ kind: 'error', args: ['Connection refused'] }], Class.name);
      assert.equal(capture.isRunning(), false);
    }
    const r = recorder();
    assert.equal(new addon.DeviceMonitor().start({}, r.event, r.error), false);
    await waitUntil(() => r.calls.length > 0, 'monitor error');
    assert.deepEqual(r.calls, [{ kind: 'error', args: ['Failed to register CoreAudio device listener'] }]);

    assert.deepEqual(addon.probeSystemAudioAccess(), {
      ok: false, status: -6, statusCode: '-6', permissionDenied: false, message: 'Connection refused',
    });
  });
});

test('the server killed during captures: no crash, and stop returns', async () => {
  await withPrivateServer(async (server) => {
    const system = recorder();
    const microphone = recorder();
    const capture = new addon.Capture();
    const mic = new addon.MicrophoneCapture();
    const monitor = new addon.DeviceMonitor();
    assert.equal(capture.start({}, system.data, system.format, system.error), true);
    assert.equal(mic.start({}, microphone.data, microphone.format, microphone.error), true);
    assert.equal(monitor.start({}, () => {}), true);
    await waitUntil(() => system.of('data').length > 0 && microphone.of('data').length > 0, 'data from both');
    server.stop();
    await sleep(200);
    capture.stop();
    mic.stop();
    monitor.stop();
    assert.equal(capture.isRunning() || mic.isRunning() || monitor.isRunning(), false);
    assert.deepEqual([...system.of('error'), ...microphone.of('error')], []);
  });
});

// Desktop events during a system capture: afterwards the tone played into the (new) default
// sink reaches Capture's data, and the device monitor reports the default device.
const desktopEvents = [
  {
    name: 'the default sink switched',
    event(server) {
      server.pactl('load-module', 'module-null-sink', 'sink_name=usb_hp', 'sink_properties=device.description=USB_Headphones');
      server.pactl('set-default-sink', 'usb_hp');
    },
    events: ['route-change:speaker', 'default-device-changed:headset'],
  },
  {
    name: 'the server restarted',
    event: (server) => server.restart(),
    events: ['route-change:speaker', 'default-device-changed:speaker'],
  },
];

for (const { name, event, events } of desktopEvents) {
  test(`Capture and DeviceMonitor follow ${name}`, async () => {
    await withPrivateServer(async (server) => {
      const r = recorder();
      const route = recorder();
      const capture = new addon.Capture();
      const monitor = new addon.DeviceMonitor();
      assert.equal(capture.start({ bufferMillis: 20, channels: 1 }, r.data, r.format, r.error), true);
      assert.equal(monitor.start({}, route.event, route.error), true);
      let seen;
      try {
        await waitUntil(() => r.of('data').length > 10, 'data before the event');
        event(server);
        seen = r.of('data').length;
        await waitUntil(() => r.of('data').length > seen + 10 && route.calls.length === events.length,
          'data and the route event after it');
        assert.equal(capture.isRunning(), true);
        await playTone({ frequency: 1000, seconds: 1, env: server.env });
        await waitUntil(() => r.of('data').length > seen + 80, 'the tone recorded');
      } finally {
        capture.stop();
        monitor.stop();
      }
      const toneBlocks = blocksWithTone(pcmSamples(r.of('data').slice(seen)), 1000, 48000);
      assert.ok(toneBlocks >= 5, `1 kHz dominates ${toneBlocks} blocks of 100 ms after the event`);
      assert.equal(r.of('format').length, 1, 'the format stays: the server converts');
      assert.deepEqual(r.of('error'), []);
      assert.deepEqual(route.calls.map((call) => call.args[0]), events);
    });
  });
}

test('a frozen server: every call on the JavaScript thread returns within its bound', async () => {
  await withPrivateServer(async (server) => {
    const running = { capture: new addon.Capture(), mic: new addon.MicrophoneCapture(), monitor: new addon.DeviceMonitor() };
    assert.equal(running.capture.start({}, () => {}, () => {}, () => {}), true);
    assert.equal(running.mic.start({}, () => {}, () => {}, () => {}), true);
    assert.equal(running.monitor.start({}, () => {}), true);
    server.freeze();
    const timed = (what, fn) => {
      const begin = process.hrtime.bigint();
      const result = fn();
      const ms = Number((process.hrtime.bigint() - begin) / 1000000n);
      // The bound is 2 s per wait on the server; generous room for a busy machine.
      assert.ok(ms < 8000, `${what} took ${ms} ms`);
      return result;
    };
    try {
      for (const Class of [addon.Capture, addon.MicrophoneCapture]) {
        const r = recorder();
        assert.equal(timed(`${Class.name} start`, () => new Class().start({}, r.data, r.format, r.error)), false);
        await waitUntil(() => r.calls.length > 0, `${Class.name} error`);
        assert.deepEqual(r.calls, [{ kind: 'error', args: ['The sound server did not answer within 2 seconds'] }]);
      }
      const r = recorder();
      assert.equal(timed('DeviceMonitor start', () => new addon.DeviceMonitor().start({}, r.event, r.error)), false);
      assert.deepEqual(timed('probe', () => addon.probeSystemAudioAccess()), {
        ok: false, status: -8, statusCode: '-8', permissionDenied: false,
        message: 'The sound server did not answer within 2 seconds',
      });
      timed('Capture stop', () => running.capture.stop());
      timed('MicrophoneCapture stop', () => running.mic.stop());
      timed('DeviceMonitor stop', () => running.monitor.stop());
    } finally {
      server.thaw();
    }
  });
});

test('MicrophoneCapture timestamps follow the sample count over 20 s at 5, 10 and 20 ms buffers', async () => {
  await withPrivateServer(async (server) => {
    server.pactl('load-module', 'module-sine-source', 'source_name=sine_mic', 'rate=48000', 'frequency=440');
    server.pactl('set-default-source', 'sine_mic');
    const runs = [5, 10, 20].map((bufferMillis) => ({ bufferMillis, r: recorder(), mic: new addon.MicrophoneCapture() }));
    for (const { bufferMillis, r, mic } of runs) {
      assert.equal(mic.start({ bufferMillis, channels: 1 }, r.data, r.format, r.error), true);
    }
    try {
      await sleep(20000);
    } finally {
      for (const { mic } of runs) mic.stop();
    }
    for (const { bufferMillis, r } of runs) {
      const stamps = r.of('data').map((call) => call.args[1].sourceTimestampMs);
      assert.ok(stamps.length > 15000 / bufferMillis, `${bufferMillis} ms: ${stamps.length} buffers`);
      for (let i = 1; i < stamps.length; i++) {
        assert.equal(stamps[i] - stamps[i - 1], bufferMillis, `${bufferMillis} ms: step ${i} of the timeline`);
      }
    }
  });
});

test('bufferMillis is a request clamped to 5-500 ms', async () => {
  const cases = [
    { bufferMillis: 1, frames: 240 },
    { bufferMillis: 40, frames: 1920 },
    { bufferMillis: 44739242, frames: 24000 },
    { bufferMillis: -1, frames: 24000 },
  ];
  for (const { bufferMillis, frames } of cases) {
    const r = recorder();
    const capture = new addon.Capture();
    assert.equal(capture.start({ bufferMillis, channels: 1 }, r.data, r.format, r.error), true, `${bufferMillis}`);
    try {
      await waitUntil(() => r.of('data').length > 0, `data at bufferMillis ${bufferMillis}`);
    } finally {
      capture.stop();
    }
    for (const call of r.of('data')) assert.equal(call.args[0].length, frames * 2, `bufferMillis ${bufferMillis}`);
  }
});

test('MicrophoneCapture follows the default source', async () => {
  await withPrivateServer(async (server) => {
    const r = recorder();
    const microphone = new addon.MicrophoneCapture();
    assert.equal(microphone.start({ bufferMillis: 20, channels: 1 }, r.data, r.format, r.error), true);
    let seen;
    try {
      await waitUntil(() => r.of('data').length > 10, 'data from the first source');
      server.pactl('load-module', 'module-sine-source', 'source_name=sine_mic', 'rate=48000', 'frequency=440');
      server.pactl('set-default-source', 'sine_mic');
      seen = r.of('data').length;
      await waitUntil(() => r.of('data').length > seen + 50, 'a second of data after the switch');
    } finally {
      microphone.stop();
    }
    assert.equal(blocksWithTone(pcmSamples(r.of('data').slice(0, seen)), 440, 48000), 0, 'silence before');
    assert.ok(blocksWithTone(pcmSamples(r.of('data').slice(seen)), 440, 48000) >= 5, 'the new source after');
  });
});
