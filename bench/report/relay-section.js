// Section 6: the relay against parec on the same monitor, on PulseAudio and on PipeWire, and
// writeFrame into a pipe.
'use strict';

const kit = require('./report-kit');

const servers = [
  { name: 'PulseAudio', figures: 'relay_capture' },
  { name: 'PipeWire', figures: 'relay_capture_pipewire' },
];

function captureTable({ name, figures }) {
  const title = `Relay CPU on ${name}`;
  kit.emit(`### ${name}`, '');
  const capture = kit.readJson(`${figures}.json`);
  if (!capture || capture.error) {
    kit.notMeasured(title, 'at most parec\'s', kit.skipped(figures) ?? capture?.error ?? 'no figures');
    return;
  }
  const { relay, parec, format } = capture;
  const ratio = relay.cpuSeconds / parec.cpuSeconds;
  const roundRatios = relay.cpuSecondsPerRound.map((cpu, i) => cpu / parec.cpuSecondsPerRound[i]);
  kit.emit(`Server: ${capture.server}. Format: ${format.sampleRate} Hz, ${format.channels} channel(s), ` +
    `${format.formatTag === 2 ? 'float32' : 'int16'}, ${format.blockMs} ms blocks; ${capture.seconds} s in ` +
    `${capture.rounds} rounds, whose ratios were ${roundRatios.map((r) => kit.fmt(r)).join(', ')}.`, '');
  kit.emit(...kit.table(['Figure', 'sysaudio-relay', 'parec', 'ratio', 'target', 'met'], [
    ['CPU time (s)', kit.fmt(relay.cpuSeconds, 3), kit.fmt(parec.cpuSeconds, 3), kit.fmt(ratio), '≤ 1', kit.met(ratio <= 1)],
    ['resident memory at the end (MiB)', kit.fmt(relay.residentMiB), kit.fmt(parec.residentMiB), kit.fmt(relay.residentMiB / parec.residentMiB), '', ''],
    ['peak resident memory (MiB)', kit.fmt(relay.peakResidentMiB), kit.fmt(parec.peakResidentMiB), kit.fmt(relay.peakResidentMiB / parec.peakResidentMiB), '', ''],
    ['write calls', String(relay.writeCalls), String(parec.writeCalls), kit.fmt(relay.writeCalls / parec.writeCalls), '', ''],
    ['wake-ups (voluntary context switches)', String(relay.wakeups), String(parec.wakeups), kit.fmt(relay.wakeups / parec.wakeups), '', ''],
    ['bytes per second delivered', kit.fmt(relay.bytesPerSecond, 0), kit.fmt(parec.bytesPerSecond, 0), kit.fmt(relay.bytesPerSecond / parec.bytesPerSecond), '', ''],
  ]));
  kit.summary.push([title, 'at most parec\'s', `${kit.fmt(relay.cpuSeconds, 3)} s against ${kit.fmt(parec.cpuSeconds, 3)} s (ratio ${kit.fmt(ratio)})`, kit.met(ratio <= 1)]);
}

function write() {
  kit.emit('## 6. Relay (`sysaudio-relay`)', '',
    'On the private PulseAudio, then on the private PipeWire stack (PipeWire, WirePlumber and',
    '`pipewire-pulse`), `pacat` plays a steady 1 kHz tone on the default sink. `sysaudio-relay` and',
    '`parec` (recording the default sink\'s monitor in the relay\'s own format and block length, read',
    'from its first record, raw to a pipe) run at the same time; each pipe is read by a consumer that',
    'throws the bytes away. CPU time (user + system, every thread) is each process\'s own CPU clock,',
    'to the nanosecond, over the same seconds, read at the end of each round; memory comes from /proc.',
    'Both receive the same 10 ms fragments from the server and wake once per fragment. The relay',
    'writes one record per fragment, in place from the sound library\'s thread, in one `pwritev2`',
    'that does not wait; `parec` copies each fragment into its buffer and writes it from its main',
    'loop. The rest of either\'s time is in the sound library and in the kernel\'s task switches, so',
    'a machine busy with other work moves both, and a round\'s ratio, by several percent.', '',
    '`writeFrame`: Google Benchmark, wall time, 20 ms records (48 kHz stereo float, 7,680 payload',
    'bytes) into a pipe drained by a thread, counting only the records that reach the reader (a full',
    'backlog drops the oldest), against one plain `write` of the same record bytes (the pipe\'s',
    'limit).', '');
  for (const server of servers) captureTable(server);

  const writes = kit.gbenchMedians('relay_write');
  if (!writes) {
    kit.emit(`**writeFrame not measured.** ${kit.skipped('relay_write') ?? 'no figures'}`, '');
    return;
  }
  const ours = writes.get('BM_WriteFrame/real_time').items_per_second;
  const limit = writes.get('BM_PlainWriteOfRecordBytes/real_time').items_per_second;
  kit.emit('### writeFrame', '');
  kit.emit(...kit.table(['Figure', 'writeFrame', 'one plain write per record', 'ratio'], [
    ['20 ms records per second into a pipe', kit.fmt(ours, 0), kit.fmt(limit, 0), kit.fmt(ours / limit)],
  ]));
}

module.exports = { write };
