// Starts a built vigil in a private temporary directory for one test and reads its log.
'use strict';

const assert = require('node:assert/strict');
const { fork } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { writeSessionFile, startVigil, VigilClient } = require('../../../lib/vigil-client.js');
const { sleep, waitUntil } = require('../../../test/helpers/wait');

const VIGIL_PATH = process.env.VIGIL_PATH
  || path.join(process.env.PROJECT_BUILD_DIR || 'build/dev', 'native/panic-helper/vigil');

const TOKEN = 'session-token-5f1c2a';

function makeTempDir() {
  return fs.mkdtempSync(path.join(os.tmpdir(), 'vigil-e2e-'));
}

class RunningVigil {
  /** `appPath` is relative to the vigil's directory. */
  constructor({ dir = makeTempDir(), endpoint, appPath = 'app', restoreArgs, spawnOptions, prepare } = {}) {
    this.dir = dir;
    this.endpoint = endpoint ?? path.join(dir, 'run', 'vigil.sock');
    this.appPath = path.join(dir, appPath);
    this.userDataPath = path.join(dir, 'user data', 'logs');
    this.logPath = path.join(this.userDataPath, 'panic-helper.log');
    this.sessionFile = writeSessionFile(path.join(dir, 'session.json'), {
      token: TOKEN, endpoint: this.endpoint, appPath: this.appPath, userDataPath: this.userDataPath, restoreArgs,
    });
    if (prepare) prepare(this);
    this.child = startVigil(VIGIL_PATH, this.sessionFile, spawnOptions);
    this.clients = [];
    this.standIns = [];
  }

  log() {
    try {
      return fs.readFileSync(this.logPath, 'utf8');
    } catch {
      return '';
    }
  }

  /** Messages of the log, without their timestamps. */
  messages() {
    return this.log().split('\n').filter(Boolean).map((line) => line.replace(/^\d+ /, ''));
  }

  /** Waits until the log holds `count` messages matching; gives them. */
  async waitForLog(match, { count = 1, timeoutMs = 5000 } = {}) {
    const test = typeof match === 'string' ? (m) => m === match : (m) => match.test(m);
    return waitUntil(() => {
      const found = this.messages().filter(test);
      return found.length >= count && found;
    }, () => `${count} x ${match} in the log:\n${this.log()}`, { timeoutMs, intervalMs: 10 });
  }

  /**
   * Connects from a stand-in application process (stand-in-app.js), or from a helper process of
   * it when depth is 1, and gives the stand-in and the connection, now held by this process.
   */
  async connectFromStandIn(depth = 0) {
    const app = fork(path.join(__dirname, 'stand-in-app.js'), [this.endpoint, String(depth)]);
    app.exited = new Promise((resolve) => app.on('exit', (code, signal) => resolve({ code, signal })));
    this.standIns.push(app);
    const socket = await new Promise((resolve, reject) => {
      app.once('message', (message, handle) => resolve(handle));
      app.once('exit', () => reject(new Error('stand-in application ended before connecting')));
    });
    const client = new VigilClient(socket);
    this.clients.push(client);
    return { app, client };
  }

  async connect() {
    const client = await VigilClient.connect(this.endpoint);
    this.clients.push(client);
    return client;
  }

  /** Connects and waits until vigil has taken the connection as the given generation. */
  async connectAs(generation) {
    const client = await this.connect();
    await this.waitForLog(`socket client loop start generation=${generation}`);
    return client;
  }

  async authenticated(generation, options) {
    const client = await this.connectAs(generation);
    await client.hello(TOKEN, options);
    return client;
  }

  /** Lets vigil reach a quiet point: every earlier message of this client has been handled. */
  async settle(client) {
    const line = 'app.hello rejected token mismatch';
    const before = this.messages().filter((m) => m === line).length;
    client.send({ type: 'app.hello', sessionToken: 'settle', protocolVersion: 1 });
    await this.waitForLog(line, { count: before + 1 });
  }

  /** Stops vigil (it catches nothing) and checks that it never printed anything. */
  async stop() {
    for (const client of this.clients) client.destroy();
    for (const app of this.standIns) app.kill('SIGKILL');
    if (this.child.exitCode === null && this.child.signalCode === null) this.child.kill('SIGKILL');
    await this.child.exited;
    assert.equal(this.child.output.stderr, '', 'vigil wrote to standard error');
    assert.equal(this.child.output.stdout, '', 'vigil wrote to standard output');
    fs.rmSync(this.dir, { recursive: true, force: true });
  }
}

/** Runs body with a vigil that is listening, and stops it afterwards whatever happens. */
async function withVigil(options, body) {
  const vigil = new RunningVigil(options);
  try {
    await vigil.waitForLog('socket listening');
    await body(vigil);
  } finally {
    await vigil.stop();
  }
}

module.exports = { VIGIL_PATH, TOKEN, RunningVigil, makeTempDir, sleep, withVigil };
