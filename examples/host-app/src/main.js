// The demo host application: the three deliverables used together as a real host would.
// It starts (or, restored, rejoins) the panic watchdog, captures system audio and the
// microphone through the echo canceller, runs the relay, shows a live status, and answers
// a panic shutdown with a saved snapshot.
'use strict';

const fs = require('node:fs');
const { parseOptions, USAGE } = require('./options');
const paths = require('./paths');
const { Journal } = require('./journal');
const { StatusLine } = require('./status-line');
const { saveSnapshot, loadSnapshot } = require('./snapshot');
const { AudioSession } = require('./audio-session');
const { RelaySession } = require('./relay-session');
const { Watchdog } = require('./watchdog');

const STATUS_INTERVAL_MS = 250;

class HostApp {
  constructor(options) {
    this.options = options;
    this.restoring = options.panicRestore;
    this.journal = new Journal(options.userDataPath, this.restoring ? 'restored' : 'first');
    this.status = new StatusLine(process.stdout, options.plain ? { live: false } : undefined);
    this.settings = {
      accelerator: options.accelerator,
      outDir: options.outDir,
      streamDelayMs: options.streamDelayMs,
      restoreDurationSeconds: options.restoreDurationSeconds,
      plain: options.plain,
    };
    this.durationSeconds = options.durationSeconds;
    this.watchdogState = 'starting';
    this.startedAt = Date.now();
    this.ending = false;
    this.timers = [];
  }

  say(message, event = 'note', details = {}) {
    this.status.say(message);
    this.journal.record(event, { message, ...details });
  }

  async run() {
    this.journal.record('start', { argv: process.argv.slice(2), restoring: this.restoring });
    const snapshot = this.restoring ? this.restoreSnapshot() : null;

    this.audio = new AudioSession({
      addon: require('mac-system-audio'),
      outDir: this.settings.outDir,
      prefix: this.restoring ? 'restored-' : '',
      streamDelayMs: this.settings.streamDelayMs,
      onNote: (message) => this.say(message),
      onRoute: (routeEvent) => this.say(`route event: ${routeEvent}`, 'route', { routeEvent }),
    });
    this.relay = new RelaySession({
      relayPath: paths.relayPath(),
      onNote: (message) => this.say(message),
      onStarted: () => this.say('sysaudio-relay started', 'relay-started'),
    });

    await this.connectWatchdog(snapshot);
    const started = this.audio.start();
    this.journal.record('audio-started', started);
    this.relay.start();

    process.on('SIGINT', () => this.endNormally('interrupted'));
    process.on('SIGTERM', () => this.endNormally('terminated'));
    this.timers.push(setInterval(() => this.showStatus(), STATUS_INTERVAL_MS));
    if (this.durationSeconds !== null) {
      this.timers.push(setTimeout(() => this.endNormally('duration elapsed'), this.durationSeconds * 1000));
    }
    this.journal.record('ready', { accelerator: this.settings.accelerator });
  }

  // Started with the restore flag: take the settings and the watchdog session from the
  // snapshot that the panic shutdown saved.
  restoreSnapshot() {
    const snapshot = loadSnapshot(this.options.userDataPath);
    if (!snapshot) {
      this.say(`restore: no usable snapshot in ${this.options.userDataPath}, starting fresh`, 'restore-missing');
      return null;
    }
    Object.assign(this.settings, snapshot.settings);
    if (this.settings.plain) this.status = new StatusLine(process.stdout, { live: false });
    this.durationSeconds = snapshot.settings.restoreDurationSeconds ?? null;
    const c = snapshot.counters;
    this.say(`restored snapshot of ${new Date(snapshot.savedAt).toISOString()} (panic ${snapshot.shutdownId}): ` +
      `${c.systemChunks} system chunks, ${c.micChunks} microphone chunks, ${c.relayRecords} relay records, ` +
      `${c.routeEvents} route events, route ${snapshot.route ?? 'unknown'}, echo reduction ${formatReduction(snapshot.echoReductionDb)}`,
    'restored', { savedAt: snapshot.savedAt, shutdownId: snapshot.shutdownId, counters: c });
    return snapshot;
  }

  async connectWatchdog(snapshot) {
    const handlers = {
      onPanic: (message) => this.panicShutdown(message),
      onHotkeyStatus: (message) => {
        const r = message.registration || {};
        this.watchdogState = `shortcut ${r.status}`;
        this.say(`shortcut "${r.label}" not active: ${r.status}${r.message ? ` (${r.message})` : ''}`,
          'hotkey-status', { registration: r });
      },
      onDisconnect: () => {
        if (this.ending) return;
        this.watchdogState = 'lost';
        this.say('watchdog connection lost', 'watchdog-lost');
      },
    };
    const sessionPath = snapshot?.watchdog?.sessionPath;
    if (sessionPath) {
      try {
        this.watchdog = await Watchdog.rejoin(sessionPath, handlers);
      } catch (error) {
        this.say(`could not rejoin the watchdog (${error.message}), starting a new one`);
      }
    }
    this.watchdog ??= await Watchdog.start({
      vigilPath: paths.vigilPath(),
      appPath: paths.LAUNCHER,
      userDataPath: this.options.userDataPath,
      ...handlers,
    });
    this.journal.record('watchdog', {
      vigilPid: this.watchdog.vigilPid, sessionPath: this.watchdog.sessionPath, rejoined: Boolean(sessionPath),
    });
    this.say(this.watchdog.vigilPid === null ? 'rejoined the running watchdog and authenticated'
      : `started the watchdog (vigil pid ${this.watchdog.vigilPid}) and authenticated`, 'authenticated');
    this.watchdogState = 'armed';
    await this.watchdog.configureHotkey(this.settings.accelerator);
    if (this.watchdogState === 'armed') {
      this.say(`panic shortcut ${this.settings.accelerator} configured`, 'hotkey-configured',
        { accelerator: this.settings.accelerator });
    }
  }

  counters() {
    return { ...this.audio.counters, relayRecords: this.relay.records };
  }

  showStatus() {
    this.status.update({
      ...this.audio.levels(),
      route: this.audio.route,
      relayRecords: this.relay.records,
      relayDbfs: this.relay.takeLevel(),
      watchdog: this.watchdogState,
    });
  }

  // Save the snapshot, tell the watchdog, stop capturing and leave at once: no normal
  // quit, so the watchdog stays to relaunch us.
  async panicShutdown(message) {
    if (this.ending) return;
    this.ending = true;
    this.watchdogState = 'shutdown requested';
    this.say(`panic.shutdown received (id ${message.id}, deadline ${message.deadlineMs} ms)`, 'panic-received',
      { id: message.id, deadlineMs: message.deadlineMs });
    let persisted = false;
    try {
      const file = saveSnapshot(this.options.userDataPath, {
        shutdownId: message.id,
        startedAt: this.startedAt,
        settings: this.settings,
        watchdog: { sessionPath: this.watchdog.sessionPath },
        counters: this.counters(),
        echoReductionDb: this.audio.echoReductionDb,
        route: this.audio.route,
      });
      persisted = true;
      this.say(`snapshot saved to ${file}`, 'snapshot-saved', { path: file });
    } catch (error) {
      this.say(`snapshot not saved: ${error.message}`, 'snapshot-failed');
    }
    await this.watchdog.acknowledgeShutdown(message.id, persisted);
    this.journal.record('ack-sent', { id: message.id, snapshotPersisted: persisted });
    this.stopEverything();
    this.exit('panic shutdown', 0);
  }

  async endNormally(reason) {
    if (this.ending) {
      if (reason === 'interrupted') this.exit('interrupted twice', 130);
      return;
    }
    this.ending = true;
    this.say(`ending: ${reason}`, 'ending', { reason });
    this.stopEverything();
    const ended = await this.watchdog.normalQuit();
    this.say(ended ? 'normal quit sent; vigil ended' : 'normal quit sent; vigil did not end', 'normal-quit',
      { vigilEnded: ended });
    if (ended) this.watchdog.removeSession();
    this.exit('normal quit', ended ? 0 : 1);
  }

  stopEverything() {
    for (const timer of this.timers) clearInterval(timer);
    this.showStatus();
    const recordings = this.audio.stop();
    this.relay.stop();
    this.journal.record('stopped', {
      counters: this.counters(),
      echoReductionDb: this.audio.echoReductionDb,
      relayFormat: this.relay.format,
      relayTimeline: this.relay.timeline(),
      recordings,
    });
    for (const { path: file, seconds } of Object.values(recordings)) {
      this.status.say(`wrote ${file} (${seconds.toFixed(1)} s)`);
    }
  }

  exit(reason, code) {
    this.journal.record('exit', { reason, code });
    process.exit(code);
  }
}

function formatReduction(db) {
  return db === null || db === undefined ? 'n/a' : `${db.toFixed(1)} dB`;
}

async function main(argv) {
  let options;
  try {
    options = parseOptions(argv);
  } catch (error) {
    process.stderr.write(`host-app: ${error.message}\n${USAGE}\n`);
    process.exit(2);
  }
  if (options.help) {
    process.stdout.write(`${USAGE}\n`);
    return;
  }
  fs.mkdirSync(options.userDataPath, { recursive: true, mode: 0o700 });
  const app = new HostApp(options);
  try {
    await app.run();
  } catch (error) {
    app.say(`host-app failed: ${error.message}`, 'failed');
    // Leave no watchdog behind that would relaunch a host that cannot run.
    if (app.watchdog) await app.watchdog.normalQuit();
    app.exit('failed', 1);
  }
}

module.exports = { main };
