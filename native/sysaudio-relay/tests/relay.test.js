'use strict';
// sysaudio-relay end to end on a real sound server (PulseAudio, or PipeWire with
// TEST_SOUND_SERVER=pipewire): records from the first byte, the tone that is played is in them,
// permission modes, no server, no sink, a reader that closes its end; the desktop events: default
// sink switched, server restarted, killed for good, frozen; and readers and outputs that
// misbehave (on PulseAudio only: the server plays no part in them).
const test = require('node:test');
const assert = require('node:assert');
const { spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { RelayRecordReader } = require('../../../lib/relay-reader');
const {
  onPipeWire, sleep, waitUntil, withTimeout, temporaryDirectory, startPrivateServer, noServerEnvironment, playTone,
  blocksWithTone,
} = require('../../common/pulse/tests/pulse-test-helpers');

const relayPath = process.env.SYSAUDIO_RELAY ||
  path.join(process.env.PROJECT_BUILD_DIR || 'build/dev', 'native/sysaudio-relay/sysaudio-relay');

// A running relay: parsed records, standard error text, and its end.
function startRelay(args = [], env = process.env) {
  return collectRun(spawn(relayPath, args, { env, stdio: ['ignore', 'pipe', 'pipe'] }));
}

// Parses a child's standard output as records and keeps its standard error text.
function collectRun(child) {
  const reader = new RelayRecordReader();
  const run = { child, records: [], stderr: '', parseError: null, stdoutBytes: 0 };
  child.stdout.on('data', (chunk) => {
    run.stdoutBytes += chunk.length;
    try {
      run.records.push(...reader.push(chunk));
    } catch (error) {
      run.parseError ??= error;
    }
  });
  child.stderr.on('data', (chunk) => { run.stderr += chunk; });
  run.exited = new Promise((resolve) => child.on('close', (code, signal) => resolve({ code, signal })));
  return run;
}

function floatsOf(records) {
  const bytes = Buffer.concat(records.map((r) => r.data));
  return new Float32Array(bytes.buffer, bytes.byteOffset, bytes.length / 4);
}

test('captures system audio as records only, with the played tone in them', async () => {
  const run = startRelay(['--some-unknown-flag']);
  try {
    await waitUntil(() => run.stderr === 'STARTED\n' && run.records.length > 0, 'STARTED and a first record');
    await playTone();
    await waitUntil(() => run.records.length > 150, 'a second and a half of records');
  } finally {
    run.child.kill('SIGTERM');
  }
  await withTimeout(run.exited, 'relay exit');

  assert.strictEqual(run.parseError, null);
  assert.strictEqual(run.stderr, 'STARTED\n');
  for (const record of run.records) {
    assert.deepStrictEqual([record.sampleRate, record.channels, record.formatTag], [48000, 1, 2]);
    assert.ok(record.data.length > 0 && record.data.length % 4 === 0);
  }
  const times = run.records.map((r) => r.timestampNs);
  for (let i = 1; i < times.length; i++) assert.ok(times[i] >= times[i - 1], `timestamp ${i} goes back`);
  assert.ok(times[0] > 0n && times.at(-1) > times[0]);

  const toneBlocks = blocksWithTone(floatsOf(run.records), 1000, 48000);
  assert.ok(toneBlocks >= 5, `1 kHz found in ${toneBlocks} blocks of 100 ms`);
});

test('permission modes answer granted on standard output', () => {
  for (const args of [['--check-permission'], ['--request-permission'],
    ['--request-permission', '--check-permission'], ['x', '--check-permission', 'y']]) {
    const out = spawnSync(relayPath, args, { encoding: 'utf8', timeout: 20000 });
    assert.deepStrictEqual([out.status, out.stdout, out.stderr], [0, 'granted\n', ''], args.join(' '));
  }
});

test('without a server: one FAILED line with the server error, exit 1, nothing on standard output', async () => {
  const dir = temporaryDirectory();
  try {
    const env = { ...process.env, ...noServerEnvironment(dir) };
    const run = startRelay([], env);
    assert.deepStrictEqual(await withTimeout(run.exited, 'relay exit'), { code: 1, signal: null });
    assert.strictEqual(run.stderr, 'FAILED: Connection refused\n');
    assert.strictEqual(run.stdoutBytes, 0);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

// pipewire-pulse offers a stand-in sink ("auto_null") whenever there is no other, so there the
// relay records its silence.
test('a server without a sink of its own: no display, or the stand-in sink', async () => {
  const server = startPrivateServer();
  try {
    server.pactl('unload-module', 'module-null-sink');
    const run = startRelay([], server.env);
    if (onPipeWire) {
      await waitUntil(() => run.stderr === 'STARTED\n' && run.records.length > 0, 'STARTED and a first record');
      run.child.kill('SIGTERM');
      await withTimeout(run.exited, 'relay exit');
      assert.ok(floatsOf(run.records).every((sample) => sample === 0), 'silence');
      return;
    }
    assert.deepStrictEqual(await withTimeout(run.exited, 'relay exit'), { code: 1, signal: null });
    assert.strictEqual(run.stderr, 'FAILED: No displays found\n');
    assert.strictEqual(run.stdoutBytes, 0);
  } finally {
    server.remove();
  }
});

// Nanoseconds of audio in a record of mono float32 at 48 kHz.
const durationNs = (record) => (BigInt(record.data.length / 4) * 1000000000n) / 48000n;

// Each record starts where the one before ended (to rounding), except at the jumps allowed.
function assertContinuous(records, what, allowedJumps = 0) {
  let jumps = 0;
  for (let i = 1; i < records.length; i++) {
    const expected = records[i - 1].timestampNs + durationNs(records[i - 1]);
    const off = records[i].timestampNs - expected;
    assert.ok(off >= -2000n, `${what}: record ${i} starts ${-off} ns before the previous one ends`);
    if (off > 2000n) jumps++;
  }
  assert.ok(jumps <= allowedJumps, `${what}: ${jumps} jumps in the timeline`);
}

// Desktop events during a capture; after each, records must flow again and carry what is
// played into the default sink, and the timeline only jumps at the event.
const desktopEvents = [
  {
    name: 'the default sink switched to another one',
    event(server) {
      server.pactl('load-module', 'module-null-sink', 'sink_name=hp', 'sink_properties=device.description=Headphones');
      server.pactl('set-default-sink', 'hp');
    },
  },
  {
    name: 'the monitored sink removed, never falling back to the microphone',
    async before(server) {
      await server.addMicrophone({ name: 'sine_mic', frequency: 440 });
      server.pactl('set-default-source', 'sine_mic');
      const module = server.pactl('load-module', 'module-null-sink', 'sink_name=hp',
        'sink_properties=device.description=Headphones');
      server.pactl('set-default-sink', 'hp');
      return module;
    },
    event: (server, module) => server.pactl('unload-module', module),
  },
  {
    name: 'the server restarted',
    event: (server) => server.restart(),
    // pipewire-pulse comes back without the null sink, which is then loaded again: the relay may
    // record the stand-in sink in between.
    jumps: onPipeWire ? 2 : 1,
  },
];

for (const { name, before, event, jumps = 1 } of desktopEvents) {
  test(`the relay follows ${name}`, async () => {
    const server = startPrivateServer();
    try {
      const state = await before?.(server);
      const run = startRelay([], server.env);
      await waitUntil(() => run.records.length > 20, 'records before the event');
      event(server, state);
      const seen = run.records.length;
      await waitUntil(() => run.records.length > seen + 20, 'records after the event');
      // The relay fills a gap with silence while it reconnects: the tone must wait for its stream.
      await waitUntil(() => server.pactl('list', 'short', 'source-outputs') !== '', 'the relay recording again');
      const beforeTone = run.records.length;
      await playTone({ env: server.env });
      await waitUntil(() => run.records.length > seen + 150, 'the tone recorded');
      run.child.kill('SIGTERM');
      await withTimeout(run.exited, 'relay exit');
      assert.strictEqual(run.stderr, 'STARTED\n');
      assert.strictEqual(run.parseError, null);
      const toneBlocks = blocksWithTone(floatsOf(run.records.slice(seen)), 1000, 48000);
      assert.ok(toneBlocks >= 5, `1 kHz found in ${toneBlocks} blocks of 100 ms after the event`);
      // Nothing is played before the tone: a sound there came from elsewhere (the microphone).
      const loudest = floatsOf(run.records.slice(0, beforeTone)).reduce((peak, x) => Math.max(peak, Math.abs(x)), 0);
      assert.ok(loudest < 0.001, `system audio carried sound at ${loudest} before anything played`);
      assertContinuous(run.records, name, jumps);
    } finally {
      server.remove();
    }
  });
}

test('the relay records a steady timeline: each record starts where the last ended', async () => {
  const run = startRelay();
  try {
    await waitUntil(() => run.records.length > 300, 'three seconds of records');
  } finally {
    run.child.kill('SIGTERM');
  }
  await withTimeout(run.exited, 'relay exit');
  assertContinuous(run.records, 'steady capture');
});

test('the server gone for good gives one ERROR line and exit 1 after the reconnection bound', async () => {
  const server = startPrivateServer();
  try {
    const run = startRelay([], server.env);
    await waitUntil(() => run.records.length > 0, 'a first record');
    server.stop();
    assert.deepStrictEqual(await withTimeout(run.exited, 'relay exit', 30000), { code: 1, signal: null });
    assert.strictEqual(run.stderr, 'STARTED\nERROR: Connection refused\n');
    assert.strictEqual(run.parseError, null);
  } finally {
    server.remove();
  }
});

test('a frozen server: the relay prints FAILED instead of waiting for good', async () => {
  const server = startPrivateServer();
  try {
    server.freeze();
    const run = startRelay([], server.env);
    assert.deepStrictEqual(await withTimeout(run.exited, 'relay exit'), { code: 1, signal: null });
    assert.strictEqual(run.stderr, 'FAILED: The sound server did not answer within 2 seconds\n');
    assert.strictEqual(run.stdoutBytes, 0);
  } finally {
    server.thaw();
    server.remove();
  }
});

test('a reader that closes its end ends the relay', async () => {
  const run = startRelay();
  await waitUntil(() => run.records.length > 0, 'a first record');
  run.child.stdout.destroy();
  const end = await withTimeout(run.exited, 'relay exit after the reader closed');
  assert.strictEqual(end.signal, 'SIGPIPE');
});

// The relay started through a shell line that sets up its standard output ("$0" is the relay),
// in a process group of its own; stdout is what reaches the test after the line's plumbing.
function startThroughShell(script) {
  const child = spawn('sh', ['-c', script, relayPath], { stdio: ['ignore', 'pipe', 'pipe'], detached: true });
  const run = collectRun(child);
  run.endGroup = () => { try { process.kill(-child.pid, 'SIGTERM'); } catch { /* already gone */ } };
  return run;
}

// The relay's pid in a shell line's process group, and its resident memory in KiB.
function relayPidInGroup(group) {
  for (const entry of fs.readdirSync('/proc').filter((name) => /^\d+$/.test(name))) {
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8').trim();
      const [, comm, rest] = stat.match(/^\d+ \((.*)\) (.*)$/);
      if (comm === 'sysaudio-relay' && Number(rest.split(' ')[2]) === group) return Number(entry);
    } catch { /* gone meanwhile */ }
  }
  return null;
}
const residentKiB = (pid) => Number(fs.readFileSync(`/proc/${pid}/status`, 'utf8').match(/VmRSS:\s+(\d+)/)[1]);

const STALL_SECONDS = 12;
// A sanitizer build holds freed memory back on purpose, so its resident size says nothing here.
const checkMemory = !process.env.SYSAUDIO_RELAY_SANITIZER;
const nonBlockingStdout = 'use Fcntl; fcntl(STDOUT, F_SETFL, fcntl(STDOUT, F_GETFL, 0) | O_NONBLOCK) or die "fcntl: $!"; exec @ARGV or die "exec: $!"';

// How the relay's output holds up against readers and outputs that misbehave.
const outputCases = [
  {
    name: 'a reader that stalls: memory stays bounded and the dropped audio shows as a gap in the timestamps',
    script: `"$0" | { sleep ${STALL_SECONDS}; exec cat; }`,
    async drive(run) {
      let pid = null;
      await waitUntil(() => (pid = relayPidInGroup(run.child.pid)) !== null, 'the relay started');
      await waitUntil(() => run.stderr === 'STARTED\n', 'STARTED');
      await sleep(1000);
      const startKiB = residentKiB(pid);
      let peakKiB = startKiB;
      await waitUntil(() => {
        try { peakKiB = Math.max(peakKiB, residentKiB(pid)); } catch { /* ended */ }
        return run.records.length > 0;
      }, 'records once the reader reads', (STALL_SECONDS + 20) * 1000);
      const seen = run.records.length;
      await waitUntil(() => run.records.length > seen + 50, 'records after the stall');
      run.memoryGrowthKiB = peakKiB - startKiB;
    },
    check(run) {
      assert.strictEqual(run.parseError, null);
      assertContinuous(run.records, 'stalled reader', 1);
      const gaps = run.records.slice(1).map((r, i) => r.timestampNs - run.records[i].timestampNs - durationNs(run.records[i]));
      const gapNs = gaps.reduce((a, b) => (b > a ? b : a), 0n);
      assert.ok(gapNs >= 3000000000n, `the stall left a gap of ${gapNs} ns, not the audio over the backlog's bound`);
      // Without a bound the backlog grows by about 200 KB a second of stall.
      if (checkMemory) assert.ok(run.memoryGrowthKiB < 1536, `resident memory grew by ${run.memoryGrowthKiB} KiB during the stall`);
    },
    end: { signal: 'SIGTERM' },
  },
  {
    name: 'a reader gone while SIGPIPE is ignored ends the relay with status 1',
    script: 'trap "" PIPE; exec "$0"',
    async drive(run) {
      await waitUntil(() => run.stderr === 'STARTED\n' && run.stdoutBytes >= 100, 'STARTED and 100 bytes');
      run.child.stdout.destroy();
    },
    end: { code: 1, stderr: 'STARTED\nERROR: Broken pipe\n' },
  },
  {
    name: 'a closed standard output fails at once with status 1',
    script: 'exec "$0" >&-',
    end: { code: 1, stderr: 'FAILED: Bad file descriptor\n' },
  },
  {
    name: 'a non-blocking standard output keeps every record whole while the reader pauses',
    script: `exec perl -e '${nonBlockingStdout}' "$0"`,
    async drive(run) {
      await waitUntil(() => run.stderr === 'STARTED\n' && run.records.length > 10, 'STARTED and records');
      run.child.stdout.pause();  // past the socket's buffer, so that writes meet EAGAIN
      await sleep(2000);
      const seen = run.records.length;
      run.child.stdout.resume();
      await waitUntil(() => run.records.length > seen + 300, 'records after the pause');
    },
    check(run) {
      assert.strictEqual(run.parseError, null);
      assertContinuous(run.records, 'non-blocking output');
    },
    end: { signal: 'SIGTERM' },
  },
  {
    name: 'a permission answer that cannot be written (full device) gives status 1',
    script: 'exec "$0" --check-permission > /dev/full',
    end: { code: 1, stderr: '' },
  },
];

for (const { name, script, drive, check, end } of outputCases) {
  test(`output: ${name}`, { skip: onPipeWire && 'the server plays no part' }, async () => {
    const run = startThroughShell(script);
    try {
      await drive?.(run);
      if (end.signal) run.endGroup();
      const ended = await withTimeout(run.exited, 'relay exit');
      if (end.code !== undefined) assert.strictEqual(ended.code, end.code);
      if (end.stderr !== undefined) assert.strictEqual(run.stderr, end.stderr);
      check?.(run);
    } finally {
      run.endGroup();
    }
  });
}
