// Where the install step's messages reach a user. npm hides an install script's output unless it
// runs with --foreground-scripts (and shows it only when the script fails), so messages and build
// progress also go to the controlling terminal, /dev/tty, when there is one. A foreground run
// sees the whole build output instead.
'use strict';

const fs = require('node:fs');

// Progress lines at most this often, besides one per tenth of the build.
const progressIntervalMs = 15000;

function openTerminal() {
  try {
    return fs.openSync('/dev/tty', 'w');
  } catch {
    return null;  // no controlling terminal: CI, a service, a detached shell
  }
}

function duration(ms) {
  const seconds = Math.round(ms / 1000);
  return seconds < 60 ? `${seconds} s` : `${Math.floor(seconds / 60)} min ${seconds % 60} s`;
}

class Reporter {
  constructor(name, env = process.env) {
    this.name = name;
    // npm sets npm_config_foreground_scripts for --foreground-scripts; a run by hand has a terminal.
    this.foreground = env.npm_config_foreground_scripts === 'true' || Boolean(process.stdout.isTTY);
    this.terminal = this.foreground || env.npm_config_loglevel === 'silent' ? null : openTerminal();
    this.lastProgress = { tenth: -1, at: 0 };
  }

  // One line for the user: on standard output, and on the terminal when npm hides that.
  say(text) {
    this.write(process.stdout, `${this.name}: ${text}\n`);
  }

  // A failure's explanation: on standard error (npm prints it with the failure) and at once on the
  // terminal.
  fail(text) {
    this.write(process.stderr, `\n${this.name}: ${text}\n\n`);
  }

  // The build's own output: shown as it comes in a foreground run, otherwise only in the log.
  buildOutput(chunk) {
    if (this.foreground) process.stdout.write(chunk);
  }

  // Ninja's step counter, as lines on the terminal: each tenth of the build, and every 15 s.
  progress(done, total, startedAt, now = Date.now()) {
    if (this.terminal === null || total === 0) return;
    const tenth = Math.floor((10 * done) / total);
    if (tenth === this.lastProgress.tenth && now - this.lastProgress.at < progressIntervalMs) return;
    this.lastProgress = { tenth, at: now };
    this.toTerminal(`${this.name}: building, ${Math.floor((100 * done) / total)}% ` +
      `(${done} of ${total} steps, ${duration(now - startedAt)})\n`);
  }

  write(stream, text) {
    stream.write(text);
    this.toTerminal(text);
  }

  // Each line starts by clearing the line, which npm's spinner may have drawn on.
  toTerminal(text) {
    if (this.terminal === null) return;
    try {
      fs.writeSync(this.terminal, text.split('\n').map((line) => line && `\r\x1b[K${line}`).join('\n'));
    } catch {
      this.terminal = null;  // the terminal went away; npm's own output still carries the messages
    }
  }
}

module.exports = { Reporter, duration };
