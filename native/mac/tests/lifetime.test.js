// Lifetimes: objects collected or stopped while the fake keeps delivering from its own threads,
// a process that exits while capturing, and callbacks that throw.
'use strict';

const { test, beforeEach } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const path = require('node:path');
const v8 = require('node:v8');
const vm = require('node:vm');
const { addon, fake, sleep, tick, waitUntil } = require('./helpers');

v8.setFlagsFromString('--expose-gc');
const gc = vm.runInNewContext('gc');

beforeEach(() => fake.reset());

const stereo = [new Array(480).fill(0.25), new Array(480).fill(-0.25)];

// Starts an object that nothing keeps alive once this function returns.
function startUnreferenced(kind, counts) {
  const count = () => { counts.calls += 1; };
  if (kind === 'DeviceMonitor') {
    assert.equal(new addon.DeviceMonitor().start({}, count, count), true);
    return;
  }
  assert.equal(new addon[kind]().start({}, count, count, count), true);
  assert.equal(fake.deliver({ node: kind === 'Capture' ? 'output' : 'input', samples: stereo, hostTime: 5e6, continuous: true }), true);
}

function collectUntil(condition, what) {
  return waitUntil(async () => {
    gc();
    await tick();
    return condition();
  }, what);
}

test('a running object that is collected stops first, while buffers keep arriving', async () => {
  for (const kind of ['Capture', 'MicrophoneCapture', 'DeviceMonitor']) {
    const counts = { calls: 0 };
    startUnreferenced(kind, counts);
    if (kind === 'DeviceMonitor') {
      for (let i = 0; i < 20; i += 1) fake.changeDefaultDevice({ flow: 'render', id: 3 + i, name: 'USB Headphones' });
    }
    await waitUntil(() => counts.calls > 2, `${kind} callbacks`);
    await collectUntil(() => fake.state().liveEngines === 0 && fake.state().registeredListeners === 0,
      `${kind} stopped by collection`);
    fake.changeDefaultDevice({ flow: 'render', id: 50, name: 'Desk Speakers' });
    await sleep(20);
    const settled = counts.calls;
    await sleep(20);
    assert.equal(counts.calls, settled, `${kind}: nothing arrives after collection`);
  }
});

test('stop and start again, many times, while buffers keep arriving', async () => {
  const capture = new addon.MicrophoneCapture();
  let bytes = 0;
  for (let round = 0; round < 25; round += 1) {
    assert.equal(capture.start({}, (pcm) => { bytes += pcm.length; }, () => {}, () => {}), true);
    fake.deliver({ node: 'input', samples: stereo, continuous: true });
    await sleep(round % 5);
    capture.stop();
    assert.equal(fake.state().liveEngines, 0);
  }
  assert.ok(bytes > 0);
});

// Runs a script in a child node process with the same addon and returns its result.
function runChild(script, nodeFlags = []) {
  return spawnSync(process.execPath, [...nodeFlags, '-e', script], {
    cwd: path.resolve(__dirname, '../../..'), encoding: 'utf8', timeout: 20000, env: process.env,
  });
}

const childPrelude = `
  const addon = require('./lib');
  const fake = addon.fakePlatform;
  const stereo = [new Array(480).fill(0.25), new Array(480).fill(-0.25)];
`;

test('the process exits cleanly while capture and monitor are running', () => {
  const child = runChild(`${childPrelude}
    const capture = new addon.Capture();
    const monitor = new addon.DeviceMonitor();
    let chunks = 0;
    capture.start({}, () => { chunks += 1; }, () => {}, () => {});
    monitor.start({}, () => {});
    fake.deliver({ node: 'output', samples: stereo, continuous: true });
    const timer = setInterval(() => fake.changeDefaultDevice({ flow: 'render', id: 4, name: 'My AirPods' }), 1);
    setTimeout(() => { clearInterval(timer); console.log('chunks', chunks > 0); process.exit(0); }, 100);
  `);
  assert.equal(child.status, 0, child.stderr);
  assert.match(child.stdout, /chunks true/);
});

test('a failed or stopped start leaves nothing that keeps the process alive', () => {
  const child = runChild(`${childPrelude}
    fake.configure({ startFails: true });
    new addon.Capture().start({}, () => {}, () => {}, (message) => console.log('error', message));
    fake.configure({ startFails: false });
    const mic = new addon.MicrophoneCapture();
    mic.start({}, () => {}, () => {}, () => {});
    mic.stop();
    const monitor = new addon.DeviceMonitor();
    monitor.start({}, (event) => console.log('event', event));
    monitor.stop();
  `);
  assert.equal(child.status, 0, child.stderr);
  assert.equal(child.signal, null, 'the child ended by itself');
  assert.equal(child.stdout, 'error Failed to start AVAudioEngine\nevent route-change:speaker\n');
});

// Node-API 8 modules get no uncaught-exception handling from Node 20 for exceptions left in a
// callback, only a deprecation warning per exception: the addon hands them on itself.
test('a callback that throws reaches the host as an uncaught exception, with no warnings', () => {
  for (const { handled, status, stdout } of [
    { handled: true, status: 0, stdout: '50 true\n' },
    { handled: false, status: 1, stdout: '' },
  ]) {
    const child = runChild(`${childPrelude}
      let thrown = 0;
      if (${handled}) {
        process.on('uncaughtException', (error) => { thrown += 1; if (error.message !== 'from callback') throw error; });
      }
      const capture = new addon.Capture();
      capture.start({}, () => { throw new Error('from callback'); }, () => {}, () => {});
      for (let i = 0; i < 50; i += 1) fake.deliver({ node: 'output', samples: stereo });
      setTimeout(() => { console.log(thrown, capture.isRunning()); capture.stop(); }, 200);
    `);
    assert.equal(child.status, status, child.stderr);
    assert.equal(child.stdout, stdout);
    assert.doesNotMatch(child.stderr, /Warning|DEP0168/);
    if (!handled) {
      assert.match(child.stderr, /Error: from callback/);
    }
  }
});

// A getter of the options may start (or start and stop) the object while start reads it.
test('a start re-entered from an option getter leaks nothing and ends with the process', () => {
  const reentries = {
    start: 'inner = target.start({}, ...callbacks)',
    'start and stop': 'inner = target.start({}, ...callbacks); target.stop()',
  };
  for (const kind of ['Capture', 'MicrophoneCapture', 'DeviceMonitor']) {
    for (const [name, reentry] of Object.entries(reentries)) {
      const child = runChild(`${childPrelude}
        const target = new addon.${kind}();
        const callbacks = ${kind === 'DeviceMonitor' ? '[() => {}, () => {}]' : '[() => {}, () => {}, () => {}]'};
        let inner;
        const options = { get ${kind === 'DeviceMonitor' ? 'flow' : 'bufferMillis'}() { ${reentry}; return 10; } };
        const outer = target.start(options, ...callbacks);
        console.log(inner, outer, target.isRunning(), fake.state().liveEngines + fake.state().registeredListeners);
        target.stop();
      `);
      assert.equal(child.signal, null, `${kind}, ${name}: the child ended by itself`);
      assert.equal(child.status, 0, child.stderr);
      assert.equal(child.stdout, 'true true true 1\n', `${kind}, ${name}`);
    }
  }
});
