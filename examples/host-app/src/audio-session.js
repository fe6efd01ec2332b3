// The host's audio: system audio (`Capture`) and the microphone (`MicrophoneCapture`)
// through the echo canceller (`AudioProcessingModule`), three WAV files, and the route
// of the default output (`DeviceMonitor`).
'use strict';

const path = require('node:path');
const fs = require('node:fs');
const { EchoPipeline } = require('./echo-pipeline');
const { WavWriter } = require('./wav-writer');

// System audio in the device's own channels (usually stereo); the microphone in mono. The echo
// canceller takes each in its own format.
const SYSTEM_OPTIONS = { bufferMillis: 20, channels: 2 };
const MICROPHONE_OPTIONS = { bufferMillis: 20, channels: 1 };

class AudioSession {
  // addon: the loaded native module; prefix: start of the WAV file names of this run.
  constructor({ addon, outDir, prefix = '', streamDelayMs = 0, onNote, onRoute }) {
    this.addon = addon;
    this.onNote = onNote;
    this.onRoute = onRoute;
    this.outDir = outDir;
    this.files = {
      system: path.join(outDir, `${prefix}system-audio.wav`),
      mic: path.join(outDir, `${prefix}microphone-raw.wav`),
      clean: path.join(outDir, `${prefix}microphone-clean.wav`),
    };
    this.writers = {};
    this.counters = { systemChunks: 0, micChunks: 0, routeEvents: 0 };
    this.route = null;
    this.pipeline = new EchoPipeline({
      createProcessor: (config) => new addon.AudioProcessingModule(config),
      streamDelayMs,
      onNote,
      onSystemChunk: (chunk) => this.writers.system?.write(chunk),
      onMicFrame: (raw, clean) => {
        this.writers.mic?.write(raw);
        this.writers.clean?.write(clean);
      },
    });
    this.system = new addon.Capture();
    this.mic = new addon.MicrophoneCapture();
    this.monitor = new addon.DeviceMonitor();
  }

  // Starts what can start; what cannot is reported through onNote. Returns which ones run.
  start() {
    fs.mkdirSync(this.outDir, { recursive: true });
    return {
      monitor: this.monitor.start({ flow: 'render' }, (event) => this.routeEvent(event),
        (message) => this.onNote(`route monitor failed: ${message}`)),
      system: this.system.start(SYSTEM_OPTIONS,
        (chunk, timing) => { this.counters.systemChunks += 1; this.pipeline.pushSystem(chunk, timing); },
        (format) => this.systemFormat(format),
        (message) => this.onNote(`system audio capture failed: ${message}`)),
      mic: this.mic.start(MICROPHONE_OPTIONS,
        (chunk, timing) => { this.counters.micChunks += 1; this.pipeline.pushMic(chunk, timing); },
        (format) => this.micFormat(format),
        (message) => this.onNote(`microphone capture failed: ${message}`)),
    };
  }

  routeEvent(event) {
    this.counters.routeEvents += 1;
    // "reason:kind", for example "default-device-changed:headset".
    this.route = event.slice(event.indexOf(':') + 1);
    this.onRoute?.(event);
  }

  systemFormat(format) {
    this.writers.system ??= new WavWriter(this.files.system, format.sampleRate, format.channels);
    this.pipeline.setSystemFormat(format);
  }

  micFormat(format) {
    this.writers.mic ??= new WavWriter(this.files.mic, format.sampleRate, format.channels);
    this.writers.clean ??= new WavWriter(this.files.clean, format.sampleRate, format.channels);
    this.pipeline.setMicFormat(format);
  }

  levels() {
    return this.pipeline.takeLevels();
  }

  get echoReductionDb() {
    return this.pipeline.reduction.db;
  }

  // Stops every source and completes the WAV files; returns their paths and lengths.
  stop() {
    this.system.stop();
    this.mic.stop();
    this.monitor.stop();
    this.pipeline.flush();
    const written = {};
    for (const [name, writer] of Object.entries(this.writers)) {
      writer.close();
      written[name] = { path: writer.path, seconds: writer.seconds };
    }
    return written;
  }
}

module.exports = { AudioSession };
