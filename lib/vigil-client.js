// Reference host-side client of the vigil watchdog: writes the session file, starts vigil, and
// speaks its socket protocol (4-byte big-endian length + UTF-8 JSON frames). No dependencies.
'use strict';

const { EventEmitter } = require('node:events');
const { spawn } = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const net = require('node:net');
const path = require('node:path');

const PROTOCOL_VERSION = 1;
const MAX_FRAME_LENGTH = 1048576;

/** Frames one message: a JavaScript object, or a string/Buffer payload sent as it is. */
function encodeFrame(message) {
  const payload = Buffer.isBuffer(message)
    ? message
    : Buffer.from(typeof message === 'string' ? message : JSON.stringify(message), 'utf8');
  if (payload.length > MAX_FRAME_LENGTH) {
    throw new RangeError(`frame payload of ${payload.length} bytes is over the ${MAX_FRAME_LENGTH}-byte limit`);
  }
  const header = Buffer.alloc(4);
  header.writeUInt32BE(payload.length, 0);
  return Buffer.concat([header, payload]);
}

/** Reassembles frames from chunks of any size; gives the payload Buffers that are complete. */
class FrameDecoder {
  constructor() {
    this.pending = Buffer.alloc(0);
  }

  push(chunk) {
    this.pending = this.pending.length ? Buffer.concat([this.pending, chunk]) : chunk;
    const payloads = [];
    while (this.pending.length >= 4) {
      const length = this.pending.readUInt32BE(0);
      if (length > MAX_FRAME_LENGTH) throw new Error(`invalid frame length ${length}`);
      if (this.pending.length < 4 + length) break;
      payloads.push(this.pending.subarray(4, 4 + length));
      this.pending = this.pending.subarray(4 + length);
    }
    return payloads;
  }
}

/**
 * Makes `dir` a private directory (0700): creates it, or tightens one that this user owns. A
 * symlink, a shared (sticky) directory or one of another user is refused rather than changed.
 */
function ensurePrivateDirectory(dir) {
  fs.mkdirSync(dir, { recursive: true, mode: 0o700 });
  const status = fs.lstatSync(dir);
  if (!status.isDirectory()) throw new Error(`session directory ${dir} is not a directory`);
  if ((status.mode & 0o1000) || (process.geteuid && status.uid !== process.geteuid())) {
    throw new Error(`session directory ${dir} is shared or not this user's`);
  }
  if ((status.mode & 0o777) !== 0o700) fs.chmodSync(dir, 0o700);
}

/**
 * Writes a session file for vigil (mode 0600, in a 0700 directory); gives its path. The file is
 * written whole to a temporary name, synced, then renamed over `file`, so vigil never reads half
 * of one; a symlink or anything but a regular file at `file` is refused. `appId`, the name of the
 * application's .desktop file without ".desktop", is what Wayland desktops grant the shortcut to.
 */
function writeSessionFile(file, { token, endpoint, appPath, userDataPath, restoreArgs, appId }) {
  const session = { protocolVersion: PROTOCOL_VERSION, token, endpoint, appPath, userDataPath };
  if (restoreArgs !== undefined) session.restoreArgs = restoreArgs;
  if (appId !== undefined) {
    if (typeof appId !== 'string' || appId === '') throw new TypeError('appId must be a non-empty string');
    session.appId = appId;
  }
  const dir = path.dirname(file);
  ensurePrivateDirectory(dir);
  let existing;
  try {
    existing = fs.lstatSync(file);
  } catch (error) {
    if (error.code !== 'ENOENT') throw error;
  }
  if (existing && !existing.isFile()) throw new Error(`session file ${file} exists and is not a regular file`);

  const temporary = path.join(dir, `.${path.basename(file)}.${process.pid}.${crypto.randomBytes(6).toString('hex')}`);
  const fd = fs.openSync(temporary, fs.constants.O_WRONLY | fs.constants.O_CREAT | fs.constants.O_EXCL
    | fs.constants.O_NOFOLLOW, 0o600);
  try {
    fs.fchmodSync(fd, 0o600);
    fs.writeFileSync(fd, JSON.stringify(session));
    fs.fsyncSync(fd);
  } catch (error) {
    fs.closeSync(fd);
    fs.rmSync(temporary, { force: true });
    throw error;
  }
  fs.closeSync(fd);
  fs.renameSync(temporary, file);
  return file;
}

/** The stdio that vigil is started with: stdout and stderr must be pipes, to collect them. */
function vigilStdio(stdio = ['ignore', 'pipe', 'pipe']) {
  const entries = typeof stdio === 'string' ? [stdio, stdio, stdio] : stdio;
  if (!Array.isArray(entries) || entries[1] !== 'pipe' || entries[2] !== 'pipe') {
    throw new TypeError("startVigil needs stdio[1] and stdio[2] to be 'pipe', to collect what vigil writes");
  }
  return entries;
}

/** Starts vigil with a session file. vigil prints nothing; its output is collected anyway. */
function startVigil(vigilPath, sessionFile, options = {}) {
  const stdio = vigilStdio(options.stdio);
  const child = spawn(vigilPath, ['--session', sessionFile], { ...options, stdio });
  child.output = { stdout: '', stderr: '' };
  child.stdout.on('data', (d) => { child.output.stdout += d; });
  child.stderr.on('data', (d) => { child.output.stderr += d; });
  child.exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  return child;
}

/**
 * Checks, before anything is sent, that `endpoint` is a socket of this user in a directory that no
 * other user can change: owned by this user or root, and writable by others only if sticky (as
 * /tmp is), so that the entry checked is the one connected to. Node cannot read a connected
 * socket's peer credentials (SO_PEERCRED) without native code; this check on the file stands in
 * for it. Throws ENOENT while there is no socket yet.
 */
function checkEndpointOwner(endpoint) {
  if (!process.geteuid) return;
  const uid = process.geteuid();
  const socket = fs.lstatSync(endpoint);
  if (!socket.isSocket()) throw new Error(`vigil endpoint ${endpoint} is not a socket`);
  if (socket.uid !== uid) {
    throw new Error(`vigil endpoint ${endpoint} belongs to uid ${socket.uid}, not to this user (uid ${uid})`);
  }
  const directory = fs.statSync(path.dirname(endpoint));
  const sharedWritable = (directory.mode & 0o022) !== 0 && (directory.mode & 0o1000) === 0;
  if ((directory.uid !== uid && directory.uid !== 0) || sharedWritable) {
    throw new Error(`vigil endpoint ${endpoint} is in a directory that other users can change`);
  }
}

// The client's own events. A message's type is emitted as an event only when it is namespaced
// ("panic.shutdown"): a peer sending {"type":"error"} or {"type":"close"} must not pass for them.
const isMessageEvent = (type) => typeof type === 'string' && type.includes('.');

/**
 * One connection to vigil. Emits 'message' for every incoming message and, for a namespaced type
 * such as 'panic.shutdown', that type; 'socketError' and 'close' for the connection itself.
 */
class VigilClient extends EventEmitter {
  constructor(socket) {
    super();
    this.socket = socket;
    this.decoder = new FrameDecoder();
    this.closed = new Promise((resolve) => socket.once('close', () => resolve()));
    socket.on('data', (chunk) => {
      let messages;
      try {
        messages = this.decoder.push(chunk).map((payload) => JSON.parse(payload.toString('utf8')));
      } catch (error) {
        // A peer that breaks the framing or sends non-JSON cannot be resynchronised: drop it.
        this.emit('socketError', new Error(`vigil sent an unreadable frame: ${error.message}`));
        socket.destroy();
        return;
      }
      for (const message of messages) {
        this.emit('message', message);
        if (message && isMessageEvent(message.type)) this.emit(message.type, message);
      }
    });
    socket.on('error', (error) => this.emit('socketError', error));
    socket.on('close', () => this.emit('close'));
  }

  /**
   * Connects to the endpoint, retrying until timeoutMs while there is nobody to connect to yet:
   * vigil still starting, or a relaunched vigil that has not bound its socket again. Rejects at
   * once when the socket belongs to another user or sits in a directory that others can change
   * (checkEndpointOwner): the token is never sent there.
   */
  static async connect(endpoint, { timeoutMs = 5000 } = {}) {
    const deadline = Date.now() + timeoutMs;
    for (;;) {
      try {
        checkEndpointOwner(endpoint);
        const socket = await new Promise((resolve, reject) => {
          const s = net.createConnection(endpoint);
          s.once('connect', () => { s.off('error', reject); resolve(s); });
          s.once('error', reject);
        });
        return new VigilClient(socket);
      } catch (error) {
        const nobodyYet = ['ENOENT', 'ECONNREFUSED', 'EAGAIN'].includes(error.code);
        if (!nobodyYet || Date.now() > deadline) throw error;
        await new Promise((r) => setTimeout(r, 20));
      }
    }
  }

  /** Sends a message object, or a raw string/Buffer payload, as one frame; throws RangeError over 1 MiB. */
  send(message) {
    this.socket.write(encodeFrame(message));
  }

  /** Writes raw bytes with no framing. */
  writeRaw(bytes) {
    this.socket.write(bytes);
  }

  /** Resolves with the next message of the given type; rejects at once if the connection closes first. */
  waitFor(type, { timeoutMs = 5000 } = {}) {
    return new Promise((resolve, reject) => {
      const settle = () => {
        clearTimeout(timer);
        this.off(type, onMessage);
        this.off('close', onClose);
      };
      const onMessage = (message) => { settle(); resolve(message); };
      const onClose = () => { settle(); reject(new Error(`connection closed before ${type}`)); };
      const timer = setTimeout(() => { settle(); reject(new Error(`no ${type} within ${timeoutMs} ms`)); }, timeoutMs);
      this.on(type, onMessage);
      this.on('close', onClose);
      if (this.socket.destroyed) onClose();
    });
  }

  /** Sends app.hello and resolves with the helper.hello that answers it. */
  async hello(token, { pid = process.pid, protocolVersion = PROTOCOL_VERSION, timeoutMs } = {}) {
    const reply = this.waitFor('helper.hello', { timeoutMs });
    this.send({ type: 'app.hello', sessionToken: token, protocolVersion, pid });
    return reply;
  }

  configureHotkey(id, accelerator) {
    this.send({ type: 'hotkey.configure', id, accelerator });
  }

  acknowledgeShutdown(id, { snapshotPersisted = false, handledAsTest = false } = {}) {
    this.send({ type: 'panic.shutdownAck', id, snapshotPersisted, handledAsTest });
  }

  normalQuit() {
    this.send({ type: 'app.state', state: 'normal-quit' });
  }

  close() {
    this.socket.end();
    return this.closed;
  }

  destroy() {
    this.socket.destroy();
    return this.closed;
  }
}

module.exports = {
  PROTOCOL_VERSION, MAX_FRAME_LENGTH, encodeFrame, FrameDecoder, writeSessionFile, startVigil, VigilClient,
};
