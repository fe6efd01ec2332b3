// The demo's verdict: every step of the cycle is found in the journal and the watchdog's
// log, and the absence of any one of them fails the demo.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { summarize } = require('../demo/summary');

const T = 1_800_000_000_000;
const recording = { path: '/r/system-audio.wav', seconds: 5 };
const counters = { systemChunks: 250, micChunks: 250, relayRecords: 700, routeEvents: 1 };

function fullCycle() {
  return {
    journal: [
      { time: T, run: 'first', event: 'start', argv: [] },
      { time: T + 100, run: 'first', event: 'authenticated' },
      { time: T + 600, run: 'first', event: 'hotkey-configured' },
      { time: T + 700, run: 'first', event: 'ready', accelerator: 'CommandOrControl+Alt+V' },
      { time: T + 800, run: 'first', event: 'route', routeEvent: 'route-change:speaker' },
      { time: T + 15000, run: 'demo', event: 'press' },
      { time: T + 15010, run: 'first', event: 'panic-received', id: 'native-mac-1', deadlineMs: 3000 },
      { time: T + 15020, run: 'first', event: 'snapshot-saved' },
      { time: T + 15030, run: 'first', event: 'ack-sent', snapshotPersisted: true },
      { time: T + 15040, run: 'first', event: 'stopped', counters, echoReductionDb: 14.2, recordings: { system: recording },
        relayTimeline: { seconds: 14.9, backwards: 0 } },
      { time: T + 15050, run: 'first', event: 'exit', reason: 'panic shutdown' },
      { time: T + 16000, run: 'demo', event: 'press' },
      { time: T + 16500, run: 'restored', event: 'start', argv: ['--panic-restore'] },
      { time: T + 16510, run: 'restored', event: 'restored', shutdownId: 'native-mac-1' },
      { time: T + 16600, run: 'restored', event: 'authenticated' },
      { time: T + 21000, run: 'restored', event: 'stopped', counters, echoReductionDb: 9, recordings: {} },
      { time: T + 21100, run: 'restored', event: 'normal-quit', vigilEnded: true },
    ],
    vigil: [
      [T + 500, 'configureHotkey registered accelerator=CommandOrControl+Alt+V modifiers=2304 keyCode=9'],
      [T + 15005, 'hotkey fired accelerator=CommandOrControl+Alt+V'],
      [T + 16010, 'launchRestore Process.run success sequence=1 pid=42'],
      [T + 21050, 'normal quit received'],
    ],
  };
}

function stepsOf(t, { journal, vigil }) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'summary-test-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  fs.writeFileSync(path.join(dir, 'host-app-journal.jsonl'), journal.map((e) => JSON.stringify(e)).join('\n'));
  fs.writeFileSync(path.join(dir, 'panic-helper.log'), vigil.map(([time, m]) => `${time} ${m}\n`).join(''));
  return summarize(dir).steps;
}

test('summary: a whole cycle passes every step', (t) => {
  const steps = stepsOf(t, fullCycle());
  assert.deepEqual(steps.filter((s) => !s.ok), []);
  assert.ok(steps.some((s) => s.text === 'echo reduction: 14.2 dB'));
});

const without = (predicate) => (c) => ({ ...c, journal: c.journal.filter((e) => !predicate(e)) });
const withoutLog = (pattern) => (c) => ({ ...c, vigil: c.vigil.filter(([, m]) => !pattern.test(m)) });
const broken = [
  { name: 'the shortcut was never registered', change: withoutLog(/^configureHotkey registered/), failed: /shortcut .* configured/ },
  { name: 'no panic.shutdown arrived', change: without((e) => e.event === 'panic-received'), failed: /^panic\.shutdown received/ },
  { name: 'the snapshot was not persisted', change: (c) => ({ ...c, journal: c.journal.map((e) => (e.event === 'ack-sent' ? { ...e, snapshotPersisted: false } : e)) }), failed: /snapshot saved/ },
  { name: 'vigil had to kill the host', change: (c) => ({ ...c, vigil: [...c.vigil, [T + 18000, 'force kill pid=7 id=native-mac-1']] }), failed: /exited at once/ },
  { name: 'vigil did not relaunch', change: withoutLog(/^launchRestore/), failed: /relaunched the host/ },
  { name: 'the restore found no snapshot', change: without((e) => e.event === 'restored'), failed: /read the snapshot/ },
  { name: 'vigil did not end', change: withoutLog(/^normal quit received/), failed: /normal quit/ },
  { name: 'relay timestamps went back', change: (c) => ({ ...c, journal: c.journal.map((e) => (e.event === 'stopped' ? { ...e, relayTimeline: { seconds: 3, backwards: 2 } } : e)) }), failed: /2 going back/ },
  { name: 'no echo was measured', change: (c) => ({ ...c, journal: c.journal.map((e) => (e.event === 'stopped' ? { ...e, echoReductionDb: null } : e)) }), failed: /echo reduction: n\/a/ },
];
for (const c of broken) {
  test(`summary: fails when ${c.name}`, (t) => {
    const failed = stepsOf(t, c.change(fullCycle())).filter((s) => !s.ok);
    assert.ok(failed.length >= 1);
    assert.ok(failed.some((s) => c.failed.test(s.text)), failed.map((s) => s.text).join('; '));
  });
}
