// Section 6: the relay against parec on the same monitor, and writeFrame into a pipe.
'use strict';

const kit = require('./report-kit');

function write() {
  kit.emit('## 6. Relay (`sysaudio-relay`)', '',
    'On the private PulseAudio, `pacat` plays a steady 1 kHz tone on the default sink. `sysaudio-relay`',
    'and `parec` (recording `@DEFAULT_MONITOR@` in the relay\'s own format and block length, read from',
    'its first record, raw to a pipe) run at the same time; each pipe is read by a consumer that',
    'throws the bytes away. CPU time (user + system) and resident memory come from /proc over the',
    'same seconds. `writeFrame`: Google Benchmark, wall time, 20 ms records (48 kHz stereo float,',
    '7,680 payload bytes) into a pipe drained by a thread, counting only the records that reach the',
    'reader (a full backlog drops the oldest), against one plain `write` of the same record bytes',
    '(the pipe\'s limit).', '');
  const title = 'Relay CPU';
  const capture = kit.readJson('relay_capture.json');
  if (!capture || capture.error) {
    kit.notMeasured(title, 'at most parec\'s', kit.skipped('relay_capture') ?? capture?.error ?? 'no figures');
  } else {
    const { relay, parec, format } = capture;
    const ratio = relay.cpuSeconds / parec.cpuSeconds;
    kit.emit(`Format: ${format.sampleRate} Hz, ${format.channels} channel(s), ` +
      `${format.formatTag === 2 ? 'float32' : 'int16'}, ${format.blockMs} ms blocks; ${capture.seconds} s.`, '');
    kit.emit(...kit.table(['Figure', 'sysaudio-relay', 'parec', 'ratio', 'target', 'met'], [
      ['CPU time (s)', kit.fmt(relay.cpuSeconds, 3), kit.fmt(parec.cpuSeconds, 3), kit.fmt(ratio), '≤ 1', kit.met(ratio <= 1)],
      ['resident memory at the end (MiB)', kit.fmt(relay.residentMiB), kit.fmt(parec.residentMiB), kit.fmt(relay.residentMiB / parec.residentMiB), '', ''],
      ['peak resident memory (MiB)', kit.fmt(relay.peakResidentMiB), kit.fmt(parec.peakResidentMiB), kit.fmt(relay.peakResidentMiB / parec.peakResidentMiB), '', ''],
      ['write calls', String(relay.writeCalls), String(parec.writeCalls), kit.fmt(relay.writeCalls / parec.writeCalls), '', ''],
      ['wake-ups (voluntary context switches)', String(relay.wakeups), String(parec.wakeups), kit.fmt(relay.wakeups / parec.wakeups), '', ''],
      ['bytes per second delivered', kit.fmt(relay.bytesPerSecond, 0), kit.fmt(parec.bytesPerSecond, 0), kit.fmt(relay.bytesPerSecond / parec.bytesPerSecond), '', ''],
    ]));
    if (ratio > 1) {
      kit.emit('**What limits it.** Both processes receive the same 10 ms blocks from the server and',
        'wake once per block. The relay writes each block in place, as one record in one `writev`',
        '(`pwritev2` without waiting), from the sound library\'s own thread; the rest of its time is',
        'in that library (its threaded main loop\'s lock around every poll, one fork check, a `getpid`',
        'call, per library call) and in the kernel\'s task switches, as with `parec`. CPU time is',
        'counted in 10 ms clock ticks, so a difference of one or two ticks over the run is noise.', '');
    }
    kit.summary.push([title, 'at most parec\'s', `${kit.fmt(relay.cpuSeconds, 3)} s against ${kit.fmt(parec.cpuSeconds, 3)} s (ratio ${kit.fmt(ratio)})`, kit.met(ratio <= 1)]);
  }

  const writes = kit.gbenchMedians('relay_write');
  if (!writes) {
    kit.emit(`**writeFrame not measured.** ${kit.skipped('relay_write') ?? 'no figures'}`, '');
    return;
  }
  const ours = writes.get('BM_WriteFrame/real_time').items_per_second;
  const limit = writes.get('BM_PlainWriteOfRecordBytes/real_time').items_per_second;
  kit.emit(...kit.table(['Figure', 'writeFrame', 'one plain write per record', 'ratio'], [
    ['20 ms records per second into a pipe', kit.fmt(ours, 0), kit.fmt(limit, 0), kit.fmt(ours / limit)],
  ]));
}

module.exports = { write };
