// The joiner pairs system audio and microphone frames by when they were delivered, feeds the far
// end first, keeps the canceller's streams in step through stalls, bursts and gaps, and hands out
// every microphone frame.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { CaptureJoiner } = require('./capture-joiner');

const SYSTEM = { sampleRate: 48000, channels: 2, bitsPerSample: 16 };
const MICROPHONE = { sampleRate: 16000, channels: 1, bitsPerSample: 16 };

// A chunk of the given stream covering [fromMs, toMs) of its capture time; every sample holds the
// number of its 10 ms moment plus one, so a frame names its moment and silence is 0.
function chunk(format, fromMs, toMs) {
  const perMs = format.sampleRate / 1000;
  const frames = Math.round((toMs - fromMs) * perMs);
  const pcm = Buffer.alloc(frames * format.channels * 2);
  for (let i = 0; i < frames; i++) {
    const moment = Math.floor((fromMs + i / perMs) / 10) + 1;
    for (let c = 0; c < format.channels; c++) pcm.writeInt16LE(moment, (i * format.channels + c) * 2);
  }
  return pcm;
}

const momentOf = (frame) => frame.readInt16LE(0) - 1;

// A canceller that logs "R<moment>" and "C<moment>" ("R-" for silence) and negates the capture.
function fakeCanceller(log, { failOnCapture = false } = {}) {
  return (options) => {
    log.created.push(options);
    return {
      processReverseStream(frame) { log.calls.push(frame.readInt16LE(0) === 0 ? 'R-' : `R${momentOf(frame)}`); },
      processCaptureStream(frame) {
        if (failOnCapture) throw new Error('engine broke');
        log.calls.push(`C${momentOf(frame)}`);
        const out = Buffer.from(frame);
        for (let i = 0; i < out.length; i += 2) out.writeInt16LE(-out.readInt16LE(i), i);
        return out;
      },
      reset() { log.calls.push('reset'); },
    };
  };
}

// Runs a script of deliveries on a fake clock. Each stream delivers chunks of chunkMs, chunk k
// covering [k·chunkMs, (k+1)·chunkMs) of capture time, arriving at its end plus the stream's
// delay (or as the script says); the timestamp is the capture time plus the stream's clock offset.
function run({ seconds = 0.4, system = {}, microphone = {}, joiner = {}, canceller = {} }) {
  const log = { created: [], calls: [], frames: [], notes: [] };
  let now = 0;
  const j = new CaptureJoiner({
    createCanceller: fakeCanceller(log, canceller),
    onFrame: (cleaned, info) => log.frames.push({ cleaned, info }),
    onNote: (note) => log.notes.push(note),
    now: () => now,
    ...joiner,
  });
  const deliveries = [];
  const plan = (name, format, s, push) => {
    if (s.absent) return;
    const chunkMs = s.chunkMs ?? 20;
    for (let from = 0; from + chunkMs <= seconds * 1000; from += chunkMs) {
      const skipped = (s.lost ?? []).some(([a, b]) => from >= a && from < b);
      if (skipped) continue;
      const arrival = s.arrival ? s.arrival(from, chunkMs) : from + chunkMs + (s.delayMs ?? 0);
      const timing = s.noTimestamps ? undefined : { sourceTimestampMs: from + (s.clockOffsetMs ?? 0) };
      deliveries.push({ arrival, name, push: () => push(chunk(format, from, from + chunkMs), timing) });
    }
  };
  plan('system', SYSTEM, system, (pcm, timing) => j.pushSystem(pcm, timing));
  plan('microphone', MICROPHONE, microphone, (pcm, timing) => j.pushMicrophone(pcm, timing));
  // At the same moment the system audio comes first; each stream keeps its own order.
  deliveries.sort((a, b) => a.arrival - b.arrival || (a.name === b.name ? 0 : a.name === 'system' ? -1 : 1));
  if (!system.absent) j.setSystemFormat(SYSTEM);
  j.setMicrophoneFormat(MICROPHONE);
  for (const d of deliveries) {
    now = d.arrival;
    d.push();
  }
  j.flush();
  return { log, joiner: j };
}

// For each capture call, the reverse calls made since the previous one.
function reverseBeforeEachCapture(calls) {
  const pairs = [];
  let pending = [];
  for (const call of calls) {
    if (call.startsWith('R')) pending.push(call);
    if (call.startsWith('C')) {
      pairs.push({ capture: Number(call.slice(1)), reverse: pending });
      pending = [];
    }
  }
  return pairs;
}

const pairingCases = [
  { name: 'both delivered in step', lag: 0 },
  { name: 'the microphone delivered 4 ms before system audio', system: { delayMs: 4 }, lag: 0 },
  { name: 'system audio delivered 20 ms after the microphone: it waits', system: { delayMs: 20 }, lag: 2 },
  { name: 'system audio delivered 40 ms before the microphone', microphone: { delayMs: 40 }, lag: -4 },
  { name: 'capture clocks 400 ms apart, deliveries in step', system: { clockOffsetMs: 400 }, lag: 0 },
  { name: 'no timestamps at all', system: { noTimestamps: true }, microphone: { noTimestamps: true }, lag: 0 },
  { name: 'chunks of odd lengths (7 and 13 ms)', seconds: 0.364, system: { chunkMs: 7 }, microphone: { chunkMs: 13 }, lag: 0, frames: 36 },
  {
    name: 'a burst of microphone chunks after a 60 ms stall',
    microphone: { arrival: (from, ms) => (from >= 100 && from < 160 ? 180 : from + ms) },
    lag: 0,
  },
  {
    name: 'both captures\' chunks of 100 ms delivered at once after a stall',
    system: { arrival: (from, ms) => (from >= 100 && from < 200 ? 200 : from + ms) },
    microphone: { arrival: (from, ms) => (from >= 100 && from < 200 ? 200 : from + ms) },
    lag: 0,
  },
  {
    name: 'system chunks jittering by up to 15 ms',
    system: { arrival: (from, ms) => from + ms + [0, 15, 5, 10][(from / ms) % 4] },
    lag: 0,
  },
];

for (const c of pairingCases) {
  test(`joiner: ${c.name}: each microphone frame follows the system audio delivered with it`, () => {
    const { log } = run(c);
    const frames = c.frames ?? 40;
    const pairs = reverseBeforeEachCapture(log.calls);
    assert.equal(pairs.length, frames, 'every microphone frame is processed');
    assert.deepEqual(pairs.map((p) => p.capture), [...Array(frames).keys()], 'in order');
    // Between the first frames and the last (which may wait for, or stand in silence for, system
    // audio not yet or no longer delivered), each microphone frame comes right after the far end
    // delivered at the same time.
    for (const { capture, reverse } of pairs.slice(6, -6)) {
      assert.equal(reverse.at(-1), `R${capture - c.lag}`, `C${capture} after ${reverse.join(' ')}`);
      assert.ok(reverse.length <= 2, `C${capture} after ${reverse.join(' ')}: no burst`);
    }
    assert.deepEqual(log.frames.map((f) => f.info.cancelled), Array(frames).fill(true));
  });
}

test('joiner: the canceller gets each stream in its own format, and cleaned frames come out', () => {
  const { log } = run({});
  assert.deepEqual(log.created, [{ sampleRate: 16000, channels: 1, reverseSampleRate: 48000, reverseChannels: 2, streamDelayMs: 0 }]);
  const { cleaned, info } = log.frames[7];
  assert.equal(cleaned.length, 320);
  assert.equal(info.raw.length, 320);
  assert.equal(cleaned.readInt16LE(0), -info.raw.readInt16LE(0));
  assert.equal(info.sourceTimestampMs, 70);
});

test('joiner: system audio that stops is replaced by silence after the wait, and late audio is dropped', () => {
  const { log, joiner } = run({
    seconds: 0.6,
    system: { arrival: (from, ms) => (from >= 200 && from < 440 ? 440 : from + ms) },
    joiner: { maxWaitMs: 60 },
  });
  const pairs = reverseBeforeEachCapture(log.calls);
  assert.equal(pairs.length, 60);
  const stalled = pairs.filter((p) => p.capture >= 20 && p.capture < 40);
  // Frames wait up to 60 ms, then silence stands in: the canceller never goes without a far end.
  assert.ok(stalled.every((p) => p.reverse.length === 1), JSON.stringify(stalled));
  assert.ok(stalled.filter((p) => p.reverse[0] === 'R-').length >= 10);
  assert.ok(joiner.stats.silentReverseFrames >= 10);
  assert.ok(joiner.stats.droppedReverseFrames >= 10, 'what came after its moment was filled is dropped');
  assert.equal(joiner.stats.gaps, 0, 'a late delivery is no lost time');
  for (const { capture, reverse } of pairs.slice(46)) assert.deepEqual(reverse, [`R${capture}`]);
});

test('joiner: time lost by the microphone drops the system audio of the gap instead of a burst', () => {
  const { log, joiner } = run({ seconds: 1.2, microphone: { lost: [[200, 800]] } });
  const pairs = reverseBeforeEachCapture(log.calls);
  assert.equal(pairs.length, 60);
  assert.ok(pairs.every((p) => p.reverse.length <= 3), 'at most a frame or two of slack');
  assert.equal(joiner.stats.gaps, 1);
  assert.ok(joiner.stats.droppedReverseFrames >= 55);
  // 600 ms lost: the echo path may have changed, the canceller starts afresh.
  assert.equal(log.calls.filter((call) => call === 'reset').length, 1);
  for (const { capture, reverse } of pairs.slice(25)) assert.equal(reverse.at(-1), `R${capture}`);
});

test('joiner: a short gap is counted, not reset', () => {
  const { log, joiner } = run({ system: { lost: [[100, 200]] } });
  assert.equal(joiner.stats.gaps, 1);
  assert.equal(joiner.stats.resets, 0);
  assert.ok(!log.calls.includes('reset'));
});

test('joiner: without system audio the microphone passes through raw', () => {
  const { log } = run({ system: { absent: true } });
  assert.deepEqual(log.created, []);
  assert.equal(log.frames.length, 40);
  for (const { cleaned, info } of log.frames) {
    assert.equal(info.cancelled, false);
    assert.equal(cleaned, info.raw);
  }
});

test('joiner: a canceller that fails is reported once and the microphone passes through', () => {
  const { log } = run({ canceller: { failOnCapture: true } });
  assert.equal(log.notes.length, 1);
  assert.match(log.notes[0], /echo canceller failed \(engine broke\)/);
  assert.equal(log.frames.length, 40);
  assert.ok(log.frames.every((f) => !f.info.cancelled && f.cleaned === f.info.raw));
});

test('joiner: a new format makes a new canceller; the same format keeps it', () => {
  const log = { created: [], calls: [], frames: [] };
  const joiner = new CaptureJoiner({ createCanceller: fakeCanceller(log), onFrame: () => {} });
  joiner.setSystemFormat(SYSTEM);
  joiner.setMicrophoneFormat(MICROPHONE);
  joiner.setMicrophoneFormat(MICROPHONE);
  joiner.setSystemFormat({ sampleRate: 44100, channels: 2 });
  assert.deepEqual(log.created.map((o) => [o.sampleRate, o.reverseSampleRate]), [[16000, 48000], [16000, 44100]]);
  assert.equal(joiner.cancelling, true);
});

test('joiner: options are checked', () => {
  assert.throws(() => new CaptureJoiner({ onFrame() {} }), TypeError);
  assert.throws(() => new CaptureJoiner({ createCanceller() {} }), TypeError);
});
