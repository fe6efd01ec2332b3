// Section 4: capture delivery from the fake platform's native audio thread to JavaScript.
'use strict';

const kit = require('./report-kit');

const P99_TARGET_MS = 1;

function write() {
  kit.emit('## 4. Capture delivery', '');
  const title = 'Capture delivery';
  const target = `p99 < ${P99_TARGET_MS} ms at 100 buffers/s`;
  const d = kit.readJson('capture_delivery.json');
  if (!d) {
    kit.notMeasured(title, target, kit.skipped('capture_delivery') ?? 'no figures');
    return;
  }
  kit.emit(
    `\`Capture\` of the fake build (\`mac_system_audio_fake.node\`) receives buffers of ${d.framesPerBuffer}`,
    `frames × ${d.channels} channels. The fake exposes neither a native pacer at a chosen rate nor the`,
    'time of its tap call, so `bench/delivery/capture-delivery.js` paces `fakePlatform.deliver` from',
    'the JavaScript thread with timers; each call hands the buffer to the fake engine\'s native',
    'audio thread, which runs the tap (conversion into the memory that becomes the `Buffer`,',
    'thread-safe function call). Latency runs from that hand-over to the data callback: it includes',
    'the hop to the audio thread, so it bounds tap-to-callback from above, and the sender shares',
    'the JavaScript thread with the callbacks (the "deliver call" column is what each hand-over',
    'costs that thread). A rate is sustained when the sender keeps 95% of it and the median latency',
    'of the last fifth is within 1 ms of the first fifth\'s (the queue does not grow).',
    '"CPU per buffer" is the process\'s CPU time (all threads)',
    'over the run divided by the buffers: the cost of the whole path, least disturbed by other load.', '');
  kit.emit(...kit.table(
    ['Buffers/s', 'achieved', 'p50 (ms)', 'p99 (ms)', 'max (ms)', 'queued when sending ended',
      'deliver call (µs)', 'CPU per buffer (µs)', 'sustained'],
    d.rates.map((r) => [String(r.rate), kit.fmt(r.achievedRate, 0), kit.fmt(r.p50Ms, 3),
      kit.fmt(r.p99Ms, 3), kit.fmt(r.maxMs, 3), String(r.outstandingAtEnd), kit.fmt(r.deliverCallUs, 1),
      r.cpuUsPerBuffer == null ? 'n/a' : kit.fmt(r.cpuUsPerBuffer, 1), r.sustained ? 'yes' : 'no'])));
  kit.emit(`Highest rate sustained: ${d.highestSustainedRate ?? 'none'} buffers per second.`, '');
  const at100 = d.rates.find((r) => r.rate === 100);
  if (at100.p99Ms >= P99_TARGET_MS) {
    kit.emit(`**What limits it.** At 100 buffers/s the median is ${kit.fmt(at100.p50Ms, 3)} ms; the p99 is`,
      `the ${Math.ceil(at100.buffers / 100)}th-slowest of ${at100.buffers} deliveries, so a handful of scheduling delays on the`,
      'shared 2-core machine (the Node main thread and the fake\'s audio thread both have to be',
      'scheduled) set it, and it moves from run to run.', '');
  }
  kit.summary.push([title, target, `p99 ${kit.fmt(at100.p99Ms, 3)} ms; highest sustained ${d.highestSustainedRate ?? 'none'}/s`,
    kit.met(at100.p99Ms < P99_TARGET_MS)]);
}

module.exports = { write };
