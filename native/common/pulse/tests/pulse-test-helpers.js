'use strict';
// Shared by the JavaScript tests that use a real PulseAudio: private servers, a played tone,
// tone detection and waiting.
const assert = require('node:assert');
const { spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { sleep, waitUntil } = require('../../../../test/helpers/wait');

const pulseServerScript = path.join(__dirname, '../../../../scripts/pulse-server.sh');
const LONG_MS = 20000;

function withTimeout(promise, what, timeoutMs = LONG_MS) {
  let timer;
  return Promise.race([
    promise.finally(() => clearTimeout(timer)),
    new Promise((_, reject) => { timer = setTimeout(() => reject(new Error(`timed out: ${what}`)), timeoutMs); }),
  ]);
}

// The environment for the PulseAudio tools: without the sanitizer runtime that an
// AddressSanitizer test run preloads, which deadlocks uninstrumented programs such as pacat.
function toolEnvironment(env = process.env) {
  const clean = { ...env };
  delete clean.LD_PRELOAD;
  delete clean.ASAN_OPTIONS;
  return clean;
}

function temporaryDirectory() {
  return fs.mkdtempSync(path.join(os.tmpdir(), 'pulse-test-'));
}

// A PulseAudio of the test's own (null sink virt_out "Virtual_Output"); env points clients at it.
function startPrivateServer() {
  const dir = temporaryDirectory();
  const out = spawnSync(pulseServerScript, ['start', dir], { encoding: 'utf8', env: toolEnvironment() });
  assert.strictEqual(out.status, 0, out.stderr);
  const env = { ...process.env };
  for (const [, name, value] of out.stdout.matchAll(/([A-Z_]+)='([^']*)'/g)) env[name] = value;
  return {
    env,
    pactl(...args) {
      const result = spawnSync('pactl', args, { env: toolEnvironment(env), encoding: 'utf8' });
      assert.strictEqual(result.status, 0, `pactl ${args.join(' ')}: ${result.stderr}`);
      return result.stdout.trim();
    },
    stop: () => spawnSync(pulseServerScript, ['stop', dir], { env: toolEnvironment() }),
    // Stopped and started again on the same socket, as a desktop session restarts its server.
    restart() {
      spawnSync(pulseServerScript, ['stop', dir], { env: toolEnvironment() });
      const again = spawnSync(pulseServerScript, ['start', dir], { encoding: 'utf8', env: toolEnvironment() });
      assert.strictEqual(again.status, 0, again.stderr);
    },
    // The server process stopped (SIGSTOP) and continued: it keeps its socket but answers nothing.
    freeze: () => process.kill(serverPid(dir), 'SIGSTOP'),
    thaw: () => process.kill(serverPid(dir), 'SIGCONT'),
    remove() {
      spawnSync(pulseServerScript, ['stop', dir], { env: toolEnvironment() });
      fs.rmSync(dir, { recursive: true, force: true });
    },
  };
}

function serverPid(dir) {
  return Number(fs.readFileSync(path.join(dir, 'pulse.pid'), 'utf8'));
}

// An environment whose PULSE_SERVER is a socket nobody listens on.
function noServerEnvironment(dir) {
  return { PULSE_SERVER: `unix:${dir}/no-server`, PULSE_COOKIE: `${dir}/cookie` };
}

// Sets variables of this process's environment (which libpulse reads at each connection) for
// the duration of fn.
async function withEnvironment(variables, fn) {
  const saved = Object.fromEntries(Object.keys(variables).map((name) => [name, process.env[name]]));
  Object.assign(process.env, variables);
  try {
    return await fn();
  } finally {
    for (const [name, value] of Object.entries(saved)) {
      if (value === undefined) delete process.env[name];
      else process.env[name] = value;
    }
  }
}

// Plays seconds of a half-scale sine into the default sink of the server env names.
function playTone({ frequency = 1000, seconds = 1, env = process.env } = {}) {
  const samples = new Float32Array(Math.round(48000 * seconds));
  for (let i = 0; i < samples.length; i++) samples[i] = 0.5 * Math.sin((2 * Math.PI * frequency * i) / 48000);
  const player = spawn('pacat', ['--playback', '--raw', '--format=float32le', '--rate=48000', '--channels=1'],
    { env: toolEnvironment(env), stdio: ['pipe', 'ignore', 'inherit'], timeout: LONG_MS });
  player.stdin.end(Buffer.from(samples.buffer));
  return new Promise((resolve) => player.on('close', resolve));
}

// Power of one frequency in a block of samples (Goertzel).
function powerAt(samples, frequency, sampleRate) {
  const coefficient = 2 * Math.cos((2 * Math.PI * frequency) / sampleRate);
  let previous = 0;
  let beforePrevious = 0;
  for (const sample of samples) {
    const current = sample + coefficient * previous - beforePrevious;
    beforePrevious = previous;
    previous = current;
  }
  return previous * previous + beforePrevious * beforePrevious - coefficient * previous * beforePrevious;
}

// How many 100 ms blocks of the samples (full scale 1.0) are dominated by the frequency.
function blocksWithTone(samples, frequency, sampleRate) {
  const blockLength = sampleRate / 10;
  let found = 0;
  for (let start = 0; start + blockLength <= samples.length; start += blockLength) {
    const block = samples.subarray(start, start + blockLength);
    const tone = powerAt(block, frequency, sampleRate);
    if (tone > 1000 && tone > 100 * powerAt(block, frequency * 1.5, sampleRate) &&
        tone > 100 * powerAt(block, frequency * 0.6, sampleRate)) {
      found++;
    }
  }
  return found;
}

module.exports = {
  sleep, waitUntil, withTimeout, temporaryDirectory, startPrivateServer, noServerEnvironment,
  withEnvironment, playTone, blocksWithTone,
};
