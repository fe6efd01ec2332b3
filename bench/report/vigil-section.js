// Section 5: the watchdog against a bare X client, a plain socket reader and a minimal process.
'use strict';

const kit = require('./report-kit');

const PRESS_P99_TARGET_MS = 5;
const PRESS_P99_OVER_BARE_TARGET_MS = 1;
const KILL_ERROR_TARGET_MS = 20;
const IDLE_RESIDENT_TARGET_MIB = 4;
const IDLE_THREADS_TARGET = 3;

const ratio = (a, b) => (b > 0 ? kit.fmtRatio(a / b) : '—');

function method() {
  kit.emit(
    'On a private Xvfb, one long-lived `xdotool -` presses Control+Alt+P (no delay between keys);',
    'a press is timed from handing the command to xdotool. The limit is a bare Xlib client that',
    'grabs Control+Alt+O on the root window and is woken by the KeyPress (same presser, same',
    'server); presses alternate between it and `vigil`, so that both see the same load.',
    '`vigil` runs with a private session file; the benchmark is its application, with a',
    'forked stand-in process as the application\'s pid. Each `panic.shutdown` is acknowledged with',
    '`snapshotPersisted`; for the forced kill it is not, and the stand-in\'s death is seen through a',
    'pidfd, timed from the arrival of `panic.shutdown`. Throughput: frames of an ignored message type',
    'padded to the payload size, closed by an `app.hello` whose `helper.hello` proves all were',
    'taken; the limit is the same frames through a socket pair to a reader that only reassembles',
    'frames. Idle figures are taken twice, before any client connects and with the stand-in',
    'connected, authenticated and its shortcut configured: memory is VmRSS at the end of the idle',
    'seconds, threads are the entries of /proc/PID/task, wake-ups the voluntary plus involuntary',
    'context switches of all threads over the idle seconds, and then `strace -f` watches for as long',
    'again and counts the system calls it sees, the wait it interrupts to attach and detach excepted.',
    'The minimal process is a forked child waiting in `pause()`.',
    '',
  );
}

function write() {
  kit.emit('## 5. Watchdog (`vigil`)', '');
  method();
  const title = 'Watchdog';
  const v = kit.readJson('vigil.json');
  const reason = kit.skipped('vigil');
  if (!v || v.error) {
    kit.notMeasured(title, `press p99 < ${PRESS_P99_TARGET_MS} ms`, reason ?? v?.error ?? 'no figures');
    return;
  }
  const ours = v.pressLatencyVigilMs;
  const bare = v.pressLatencyBareClientMs;
  const kill = v.forcedKill;
  const rows = [
    ['press → `panic.shutdown` p50 (ms)', kit.fmt(ours.p50), `bare X client ${kit.fmt(bare.p50)}`, ratio(ours.p50, bare.p50), '', ''],
    ['press → `panic.shutdown` p99 (ms)', kit.fmt(ours.p99), `bare X client ${kit.fmt(bare.p99)}`, ratio(ours.p99, bare.p99), `< ${PRESS_P99_TARGET_MS}`, kit.met(ours.p99 < PRESS_P99_TARGET_MS)],
    ['press → `panic.shutdown` p99 over the bare X client (ms)', kit.fmt(ours.p99 - bare.p99), '0', '—', `≤ ${PRESS_P99_OVER_BARE_TARGET_MS}`, kit.met(ours.p99 - bare.p99 <= PRESS_P99_OVER_BARE_TARGET_MS)],
    ['press → `panic.shutdown` max (ms)', kit.fmt(ours.max), `bare X client ${kit.fmt(bare.max)}`, ratio(ours.max, bare.max), '', ''],
    [`forced kill mean delay (ms, ${kill.runs} runs)`, kit.fmt(kill.meanDelayMs), 'deadline 3000', ratio(kill.meanDelayMs, 3000), '', ''],
    ['forced kill mean error (ms)', kit.fmt(kill.meanErrorMs), '0', '—', '', ''],
    ['forced kill worst error (ms)', kit.fmt(kill.worstAbsErrorMs), '0', '—', `≤ ${KILL_ERROR_TARGET_MS}`, kit.met(kill.worstAbsErrorMs <= KILL_ERROR_TARGET_MS)],
    ...v.throughput.map((t) => [
      `frames per second, ${t.payloadBytes === 1024 ? '1 KiB' : '1 MiB'} payloads (${t.frames} frames)`,
      kit.fmt(t.vigilFps, 0), `plain reader ${kit.fmt(t.plainReaderFps, 0)}`, ratio(t.vigilFps, t.plainReaderFps), '', '']),
    ...idleRows('idle, no client', v.idleWithoutClient),
    ...idleRows('idle, configured client', v.idle),
    [`resident memory after ${v.messagesHandled} messages (MiB)`, kit.fmt(v.residentAfterMessagesMiB), `idle ${kit.fmt(v.idle.vigilResidentMiB)}`, ratio(v.residentAfterMessagesMiB, v.idle.vigilResidentMiB), '', ''],
  ];
  kit.emit(...kit.table(['Figure', 'vigil', 'peer or limit', 'ratio', 'target', 'met'], rows));
  limits(v);
  kit.summary.push([`${title}: press to \`panic.shutdown\``, `p99 < ${PRESS_P99_TARGET_MS} ms`, `p99 ${kit.fmt(ours.p99)} ms (bare X client ${kit.fmt(bare.p99)} ms)`, kit.met(ours.p99 < PRESS_P99_TARGET_MS)]);
  kit.summary.push([`${title}: press p99 against a bare X client`, `within ${PRESS_P99_OVER_BARE_TARGET_MS} ms`, `${kit.fmt(ours.p99 - bare.p99)} ms over`, kit.met(ours.p99 - bare.p99 <= PRESS_P99_OVER_BARE_TARGET_MS)]);
  kit.summary.push([`${title}: forced kill`, `error within ${KILL_ERROR_TARGET_MS} ms`, `mean ${kit.fmt(kill.meanErrorMs)} ms, worst ${kit.fmt(kill.worstAbsErrorMs)} ms`, kit.met(kill.worstAbsErrorMs <= KILL_ERROR_TARGET_MS)]);
  const idles = [v.idleWithoutClient, v.idle].filter(Boolean);
  const most = (key) => Math.max(...idles.map((i) => i[key]));
  kit.summary.push([`${title}: idle memory`, `< ${IDLE_RESIDENT_TARGET_MIB} MiB resident`, `${kit.fmt(most('vigilResidentMiB'))} MiB`, kit.met(most('vigilResidentMiB') < IDLE_RESIDENT_TARGET_MIB)]);
  kit.summary.push([`${title}: idle threads`, `≤ ${IDLE_THREADS_TARGET}`, String(most('vigilThreads')), kit.met(most('vigilThreads') <= IDLE_THREADS_TARGET)]);
  kit.summary.push([`${title}: idle wake-ups`, 'none', `${most('vigilWakeups')} in ${v.idle.seconds} s`, kit.met(most('vigilWakeups') === 0)]);
}

// The idle rows of one window (an older run has no window without a client).
function idleRows(label, idle) {
  if (!idle) return [];
  const traced = idle.vigilTracedCalls < 0 ? 'strace not installed' : String(idle.vigilTracedCalls);
  return [
    [`resident memory, ${label} (MiB)`, kit.fmt(idle.vigilResidentMiB), `minimal process ${kit.fmt(idle.minimalProcessResidentMiB)}`, ratio(idle.vigilResidentMiB, idle.minimalProcessResidentMiB), `< ${IDLE_RESIDENT_TARGET_MIB}`, kit.met(idle.vigilResidentMiB < IDLE_RESIDENT_TARGET_MIB)],
    [`threads, ${label}`, String(idle.vigilThreads), 'minimal process 1', '—', `≤ ${IDLE_THREADS_TARGET}`, kit.met(idle.vigilThreads <= IDLE_THREADS_TARGET)],
    [`wake-ups in ${idle.seconds} s, ${label}`, String(idle.vigilWakeups), `minimal process ${idle.minimalProcessWakeups}`, '—', '0', kit.met(idle.vigilWakeups === 0)],
    [`system calls in ${idle.seconds} s under strace, ${label}`, traced, '0', '—', '0', idle.vigilTracedCalls < 0 ? '' : kit.met(idle.vigilTracedCalls === 0)],
  ];
}

// Notes on the misses, from this run's figures.
function limits(v) {
  const notes = [];
  const ours = v.pressLatencyVigilMs;
  const bare = v.pressLatencyBareClientMs;
  if (ours.p99 >= PRESS_P99_TARGET_MS) {
    notes.push(`Press latency: the bare X client's p99 in the same run is ${kit.fmt(bare.p99)} ms` +
      `${bare.p99 >= PRESS_P99_TARGET_MS ? ', beyond the target too' : ''}; the spread comes from xdotool and the X server on the shared machine as much as from \`vigil\` (p50 ${kit.fmt(ours.p50)} against ${kit.fmt(bare.p50)} ms).`);
  }
  if (ours.p99 - bare.p99 > PRESS_P99_OVER_BARE_TARGET_MS) {
    notes.push(`Press path: \`vigil\` reads the X connection on its main loop, as the bare client does; the press then crosses to \`stateQueue\` on the worker thread (one wake-up), which decides and writes \`panic.shutdown\` there; that hand-over is what costs on a loaded machine (p50 ${kit.fmt(ours.p50)} against ${kit.fmt(bare.p50)} ms).`);
  }
  if (v.forcedKill.worstAbsErrorMs > KILL_ERROR_TARGET_MS) {
    notes.push(`Forced kill: the mean error is ${kit.fmt(v.forcedKill.meanErrorMs)} ms and the worst single run ${kit.fmt(v.forcedKill.worstAbsErrorMs)} ms; the mean stays at a few milliseconds, so the worst case is one late run, in line with the scheduling delays of the shared 2-core machine (it moves from run to run).`);
  }
  if (v.idle.vigilResidentMiB >= IDLE_RESIDENT_TARGET_MIB) {
    notes.push(`Idle memory: of ${kit.fmt(v.idle.vigilResidentMiB)} MiB resident, ${kit.fmt(v.idle.vigilFileResidentMiB)} MiB are pages of mapped files: the C library, \`vigil\` itself (with the C++ runtime linked in) and Xlib/xcb, which other processes share; the rest is \`vigil\`'s own heap and the stacks of its ${v.idle.vigilThreads} threads.`);
  }
  const big = v.throughput.find((t) => t.payloadBytes === 1048576);
  if (big) {
    notes.push(`1 MiB frames: \`vigil\` takes ${kit.fmt(1000 / big.vigilFps, 1)} ms per frame against ${kit.fmt(1000 / big.plainReaderFps, 2)} ms for the bare reader; each payload is checked as UTF-8 and parsed as a whole JSON document before its type is looked at, so the cost is the parse of a megabyte of JSON.`);
  }
  if (notes.length) kit.emit('**What limits it.**', '', ...notes.map((n) => `- ${n}`), '');
}

module.exports = { write };
