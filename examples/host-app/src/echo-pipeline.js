// Joins the two capture streams for the echo canceller: re-blocks both into 10 ms frames,
// feeds system audio as the reverse stream and the microphone as the capture stream,
// and keeps the levels and the echo reduction. Streams whose formats differ are not
// cancelled against each other (that would only make garbage).
'use strict';

const { PcmReblocker } = require('mac-system-audio');
const { LevelWindow, EchoReduction, frameDbfs, FAR_END_ACTIVE_DBFS } = require('./levels');

// Echo arrives after the far-end sound that caused it; keep the far end counted as
// active this many frames (10 ms each) after it falls silent.
const FAR_END_HANGOVER_FRAMES = 30;

class EchoPipeline {
  // createProcessor(config) returns an object with the AudioProcessingModule methods.
  constructor({ createProcessor, streamDelayMs = 0, onSystemFrame, onMicFrame, onNote }) {
    this.createProcessor = createProcessor;
    this.streamDelayMs = streamDelayMs;
    this.onSystemFrame = onSystemFrame;
    this.onMicFrame = onMicFrame;
    this.onNote = onNote;
    this.systemFormat = null;
    this.micFormat = null;
    this.systemBlocks = null;
    this.micBlocks = null;
    this.processor = null;
    this.cancelling = false;
    this.farHangover = 0;
    this.systemLevel = new LevelWindow();
    this.micLevel = new LevelWindow();
    this.cleanLevel = new LevelWindow();
    this.reduction = new EchoReduction();
  }

  setSystemFormat(format) {
    this.systemFormat = format;
    this.systemBlocks = new PcmReblocker(PcmReblocker.tenMsFrameBytes(format.sampleRate, format.channels));
    this.configureProcessor();
  }

  setMicFormat(format) {
    this.micFormat = format;
    this.micBlocks = new PcmReblocker(PcmReblocker.tenMsFrameBytes(format.sampleRate, format.channels));
    this.configureProcessor();
  }

  pushSystem(chunk) {
    if (!this.systemBlocks) return;
    this.systemBlocks.push(chunk, (frame) => {
      this.systemLevel.add(frame);
      if (frameDbfs(frame) > FAR_END_ACTIVE_DBFS) this.farHangover = FAR_END_HANGOVER_FRAMES;
      if (this.cancelling) this.guard(() => this.processor.processReverseStream(frame));
      this.onSystemFrame?.(frame);
    });
  }

  pushMic(chunk) {
    if (!this.micBlocks) return;
    this.micBlocks.push(chunk, (raw) => {
      const clean = (this.processor && this.guard(() => this.processor.processCaptureStream(raw))) || raw;
      this.micLevel.add(raw);
      this.cleanLevel.add(clean);
      if (this.cancelling) this.reduction.add(raw, clean, this.farHangover > 0);
      if (this.farHangover > 0) this.farHangover -= 1;
      this.onMicFrame?.(raw, clean);
    });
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

  configureProcessor() {
    if (!this.micFormat || this.processor) return;
    const mic = this.micFormat;
    const system = this.systemFormat;
    if (!system) return;
    const config = { sampleRate: mic.sampleRate, channels: mic.channels, streamDelayMs: this.streamDelayMs };
    const matched = system.sampleRate === mic.sampleRate && system.channels === mic.channels;
    if (!matched) {
      this.onNote?.(`system audio is ${describe(system)} but the microphone is ${describe(mic)}: ` +
        'running without echo cancelling');
    }
    this.processor = this.guard(() => this.createProcessor(config));
    this.cancelling = matched && this.processor !== null;
  }

  // Runs one processor call; a failure turns processing off instead of ending the host.
  guard(call) {
    try {
      return call();
    } catch (error) {
      this.onNote?.(`audio processing failed (${error.message}): passing the microphone through`);
      this.processor = null;
      this.cancelling = false;
      return null;
    }
  }
}

function describe(format) {
  return `${format.sampleRate} Hz, ${format.channels} channel${format.channels === 1 ? '' : 's'}`;
}

module.exports = { EchoPipeline };
