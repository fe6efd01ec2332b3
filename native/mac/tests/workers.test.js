// The shipped module in worker threads on a real PulseAudio: ten workers at a time load it, capture
// through every class, and end while their captures run, round after round.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { Worker } = require('node:worker_threads');
const { withPrivateServer, withTimeout } = require('../../common/pulse/tests/pulse-test-helpers');

const addonPath = path.resolve(process.env.MAC_SYSTEM_AUDIO_ADDON);

// Capture and microphone run 10 ms mono chunks, one echo-canceller frame each, through an
// AudioProcessingModule; the worker reports once both have delivered, then ends as told.
const workerSource = `
  const { parentPort, workerData } = require('node:worker_threads');
  const addon = require(workerData.addonPath);
  const apm = new addon.AudioProcessingModule();
  const capture = new addon.Capture();
  const mic = new addon.MicrophoneCapture();
  const monitor = new addon.DeviceMonitor();
  const seen = { system: 0, microphone: 0 };
  let reported = false;
  const fail = (message) => { throw new Error(message); };
  function onData(kind, process) {
    return (pcm) => {
      if (pcm.length === 960) process(pcm);
      seen[kind] += 1;
      if (workerData.ending === 'throw') throw new Error('from a worker callback');
      if (!reported && seen.system > 0 && seen.microphone > 0) {
        reported = true;
        parentPort.postMessage('capturing');
        if (workerData.ending === 'exit') globalThis.process.exit(0);
        if (workerData.ending === 'stop') { capture.stop(); mic.stop(); monitor.stop(); }
      }
    };
  }
  const options = { bufferMillis: 10, channels: 1 };
  capture.start(options, onData('system', (pcm) => apm.processReverseStream(pcm)), () => {}, fail)
    || fail('capture did not start');
  mic.start(options, onData('microphone', (pcm) => apm.processCaptureStream(pcm)), () => {}, fail)
    || fail('microphone did not start');
  monitor.start({}, () => {}, fail) || fail('monitor did not start');
`;

// How each worker ends: terminated from outside, process.exit inside a callback, a callback that
// throws (the worker's uncaught exception), or everything stopped so that the worker ends by itself.
const endings = ['terminate', 'exit', 'throw', 'stop'];

function runWorker(ending) {
  const worker = new Worker(workerSource, { eval: true, workerData: { addonPath, ending } });
  const outcome = new Promise((resolve) => {
    let error = null;
    worker.on('error', (thrown) => { error = thrown; });
    worker.on('message', () => { if (ending === 'terminate') worker.terminate(); });
    worker.on('exit', (code) => resolve({ ending, code, error: error && error.message }));
  });
  return withTimeout(outcome, `a worker ending by ${ending}`);
}

test('ten workers at a time load, capture and end while capturing, round after round', async () => {
  await withPrivateServer(async () => {
    for (let round = 0; round < 3; round += 1) {
      const outcomes = await Promise.all(Array.from({ length: 10 }, (_, i) => runWorker(endings[i % endings.length])));
      for (const outcome of outcomes) {
        const expected = {
          terminate: { code: 1, error: null },
          exit: { code: 0, error: null },
          throw: { code: 1, error: 'from a worker callback' },
          stop: { code: 0, error: null },
        }[outcome.ending];
        assert.deepEqual(outcome, { ending: outcome.ending, ...expected }, `round ${round}`);
      }
    }
  });
});
