// The second route to system audio: `sysaudio-relay` as a child process, its records read
// with the package's reader for their level and timestamps, its status lines passed on.
'use strict';

const { spawn } = require('node:child_process');
const readline = require('node:readline');
const { RelayRecordReader } = require('mac-system-audio');
const { recordEnergy, dbfsFromEnergy } = require('./levels');

class RelaySession {
  constructor({ relayPath, onNote, onStarted }) {
    this.relayPath = relayPath;
    this.onNote = onNote;
    this.onStarted = onStarted;
    this.records = 0;
    this.format = null;
    this.timestamps = null;   // { firstNs, lastNs, backwards } of the records so far
    this.energy = 0;
    this.samples = 0;
    this.child = null;
    this.stopping = false;
  }

  start() {
    const child = spawn(this.relayPath, [], { stdio: ['ignore', 'pipe', 'pipe'] });
    this.child = child;
    const reader = new RelayRecordReader();
    // A broken stream cannot be resynchronised: end the relay rather than read on.
    const unreadable = (error) => {
      this.onNote(`relay output unreadable, stopping sysaudio-relay: ${error.message}`);
      child.stdout.removeAllListeners('data');
      this.stop();
    };
    child.stdout.on('data', (chunk) => {
      let records;
      try {
        records = reader.push(chunk);
      } catch (error) {
        unreadable(error);
        return;
      }
      for (const record of records) this.take(record);
      // Bad bytes right after good records in the same chunk.
      if (reader.error) unreadable(reader.error);
    });
    readline.createInterface({ input: child.stderr }).on('line', (line) => {
      if (line === 'STARTED') {
        this.onStarted?.();
      } else {
        this.onNote(`sysaudio-relay: ${line}`);
      }
    });
    child.on('error', (error) => this.onNote(`sysaudio-relay did not start: ${error.message}`));
    child.on('exit', (code, signal) => {
      if (!this.stopping) this.onNote(`sysaudio-relay ended (${signal || `status ${code}`})`);
    });
  }

  take(record) {
    this.records += 1;
    this.format ??= { sampleRate: record.sampleRate, channels: record.channels, formatTag: record.formatTag };
    const { energy, samples } = recordEnergy(record);
    this.energy += energy;
    this.samples += samples;
    if (record.timestampNs !== 0n) {
      const t = this.timestamps;
      if (!t) {
        this.timestamps = { firstNs: record.timestampNs, lastNs: record.timestampNs, backwards: 0 };
      } else {
        if (record.timestampNs <= t.lastNs) t.backwards += 1;
        t.lastNs = record.timestampNs;
      }
    }
  }

  // RMS level in dBFS of the records since the last call.
  takeLevel() {
    const db = dbfsFromEnergy(this.energy, this.samples, 1);
    this.energy = 0;
    this.samples = 0;
    return db;
  }

  // Seconds between the first and the last record's timestamp, and how often time went back.
  timeline() {
    const t = this.timestamps;
    if (!t) return null;
    return { seconds: Number(t.lastNs - t.firstNs) / 1e9, backwards: t.backwards };
  }

  // The relay runs until it is ended from outside.
  stop() {
    this.stopping = true;
    if (this.child && this.child.exitCode === null && this.child.signalCode === null) this.child.kill('SIGTERM');
  }
}

module.exports = { RelaySession };
