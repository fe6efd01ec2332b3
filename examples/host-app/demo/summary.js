#!/usr/bin/env node
// Prints the demo's summary from the host's journal (which the demo script adds its key
// presses to) and the watchdog's log; exits 1 when any step of the cycle did not happen.
//   summary.js USER_DATA_DIR
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const { readJournal, JOURNAL_FILE } = require('../src/journal');

const VIGIL_LOG = 'panic-helper.log';
const RELEVANT_VIGIL_LINE =
  /^(helper start|app\.hello|hotkey|configureHotkey (registered|invalid|RegisterEventHotKey)|requestPanicShutdown|panic\.|clearing pending|launchRestore|force kill|normal quit)/;
const MIN_CHUNKS = 10;

function readVigilLog(dir) {
  let text = '';
  try { text = fs.readFileSync(path.join(dir, VIGIL_LOG), 'utf8'); } catch { return []; }
  return text.split('\n').filter(Boolean).map((line) => {
    const space = line.indexOf(' ');
    return { time: Number(line.slice(0, space)), message: line.slice(space + 1) };
  });
}

function summarize(dir) {
  const journal = readJournal(path.join(dir, JOURNAL_FILE));
  const vigil = readVigilLog(dir);
  const t0 = journal.length ? journal[0].time : 0;
  const at = (entry) => (entry ? `+${((entry.time - t0) / 1000).toFixed(1)} s` : '');
  const find = (run, event, after = 0) => journal.find((e) => e.run === run && e.event === event && e.time >= after);
  const vigilLine = (pattern, after = 0) => vigil.find((l) => pattern.test(l.message) && l.time >= after);

  const steps = [];
  const step = (ok, text, entry) => steps.push({ ok: Boolean(ok), text, when: at(entry) });

  const firstStopped = find('first', 'stopped');
  const counters = firstStopped?.counters || {};
  const reduction = firstStopped?.echoReductionDb;
  const presses = journal.filter((e) => e.run === 'demo' && e.event === 'press');

  step(find('first', 'authenticated'), 'host started vigil and authenticated', find('first', 'authenticated'));
  step(find('first', 'hotkey-configured') && !find('first', 'hotkey-status') && vigilLine(/^configureHotkey registered/),
    `panic shortcut ${find('first', 'ready')?.accelerator || '?'} configured`, find('first', 'hotkey-configured'));
  step(counters.systemChunks >= MIN_CHUNKS && counters.micChunks >= MIN_CHUNKS,
    `captured ${counters.systemChunks ?? 0} system audio chunks and ${counters.micChunks ?? 0} microphone chunks`, firstStopped);
  const relayTimeline = firstStopped?.relayTimeline;
  step(counters.relayRecords >= MIN_CHUNKS && relayTimeline?.backwards === 0,
    `received ${counters.relayRecords ?? 0} sysaudio-relay records` +
    (relayTimeline ? `, timestamps over ${relayTimeline.seconds.toFixed(1)} s, ${relayTimeline.backwards} going back` : ', no timestamps'),
    firstStopped);
  const routeEvents = journal.filter((e) => e.event === 'route').map((e) => e.routeEvent);
  step(counters.routeEvents >= 1, `route events: ${routeEvents.join(', ') || 'none'}`, find('first', 'route'));
  step(typeof reduction === 'number', `echo reduction: ${typeof reduction === 'number' ? reduction.toFixed(1) : 'n/a'} dB`, firstStopped);

  const press1 = presses[0];
  const panic = find('first', 'panic-received');
  const ack = find('first', 'ack-sent');
  step(press1, 'shortcut pressed', press1);
  step(panic, `panic.shutdown received${panic ? ` (id ${panic.id}, deadline ${panic.deadlineMs} ms)` : ''}`, panic);
  step(ack?.snapshotPersisted && find('first', 'snapshot-saved'), 'snapshot saved and acknowledged with snapshotPersisted true', ack);
  const firstExit = find('first', 'exit');
  step(firstExit?.reason === 'panic shutdown' && !vigilLine(/^force kill/), 'host exited at once, without a forced kill', firstExit);

  const press2 = presses[1];
  const relaunch = vigilLine(/^launchRestore (Process\.run|openApplication) success/, press2?.time ?? Infinity);
  const restoredStart = find('restored', 'start');
  step(press2, 'shortcut pressed again', press2);
  step(relaunch && restoredStart?.argv?.includes('--panic-restore'),
    'vigil relaunched the host with --panic-restore', restoredStart);
  const restored = find('restored', 'restored');
  step(restored, `restored host read the snapshot${restored ? ` of panic ${restored.shutdownId}` : ''}`, restored);
  const restoredStopped = find('restored', 'stopped');
  step(restoredStopped?.counters?.systemChunks > 0 && find('restored', 'authenticated'),
    `restored host rejoined vigil and captured ${restoredStopped?.counters?.systemChunks ?? 0} more chunks`, restoredStopped);
  const quit = find('restored', 'normal-quit');
  step(quit?.vigilEnded && vigilLine(/^normal quit received/), 'normal quit: app.state "normal-quit" sent, vigil ended', quit);

  const recordings = [firstStopped, restoredStopped].flatMap((e) => Object.values(e?.recordings || {}));
  const relevantVigil = vigil.filter((l) => RELEVANT_VIGIL_LINE.test(l.message));
  return { steps, recordings, relevantVigil, at, reduction };
}

function print({ steps, recordings, relevantVigil, at }) {
  const out = [];
  out.push('', '=== Demo summary', '', 'Steps:');
  for (const s of steps) out.push(`  [${s.ok ? 'ok' : 'FAILED'}] ${s.text}${s.when ? `  (${s.when})` : ''}`);
  out.push('', 'vigil log (panic-helper.log), relevant lines:');
  for (const l of relevantVigil) out.push(`  ${at(l).padStart(8)}  ${l.message}`);
  out.push('', 'WAV files:');
  for (const r of recordings) out.push(`  ${r.path} (${r.seconds.toFixed(1)} s)`);
  const failed = steps.filter((s) => !s.ok).length;
  out.push('', failed ? `RESULT: ${failed} of ${steps.length} steps did not happen` : `RESULT: all ${steps.length} steps happened`);
  process.stdout.write(`${out.join('\n')}\n`);
  return failed === 0;
}

if (require.main === module) {
  const dir = process.argv[2];
  if (!dir) {
    process.stderr.write('usage: summary.js USER_DATA_DIR\n');
    process.exit(2);
  }
  process.exit(print(summarize(dir)) ? 0 : 1);
}

module.exports = { summarize };
