// The second route to system audio: `sysaudio-relay` as a child process, its records
// read with the reference reader and counted, its status lines passed on.
'use strict';

const { spawn } = require('node:child_process');
const readline = require('node:readline');
const { RelayRecordReader } = require('../../../lib/relay-reader');

class RelaySession {
  constructor({ relayPath, onNote, onStarted }) {
    this.relayPath = relayPath;
    this.onNote = onNote;
    this.onStarted = onStarted;
    this.records = 0;
    this.format = null;
    this.child = null;
    this.stopping = false;
  }

  start() {
    const child = spawn(this.relayPath, [], { stdio: ['ignore', 'pipe', 'pipe'] });
    this.child = child;
    const reader = new RelayRecordReader();
    const onOutput = (chunk) => {
      let records;
      try {
        records = reader.push(chunk);
      } catch (error) {
        // A broken stream cannot be resynchronised: stop reading it, keep the host running.
        this.onNote(`relay output unreadable: ${error.message}`);
        child.stdout.off('data', onOutput);
        child.stdout.resume();
        return;
      }
      for (const record of records) {
        this.records += 1;
        this.format ??= { sampleRate: record.sampleRate, channels: record.channels, formatTag: record.formatTag };
      }
    };
    child.stdout.on('data', onOutput);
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

  // The relay runs until it is ended from outside.
  stop() {
    this.stopping = true;
    if (this.child && this.child.exitCode === null && this.child.signalCode === null) this.child.kill('SIGTERM');
  }
}

module.exports = { RelaySession };
