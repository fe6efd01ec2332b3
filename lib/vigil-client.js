// Reference host-side client of the vigil watchdog: writes the session file, starts vigil, and
// speaks its socket protocol (4-byte big-endian length + UTF-8 JSON frames). No dependencies.
'use strict';

const { EventEmitter } = require('node:events');
const { spawn } = require('node:child_process');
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

/** Writes a session file for vigil; gives its path. */
function writeSessionFile(file, { token, endpoint, appPath, userDataPath, restoreArgs }) {
  const session = { protocolVersion: PROTOCOL_VERSION, token, endpoint, appPath, userDataPath };
  if (restoreArgs !== undefined) session.restoreArgs = restoreArgs;
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, JSON.stringify(session), { mode: 0o600 });
  return file;
}

/** Starts vigil with a session file. vigil prints nothing; its output is collected anyway. */
function startVigil(vigilPath, sessionFile, options = {}) {
  const child = spawn(vigilPath, ['--session', sessionFile], { stdio: ['ignore', 'pipe', 'pipe'], ...options });
  child.output = { stdout: '', stderr: '' };
  child.stdout.on('data', (d) => { child.output.stdout += d; });
  child.stderr.on('data', (d) => { child.output.stderr += d; });
  child.exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  return child;
}

/** One connection to vigil. Emits 'message' and the message's type for every incoming message, and 'close'. */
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
        if (message && typeof message.type === 'string') this.emit(message.type, message);
      }
    });
    socket.on('error', (error) => this.emit('socketError', error));
    socket.on('close', () => this.emit('close'));
  }

  /** Connects to the endpoint, retrying while vigil is still starting up. */
  static async connect(endpoint, { timeoutMs = 5000 } = {}) {
    const deadline = Date.now() + timeoutMs;
    for (;;) {
      try {
        const socket = await new Promise((resolve, reject) => {
          const s = net.createConnection(endpoint);
          s.once('connect', () => { s.off('error', reject); resolve(s); });
          s.once('error', reject);
        });
        return new VigilClient(socket);
      } catch (error) {
        if (Date.now() > deadline) throw error;
        await new Promise((r) => setTimeout(r, 20));
      }
    }
  }

  /** Sends a message object, or a raw string/Buffer payload, as one frame. */
  send(message) {
    this.socket.write(encodeFrame(message));
  }

  /** Writes raw bytes with no framing. */
  writeRaw(bytes) {
    this.socket.write(bytes);
  }

  /** Resolves with the next message of the given type. */
  waitFor(type, { timeoutMs = 5000 } = {}) {
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        this.off(type, onMessage);
        reject(new Error(`no ${type} within ${timeoutMs} ms`));
      }, timeoutMs);
      const onMessage = (message) => { clearTimeout(timer); resolve(message); };
      this.once(type, onMessage);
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
