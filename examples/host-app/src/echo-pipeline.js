// The host's echo cancelling: both captures go to the package's CaptureJoiner, which pairs them
// for the canceller in their own formats (system audio is usually 48 kHz stereo, microphones
// often 16 kHz mono); this keeps the levels and the echo reduction, and hands out the frames.
'use strict';

const { CaptureJoiner } = require('mac-system-audio');
const { LevelWindow, EchoReduction, frameDbfs, FAR_END_ACTIVE_DBFS } = require('./levels');

// Echo arrives after the far-end sound that caused it, and the joiner holds a microphone frame
// until its moment's system audio has come: keep the far end counted as active this long after
// it falls silent.
const FAR_END_HANGOVER_MS = 300;

class EchoPipeline {
  // createProcessor(options) returns an object with the AudioProcessingModule methods; now() a
  // monotonic time in ms (a fake one in tests), for the joiner and the far end's activity.
  constructor({ createProcessor, streamDelayMs = 0, onSystemChunk, onMicFrame, onNote, now = () => performance.now() }) {
    this.onSystemChunk = onSystemChunk;
    this.onMicFrame = onMicFrame;
    this.onNote = onNote;
    this.now = now;
    this.farActiveUntil = -Infinity;
    this.systemLevel = new LevelWindow();
    this.micLevel = new LevelWindow();
    this.cleanLevel = new LevelWindow();
    this.reduction = new EchoReduction();
    this.joiner = new CaptureJoiner({
      createCanceller: createProcessor,
      streamDelayMs,
      onNote,
      onFrame: (clean, { raw, cancelled }) => this.micFrame(raw, clean, cancelled),
      now,
    });
  }

  setSystemFormat(format) {
    this.joiner.setSystemFormat(format);
  }

  setMicFormat(format) {
    this.joiner.setMicrophoneFormat(format);
  }

  pushSystem(chunk, timing) {
    this.systemLevel.add(chunk);
    if (frameDbfs(chunk) > FAR_END_ACTIVE_DBFS) this.farActiveUntil = this.now() + FAR_END_HANGOVER_MS;
    this.joiner.pushSystem(chunk, timing);
    this.onSystemChunk?.(chunk);
  }

  pushMic(chunk, timing) {
    this.joiner.pushMicrophone(chunk, timing);
  }

  micFrame(raw, clean, cancelled) {
    this.micLevel.add(raw);
    this.cleanLevel.add(clean);
    if (cancelled) this.reduction.add(raw, clean, this.now() < this.farActiveUntil);
    this.onMicFrame?.(raw, clean);
  }

  get cancelling() {
    return this.joiner.cancelling;
  }

  // Hands out the microphone frames still waiting for their system audio: the host stops.
  flush() {
    this.joiner.flush();
  }

  // Levels since the last call, and the echo reduction so far (null until measurable).
  takeLevels() {
    return {
      systemDbfs: this.systemLevel.take(),
      micDbfs: this.micLevel.take(),
      cleanDbfs: this.cleanLevel.take(),
      echoReductionDb: this.reduction.db,
    };
  }
}

module.exports = { EchoPipeline };
