// The host's side of the panic watchdog: a fresh session (token, private socket
// directory, session file) and a started `vigil`, or the running one rejoined after a
// restore launch; then the protocol through the reference client.
'use strict';

const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawn } = require('node:child_process');
const { RESTORE_FLAG } = require('./options');
const { VigilClient, writeSessionFile } = require('mac-system-audio');

const CONNECT_TIMEOUT_MS = 5000;
// Registration success is not reported on the wire; a failure comes back well within this.
const HOTKEY_STATUS_WAIT_MS = 500;
const VIGIL_END_TIMEOUT_MS = 3000;

function runtimeBase() {
  const xdg = process.env.XDG_RUNTIME_DIR;
  return xdg && fs.existsSync(xdg) ? xdg : os.tmpdir();
}

class Watchdog {
  constructor(client, session, sessionPath, vigilPid, handlers) {
    this.client = client;
    this.session = session;
    this.sessionPath = sessionPath;
    this.vigilPid = vigilPid;
    this.handlers = handlers;
    this.hotkeyStatusSeen = false;
    client.on('panic.shutdown', (message) => handlers.onPanic(message));
    client.on('hotkey.status', (message) => {
      this.hotkeyStatusSeen = true;
      handlers.onHotkeyStatus(message);
    });
    client.on('close', () => handlers.onDisconnect());
  }

  // A new session and a new `vigil`, whose restore launch starts appPath again.
  static async start({ vigilPath, appPath, userDataPath, ...handlers }) {
    const runtimeDir = fs.mkdtempSync(path.join(runtimeBase(), 'host-app-'));
    fs.chmodSync(runtimeDir, 0o700);
    const session = {
      token: crypto.randomBytes(32).toString('hex'),
      endpoint: path.join(runtimeDir, 'vigil.sock'),
      appPath,
      userDataPath,
      restoreArgs: [RESTORE_FLAG],
    };
    const sessionPath = writeSessionFile(path.join(runtimeDir, 'session.json'), session);
    // Started here rather than with the client's startVigil, which always pipes vigil's
    // output into this process: a relaunched host inherits vigil's descriptors and would
    // then write into the pipe of a process that is gone. Inherited instead, it writes where
    // this host did. Its own session, so Ctrl+C on the terminal reaches only the host (which
    // then quits normally). The user data path goes along for the relaunched host, which
    // gets only the restore flag.
    const child = spawn(vigilPath, ['--session', sessionPath], {
      detached: true,
      stdio: ['ignore', 'inherit', 'inherit'],
      env: { ...process.env, HOST_APP_USER_DATA: userDataPath },
    });
    child.unref();
    const client = await VigilClient.connect(session.endpoint, { timeoutMs: CONNECT_TIMEOUT_MS });
    await client.hello(session.token);
    return new Watchdog(client, session, sessionPath, child.pid, handlers);
  }

  // The `vigil` of an earlier run, found through its session file.
  static async rejoin(sessionPath, handlers) {
    const session = JSON.parse(fs.readFileSync(sessionPath, 'utf8'));
    const client = await VigilClient.connect(session.endpoint, { timeoutMs: CONNECT_TIMEOUT_MS });
    await client.hello(session.token);
    return new Watchdog(client, session, sessionPath, null, handlers);
  }

  async configureHotkey(accelerator) {
    this.client.configureHotkey(`configure-${Date.now()}`, accelerator);
    await new Promise((resolve) => setTimeout(resolve, HOTKEY_STATUS_WAIT_MS));
  }

  // Resolves once the acknowledgement has left for the socket, so exiting right after
  // cannot lose it (an empty write completes after every write before it).
  acknowledgeShutdown(id, snapshotPersisted) {
    this.client.acknowledgeShutdown(id, { snapshotPersisted });
    return new Promise((resolve) => this.client.socket.write(Buffer.alloc(0), resolve));
  }

  // Sends "normal-quit" and resolves true once `vigil` has closed the connection by ending.
  async normalQuit() {
    const closed = new Promise((resolve) => this.client.once('close', () => resolve(true)));
    this.client.normalQuit();
    const timeout = new Promise((resolve) => setTimeout(() => resolve(false), VIGIL_END_TIMEOUT_MS));
    return Promise.race([closed, timeout]);
  }

  // The session is over once `vigil` has ended: remove its token and socket.
  removeSession() {
    fs.rmSync(path.dirname(this.sessionPath), { recursive: true, force: true });
  }
}

module.exports = { Watchdog };
