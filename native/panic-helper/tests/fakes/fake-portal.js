// Drives the scripted portal (fake-portal.py) from a test: starts it on the session bus of the
// given environment, sends it commands and waits for the calls it records.
'use strict';

const { spawn, spawnSync } = require('node:child_process');
const path = require('node:path');
const readline = require('node:readline');
const { waitUntil } = require('../../../../test/helpers/wait');

const SCRIPT = path.join(__dirname, 'fake-portal.py');
// Debian's python3-dbus and python3-gi belong to the system interpreter, not to one on PATH.
const PYTHON = '/usr/bin/python3';

/** Why the fake portal cannot run here, or false when it can. */
function fakePortalMissing() {
  if (!process.env.DBUS_SESSION_BUS_ADDRESS) return 'needs a session bus (scripts/with-services.sh)';
  if (spawnSync(PYTHON, ['-c', 'import dbus, gi']).status !== 0) return 'needs python3-dbus and python3-gi';
  return false;
}

class FakePortal {
  /** Starts the portal (on the bus of `env`, by default this process's), answering as `script` says. */
  static async start(script = {}, env = process.env) {
    const portal = new FakePortal(script, env);
    await portal.waitFor('ready');
    return portal;
  }

  constructor(script, env) {
    this.records = [];
    this.child = spawn(PYTHON, [SCRIPT, JSON.stringify(script)], { stdio: ['pipe', 'pipe', 'inherit'], env });
    this.exited = new Promise((resolve) => this.child.on('exit', resolve));
    readline.createInterface({ input: this.child.stdout }).on('line', (line) => this.records.push(JSON.parse(line)));
  }

  calls(event) {
    return this.records.filter((r) => r.event === event);
  }

  async waitFor(event, { count = 1, timeoutMs = 10000 } = {}) {
    await waitUntil(() => this.calls(event).length >= count,
      () => `${count} x ${event} from the fake portal: ${JSON.stringify(this.records)}`, { timeoutMs, intervalMs: 10 });
    return this.calls(event);
  }

  async command(cmd, fields = {}) {
    const done = this.calls('done').length;
    this.child.stdin.write(`${JSON.stringify({ cmd, ...fields })}\n`);
    await this.waitFor('done', { count: done + 1 });
  }

  async stop() {
    this.child.stdin.end();
    await this.exited;
  }
}

/** Runs body with a fake portal, stopped afterwards whatever happens. */
async function withPortal(script, body, env) {
  const portal = await FakePortal.start(script, env);
  try {
    await body(portal);
  } finally {
    await portal.stop();
  }
}

module.exports = { FakePortal, withPortal, fakePortalMissing };
