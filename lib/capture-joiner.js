// Joins the two captures for the echo canceller: re-blocks system audio and the microphone into
// 10 ms frames, each in its own format, pairs them in time, and feeds the canceller far end
// first, so that every microphone frame is processed after the system audio of the same moment.
// Hands out every microphone frame, cleaned once both formats are known.
'use strict';

const { PcmReblocker } = require('./pcm-reblocker');

const FRAME_MS = 10;
// How long a microphone frame waits for the system audio of its moment before the canceller is
// fed silence in its place (a stalled or stopped system capture must not stall the microphone).
const DEFAULT_MAX_WAIT_MS = 60;
// The delivery offset of a stream is the smallest seen over this window: scheduling only ever
// delays a callback, and the window follows drift between a capture's clock and the host's.
const OFFSET_WINDOW_MS = 2000;
// A chunk that starts this far from where the previous one ended means audio was lost (a device
// switch, a reconnection) or the capture started over.
const GAP_TOLERANCE_MS = 15;
// A gap this long (in either stream) changed the echo path or lost its history: the canceller
// starts afresh rather than cancel with a filter for the old path.
const DEFAULT_RESET_AFTER_GAP_MS = 500;
// System audio older than this before the microphone frame it would be fed with is dropped: a
// burst of far end with no microphone beside it makes the canceller realign from scratch.
const STALE_REVERSE_MS = 2 * FRAME_MS;
// System audio kept while the microphone delivers nothing, at most.
const MAX_QUEUED_REVERSE_FRAMES = 100;

function monotonicMs() {
  return Number(process.hrtime.bigint()) / 1e6;
}

// One capture's chunks as 10 ms frames on the host's clock. A frame's time is its capture
// timestamp (counted on by the samples when a chunk has none) plus the stream's delivery offset:
// the least time between a chunk's last sample and its arrival over the last seconds. Capture
// clocks of different devices disagree by tens of milliseconds; their deliveries do not.
class TimedStream {
  constructor(format) {
    this.format = format;
    this.frameBytes = PcmReblocker.tenMsFrameBytes(format.sampleRate, format.channels);
    this.bytesPerMs = (format.sampleRate * format.channels * 2) / 1000;
    this.blocks = new PcmReblocker(this.frameBytes);
    this.nextMs = null;  // where the next chunk should start, on the capture's clock
    this.offsets = [];  // [arrivalMs, offsetMs], for the windowed minimum
  }

  // Returns { frames: [{ captureMs, frame }], gapMs } where gapMs is the time lost before the
  // chunk (0 when it follows on).
  push(chunk, timestampMs, arrivalMs) {
    const durationMs = chunk.length / this.bytesPerMs;
    const startMs = timestampMs ?? this.nextMs ?? arrivalMs - durationMs;
    let gapMs = 0;
    if (this.nextMs !== null && Math.abs(startMs - this.nextMs) > GAP_TOLERANCE_MS) {
      gapMs = Math.abs(startMs - this.nextMs);
      this.blocks = new PcmReblocker(this.frameBytes);  // a partial frame across a gap is no frame
      this.offsets = [];
    }
    this.nextMs = startMs + durationMs;
    this.noteOffset(arrivalMs, arrivalMs - this.nextMs);
    const frames = [];
    // The frames' times count back from the chunk's end: a frame completed by this chunk ends
    // where its bytes in this chunk end.
    let endMs = startMs - this.blocks.filled / this.bytesPerMs;
    this.blocks.push(chunk, (frame) => {
      endMs += FRAME_MS;
      frames.push({ captureMs: endMs - FRAME_MS, frame });
    });
    return { frames, gapMs };
  }

  noteOffset(arrivalMs, offsetMs) {
    while (this.offsets.length && this.offsets[0][0] < arrivalMs - OFFSET_WINDOW_MS) this.offsets.shift();
    // Entries that can no longer be the minimum go: the list stays short and sorted.
    while (this.offsets.length && this.offsets[this.offsets.length - 1][1] >= offsetMs) this.offsets.pop();
    this.offsets.push([arrivalMs, offsetMs]);
  }

  // The host-clock time of a capture-clock time.
  hostMs(captureMs) {
    return captureMs + this.offsets[0][1];
  }
}

class CaptureJoiner {
  // createCanceller(options): an AudioProcessingModule (or anything with its methods), given
  // { sampleRate, channels, reverseSampleRate, reverseChannels, streamDelayMs }.
  // onFrame(cleaned, info): every microphone frame in order; info { raw, sourceTimestampMs,
  // cancelled } (cancelled false: the raw frame, because the canceller is not running).
  constructor({
    createCanceller, onFrame, onNote, streamDelayMs = 0, maxWaitMs = DEFAULT_MAX_WAIT_MS,
    resetAfterGapMs = DEFAULT_RESET_AFTER_GAP_MS, now = monotonicMs,
  }) {
    if (typeof createCanceller !== 'function') throw new TypeError('createCanceller must be a function');
    if (typeof onFrame !== 'function') throw new TypeError('onFrame must be a function');
    this.createCanceller = createCanceller;
    this.onFrame = onFrame;
    this.onNote = onNote;
    this.streamDelayMs = streamDelayMs;
    this.maxWaitMs = maxWaitMs;
    this.resetAfterGapMs = resetAfterGapMs;
    this.now = now;
    this.system = null;
    this.microphone = null;
    this.canceller = null;
    // Frames by their capture time; their host time is found when they are paired, with each
    // stream's offset as it is then, so that a burst of late chunks lines up as it is delivered.
    this.reverseQueue = [];  // { captureMs, frame }
    this.captureQueue = [];  // { captureMs, frame, arrivalMs, hasTimestamp }
    this.reverseFedUntilMs = -Infinity;
    this.stats = { reverseFrames: 0, silentReverseFrames: 0, droppedReverseFrames: 0, captureFrames: 0, gaps: 0, resets: 0 };
  }

  // The formats from the captures' format callbacks; each one starts its stream afresh.
  setSystemFormat(format) {
    const changed = !sameFormat(this.system?.format, format);
    this.system = new TimedStream(format);
    this.reverseQueue = [];
    if (changed) this.replaceCanceller();
  }

  setMicrophoneFormat(format) {
    const changed = !sameFormat(this.microphone?.format, format);
    this.flush();
    this.microphone = new TimedStream(format);
    if (changed) this.replaceCanceller();
  }

  // timing: the capture's second callback argument, { sourceTimestampMs }, when it gave one.
  pushSystem(chunk, timing) {
    if (!this.system) return;
    const { frames, gapMs } = this.system.push(chunk, timing?.sourceTimestampMs, this.now());
    this.noteGap(gapMs);
    if (!this.canceller) return;
    this.reverseQueue.push(...frames);
    const excess = this.reverseQueue.length - MAX_QUEUED_REVERSE_FRAMES;
    if (excess > 0) {
      this.reverseQueue.splice(0, excess);
      this.stats.droppedReverseFrames += excess;
    }
    this.drain();
  }

  pushMicrophone(chunk, timing) {
    if (!this.microphone) return;
    const arrivalMs = this.now();
    const { frames, gapMs } = this.microphone.push(chunk, timing?.sourceTimestampMs, arrivalMs);
    this.noteGap(gapMs);
    const hasTimestamp = timing?.sourceTimestampMs !== undefined;
    for (const { captureMs, frame } of frames) this.captureQueue.push({ captureMs, frame, arrivalMs, hasTimestamp });
    this.drain();
  }

  // Starts the canceller's adaptation afresh (a host that knows the echo path changed).
  reset() {
    if (!this.canceller) return;
    this.guard(() => this.canceller.reset());
    this.stats.resets += 1;
  }

  get cancelling() {
    return this.canceller !== null;
  }

  // Hands out the microphone frames still waiting for their system audio: for a host that stops.
  flush() {
    this.drain(true);
  }

  noteGap(gapMs) {
    if (gapMs === 0) return;
    this.stats.gaps += 1;
    if (gapMs >= this.resetAfterGapMs) this.reset();
  }

  // Processes each waiting microphone frame once the system audio up to its end has come, or
  // once it has waited too long; the far-end frames of its moment go to the canceller first.
  drain(force = false) {
    const now = this.now();
    while (this.captureQueue.length) {
      const capture = this.captureQueue[0];
      const startMs = this.microphone.hostMs(capture.captureMs);
      const endMs = startMs + FRAME_MS;
      if (this.canceller && !this.reverseCovers(endMs)) {
        if (!force && now - capture.arrivalMs < this.maxWaitMs) break;
      }
      this.captureQueue.shift();
      if (this.canceller) this.feedReverseUntil(startMs, endMs);
      this.process(capture);
    }
  }

  reverseHostMs(index) {
    return this.system.hostMs(this.reverseQueue[index].captureMs);
  }

  reverseCovers(endMs) {
    const newest = this.reverseQueue.length - 1;
    return (newest >= 0 && this.reverseHostMs(newest) + FRAME_MS >= endMs - FRAME_MS / 2) ||
      this.reverseFedUntilMs >= endMs - FRAME_MS / 2;
  }

  // Feeds the far end of the microphone frame [startMs, endMs): what is older than a frame or two
  // before it (the microphone lost time, or the far end came after silence stood in for it) is
  // dropped rather than fed as a burst.
  feedReverseUntil(startMs, endMs) {
    const oldestFed = Math.max(startMs - STALE_REVERSE_MS, this.reverseFedUntilMs - FRAME_MS / 2);
    while (this.reverseQueue.length && this.reverseHostMs(0) < oldestFed) {
      this.reverseQueue.shift();
      this.stats.droppedReverseFrames += 1;
    }
    let fed = 0;
    while (this.canceller && this.reverseQueue.length && this.reverseHostMs(0) < endMs - FRAME_MS / 2) {
      const hostMs = this.reverseHostMs(0);
      const { frame } = this.reverseQueue.shift();
      this.guard(() => this.canceller.processReverseStream(frame));
      this.reverseFedUntilMs = hostMs + FRAME_MS;
      fed += 1;
    }
    this.stats.reverseFrames += fed;
    if (fed === 0 && this.canceller && this.reverseFedUntilMs < endMs - FRAME_MS / 2) {
      // Nothing of this moment came in time: silence keeps the canceller's streams in step.
      this.guard(() => this.canceller.processReverseStream(Buffer.alloc(this.system.frameBytes)));
      this.reverseFedUntilMs = endMs;
      this.stats.silentReverseFrames += 1;
    }
  }

  process({ frame, captureMs, hasTimestamp }) {
    this.stats.captureFrames += 1;
    const cleaned = this.canceller && this.guard(() => this.canceller.processCaptureStream(frame));
    this.onFrame(cleaned || frame, {
      raw: frame, sourceTimestampMs: hasTimestamp ? captureMs : undefined, cancelled: Boolean(cleaned),
    });
  }

  // A canceller for the formats now known; both are needed.
  replaceCanceller() {
    this.flush();
    this.canceller = null;
    this.reverseQueue = [];
    if (!this.system || !this.microphone) return;
    const mic = this.microphone.format;
    const far = this.system.format;
    this.canceller = this.guard(() => this.createCanceller({
      sampleRate: mic.sampleRate, channels: mic.channels,
      reverseSampleRate: far.sampleRate, reverseChannels: far.channels,
      streamDelayMs: this.streamDelayMs,
    }));
    this.reverseFedUntilMs = -Infinity;
  }

  // A canceller that fails is dropped, reported once, and the microphone passes through until
  // a capture starts in a new format.
  guard(call) {
    try {
      return call();
    } catch (error) {
      this.onNote?.(`echo canceller failed (${error.message}): passing the microphone through`);
      this.canceller = null;
      this.reverseQueue = [];
      return null;
    }
  }
}

function sameFormat(a, b) {
  return Boolean(a) && a.sampleRate === b.sampleRate && a.channels === b.channels;
}

module.exports = { CaptureJoiner };
