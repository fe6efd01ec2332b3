'use strict';
// Shared by the JavaScript tests that use a real sound server: private servers, a played tone,
// tone detection and waiting. TEST_SOUND_SERVER=pipewire runs them on PipeWire (pipewire,
// WirePlumber and pipewire-pulse) instead of PulseAudio: then this process is pointed at the
// shared PipeWire stack of the test run (PIPEWIRE_SERVER_DIR, see scripts/with-services.sh), or at
// one of its own, when it loads this module.
const assert = require('node:assert');
const { spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { sleep, waitUntil } = require('../../../../test/helpers/wait');

const scripts = path.join(__dirname, '../../../../scripts');
const onPipeWire = process.env.TEST_SOUND_SERVER === 'pipewire';
const soundServer = onPipeWire ? 'PipeWire' : 'PulseAudio';
const serverScript = path.join(scripts, onPipeWire ? 'pipewire-server.sh' : 'pulse-server.sh');
// The process that answers libpulse clients, by its pid file in the runtime directory.
const serverPidFile = onPipeWire ? 'pipewire-pulse.pid' : 'pulse.pid';
const LONG_MS = 20000;

function withTimeout(promise, what, timeoutMs = LONG_MS) {
  let timer;
  return Promise.race([
    promise.finally(() => clearTimeout(timer)),
    new Promise((_, reject) => { timer = setTimeout(() => reject(new Error(`timed out: ${what}`)), timeoutMs); }),
  ]);
}

// The environment for the sound server's tools: without the sanitizer runtime that an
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

// The shell assignments that the server scripts print, as an object.
function parseAssignments(text) {
  return Object.fromEntries([...text.matchAll(/([A-Z_]+)='([^']*)'/g)].map(([, name, value]) => [name, value]));
}

function runScript(command, dir) {
  const out = spawnSync(serverScript, [command, dir], { encoding: 'utf8', env: toolEnvironment() });
  assert.strictEqual(out.status, 0, `${path.basename(serverScript)} ${command}: ${out.stderr}`);
  return out.stdout;
}

// A sound server of the test's own (null sink virt_out "Virtual_Output", the default sink, whose
// monitor is the default source). clientEnv holds what a client needs to reach it; env is the
// whole environment with it.
function startPrivateServer() {
  const dir = temporaryDirectory();
  const clientEnv = parseAssignments(runScript('start', dir));
  const env = { ...process.env, ...clientEnv };
  const players = [];
  const run = (program, args) => {
    const result = spawnSync(program, args, { env: toolEnvironment(env), encoding: 'utf8' });
    assert.strictEqual(result.status, 0, `${program} ${args.join(' ')}: ${result.stderr}`);
    return result.stdout.trim();
  };
  return {
    env,
    clientEnv,
    pactl: (...args) => run('pactl', args),
    // A source named name that hears a sine of the frequency for a minute at least. PipeWire has
    // no sine source: there a virtual source is fed by a player linked to it by hand, since a
    // player linked by the session manager follows the default sink.
    async addMicrophone({ name, frequency }) {
      if (!onPipeWire) {
        run('pactl', ['load-module', 'module-sine-source', `source_name=${name}`, 'rate=48000', `frequency=${frequency}`]);
        return;
      }
      run('pactl', ['load-module', 'module-null-sink', `sink_name=${name}`, 'media.class=Audio/Source/Virtual',
        'channel_map=mono', 'rate=48000']);
      const tone = path.join(dir, `${name}.wav`);
      run('sox', ['-n', '-r', '48000', '-c', '1', '-b', '16', tone, 'synth', '90', 'sine', String(frequency), 'vol', '0.5']);
      players.push(spawn('pw-cat', ['--playback', '--target', '0', '-P', `{ node.name = ${name}-tone }`, tone],
        { env: toolEnvironment(env), stdio: 'ignore' }));
      await waitUntil(() => spawnSync('pw-link', [`${name}-tone:output_MONO`, `${name}:input_MONO`],
        { env: toolEnvironment(env) }).status === 0, `the tone linked to ${name}`);
    },
    stop: () => runScript('stop', dir),
    // Stopped and started again on the same socket, as a desktop session restarts its server;
    // on PipeWire that is pipewire-pulse, the server libpulse clients talk to.
    restart() {
      if (onPipeWire) {
        runScript('stop-pulse', dir);
        runScript('start-pulse', dir);
      } else {
        runScript('stop', dir);
        runScript('start', dir);
      }
    },
    // The server process stopped (SIGSTOP) and continued: it keeps its socket but answers nothing.
    freeze: () => process.kill(serverPid(dir), 'SIGSTOP'),
    thaw: () => process.kill(serverPid(dir), 'SIGCONT'),
    remove() {
      for (const player of players) player.kill();
      runScript('stop', dir);
      fs.rmSync(dir, { recursive: true, force: true });
    },
  };
}

function serverPid(dir) {
  return Number(fs.readFileSync(path.join(dir, serverPidFile), 'utf8'));
}

// On PipeWire, this process and the programs it starts use the run's shared stack, or one of
// their own when the run has none.
function useSharedPipeWire() {
  const shared = process.env.PIPEWIRE_SERVER_DIR;
  if (shared) {
    Object.assign(process.env, parseAssignments(runScript('env', shared)));
    return;
  }
  const server = startPrivateServer();
  Object.assign(process.env, server.clientEnv);
  process.on('exit', () => server.remove());
}
if (onPipeWire) useSharedPipeWire();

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

// Runs fn against a private server, with this process pointed at it.
async function withPrivateServer(fn) {
  const server = startPrivateServer();
  try {
    return await withEnvironment(server.clientEnv, () => fn(server));
  } finally {
    server.remove();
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
  soundServer, onPipeWire, toolEnvironment, sleep, waitUntil, withTimeout, temporaryDirectory, startPrivateServer,
  withPrivateServer, noServerEnvironment, withEnvironment, playTone, blocksWithTone,
};
