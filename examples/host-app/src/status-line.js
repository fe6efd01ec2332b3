// The live status: one line redrawn in place on a terminal, plain lines at a slower
// pace otherwise (logs and pipes get no control characters).
'use strict';

const { formatDb } = require('./levels');

const PLAIN_INTERVAL_MS = 1000;

function formatStatus(s) {
  return [
    `sys ${formatDb(s.systemDbfs)} dBFS`,
    `mic ${formatDb(s.micDbfs)}`,
    `clean ${formatDb(s.cleanDbfs)}`,
    `echo reduction ${s.echoReductionDb == null ? 'n/a' : `${formatDb(s.echoReductionDb)} dB`}`,
    `route ${s.route || '?'}`,
    `relay ${s.relayRecords} ${formatDb(s.relayDbfs)}`,
    `watchdog ${s.watchdog}`,
  ].join(' | ');
}

class StatusLine {
  constructor(stream, { live = Boolean(stream.isTTY), now = Date.now } = {}) {
    this.stream = stream;
    this.live = live;
    this.now = now;
    this.lastPlain = -Infinity;
    this.shown = false;
  }

  update(status) {
    const text = formatStatus(status);
    if (this.live) {
      const width = this.stream.columns || 160;
      this.stream.write(`\r${text.slice(0, width - 1)}\x1b[K`);
      this.shown = true;
      return;
    }
    const now = this.now();
    if (now - this.lastPlain < PLAIN_INTERVAL_MS) return;
    this.lastPlain = now;
    this.stream.write(`status: ${text}\n`);
  }

  // A message on a line of its own; the live line is redrawn by the next update.
  say(message) {
    if (this.live && this.shown) this.stream.write('\r\x1b[K');
    this.shown = false;
    this.stream.write(`${message}\n`);
  }
}

module.exports = { StatusLine, formatStatus };
