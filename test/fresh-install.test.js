// The installed package on a machine with only the runtime packages (Node.js, npm, libpulse0,
// libx11-6, libsystemd0) and no compiler, run there by scripts/fresh-install.sh from the host
// application's directory: the prebuilt binaries load and work, a failed rebuild keeps them, and
// a missing runtime library leads to a build from source that says at once what it lacks.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawn, spawnSync } = require('node:child_process');
const { installStepOutput } = require('./helpers/npm-output');

const app = process.cwd();
const tarball = process.env.PACKAGE_TARBALL;
const m = require(require.resolve('mac-system-audio', { paths: [app] }));
const packageDir = path.dirname(require.resolve('mac-system-audio/package.json', { paths: [app] }));
const { buildPackages } = require(path.join(packageDir, 'scripts', 'install', 'prerequisites'));

function npm(args, cwd) {
  return spawnSync('npm', [...args, '--no-audit', '--no-fund', '--no-update-notifier'], { cwd, encoding: 'utf8', timeout: 300000 });
}

function loadedOrigin(cwd) {
  const result = spawnSync(process.execPath, ['-e', "console.log(JSON.stringify(require('mac-system-audio').buildOrigin))"],
    { cwd, encoding: 'utf8' });
  assert.equal(result.status, 0, result.stderr);
  return JSON.parse(result.stdout);
}

// A voice-like far end: voiced syllables of varying pitch with pauses, so that the noise
// suppressor does not take it for stationary noise.
function* speechLike(rate, seed) {
  let state = seed;
  const random = () => {
    state = (state * 1103515245 + 12345) % 2147483648;
    return state / 2147483648;
  };
  let phase = 0;
  for (;;) {
    const pitch = 100 + 120 * random();
    const syllable = Math.floor(((120 + 180 * random()) * rate) / 1000);
    const pause = Math.floor(((30 + 120 * random()) * rate) / 1000);
    const harmonics = [];
    for (let f = pitch; f < 4000; f += pitch) harmonics.push(Math.exp(-(((f - 600) / 300) ** 2)) + 0.05);
    const total = harmonics.reduce((a, b) => a + b, 0);
    for (let i = 0; i < syllable; i += 1) {
      phase += (2 * Math.PI * pitch) / rate;
      const envelope = Math.sin((Math.PI * i) / syllable) ** 2;
      const value = harmonics.reduce((sum, gain, k) => sum + gain * Math.sin((k + 1) * phase), 0) / total;
      yield Math.round(value * envelope * 0.5 * 32767);
    }
    for (let i = 0; i < pause; i += 1) yield 0;
  }
}

test('the package loads by name, with the prebuilt binaries', () => {
  assert.equal(m.buildOrigin.kind, 'prebuilt');
  assert.equal(m.buildOrigin.target, `linux-${process.arch}`);
  for (const name of ['Capture', 'MicrophoneCapture', 'DeviceMonitor', 'AudioProcessingModule']) {
    assert.equal(typeof m[name], 'function', name);
  }
});

test('an AudioProcessingModule cancels a synthetic echo by at least 25 dB', () => {
  const rate = 48000;
  const frame = rate / 100;
  const delayMs = 60;
  const apm = new m.AudioProcessingModule({ sampleRate: rate, channels: 1, streamDelayMs: delayMs });
  const talker = speechLike(rate, 1);
  const echoPath = new Array((delayMs * rate) / 1000).fill(0);
  const seconds = 8;
  const tail = { input: 0, output: 0 };
  for (let i = 0; i < seconds * 100; i += 1) {
    const far = Buffer.alloc(frame * 2);
    const near = Buffer.alloc(frame * 2);
    for (let s = 0; s < frame; s += 1) {
      const sample = talker.next().value;
      far.writeInt16LE(sample, 2 * s);
      echoPath.push(sample);
      near.writeInt16LE(Math.round(echoPath.shift() * 0.5), 2 * s);
    }
    apm.processReverseStream(far);
    const cleaned = apm.processCaptureStream(near);
    if (i >= (seconds - 3) * 100) {  // the tail, after the canceller has converged
      for (let s = 0; s < frame; s += 1) {
        tail.input += near.readInt16LE(2 * s) ** 2;
        tail.output += cleaned.readInt16LE(2 * s) ** 2;
      }
    }
  }
  const reductionDb = 10 * Math.log10(tail.input / Math.max(tail.output, 1));
  console.log(`echo reduced by ${reductionDb.toFixed(1)} dB`);
  assert.ok(reductionDb >= 25, `${reductionDb.toFixed(1)} dB`);
});

test('vigil starts, serves a session and ends on a normal quit', async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'fresh-vigil-'));
  const token = 'a'.repeat(64);
  const endpoint = path.join(dir, 'vigil.sock');
  const sessionFile = m.writeSessionFile(path.join(dir, 'session.json'),
    { token, endpoint, appPath: process.execPath, userDataPath: dir });
  const vigil = spawn(m.binaries.vigil, ['--session', sessionFile], { stdio: 'ignore' });
  const exited = new Promise((resolve) => vigil.on('exit', resolve));
  try {
    const client = await m.VigilClient.connect(endpoint, { timeoutMs: 10000 });
    const hello = await client.hello(token);
    assert.equal(hello.status, 'ready');
    client.normalQuit();
    assert.equal(await exited, 0);
  } finally {
    vigil.kill('SIGKILL');
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('sysaudio-relay starts: it answers the permission question, and says why it cannot capture here', () => {
  const permission = spawnSync(m.binaries.relay, ['--check-permission'], { encoding: 'utf8' });
  assert.equal(permission.status, 0, permission.stderr);
  assert.equal(permission.stdout, 'granted\n');
  // No sound server runs in this root.
  const capture = spawnSync(m.binaries.relay, [], { encoding: 'utf8', timeout: 30000, env: { ...process.env, PULSE_SERVER: 'unix:/nonexistent' } });
  assert.equal(capture.status, 1);
  assert.match(capture.stderr, /^FAILED: \S/);
});

test('a rebuild that cannot build keeps the working install, and names every missing package at once', () => {
  const result = npm(['rebuild', 'mac-system-audio', '--build-from-source'], app);
  assert.notEqual(result.status, 0);
  const output = installStepOutput(result);
  assert.match(output, /cannot build from source \(asked for with --build-from-source\)/);
  assert.ok(output.includes(`Missing build dependencies. On Debian or Ubuntu install them with:\n  sudo apt-get install ${buildPackages.join(' ')}\n`), output);
  assert.equal(loadedOrigin(app).kind, 'prebuilt');
});

test('without a runtime library the prebuilt binaries are refused, and the message says what to install', () => {
  const cached = /\slibpulse\.so\.0 \([^)]*x86-64[^)]*\) => (\S+)/.exec(spawnSync('ldconfig', ['-p'], { encoding: 'utf8' }).stdout);
  const library = fs.realpathSync(cached[1]);
  const hidden = `${library}.hidden`;
  const other = fs.mkdtempSync(path.join(os.tmpdir(), 'fresh-app-'));
  fs.renameSync(library, hidden);
  try {
    fs.writeFileSync(path.join(other, 'package.json'), JSON.stringify({ name: 'other', version: '1.0.0', private: true }));
    const result = npm(['install', tarball], other);
    assert.notEqual(result.status, 0);
    const output = installStepOutput(result);
    assert.match(output, /the prebuilt linux-x64 binaries do not run here: mac_system_audio\.node: libpulse\.so\.0: cannot open shared object file/);
    assert.match(output, /apt-get install libpulse0 libxcb1\n/);
    assert.ok(output.includes(`apt-get install ${buildPackages.join(' ')}\n`), output);
  } finally {
    fs.renameSync(hidden, library);
    fs.rmSync(other, { recursive: true, force: true });
  }
});
