// Drives a real desktop portal stack (scripts/portal-stack.sh serve) from a test: starts it, gives
// its bus address and display, runs commands in it (restarts, key presses, the dialog's buttons).
'use strict';

const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');
const { waitUntil } = require('../../../../test/helpers/wait');

const SCRIPT = path.resolve(__dirname, '../../../../scripts/portal-stack.sh');

class PortalStack {
  /** Starts the stack of `suite` and `desktop`; resolves once it runs. */
  static async start(suite, desktop, { timeoutMs = 300000 } = {}) {
    const stack = new PortalStack(suite, desktop);
    try {
      await stack.waitForLine('ready', timeoutMs);
    } catch (error) {
      await stack.stop();
      throw error;
    }
    return stack;
  }

  constructor(suite, desktop) {
    this.suite = suite;
    this.desktop = desktop;
    this.dir = fs.mkdtempSync(path.join(os.tmpdir(), `portal-${suite}-${desktop}-`));
    this.lines = [];
    this.child = spawn(SCRIPT, ['serve', suite, desktop, this.dir], { stdio: ['pipe', 'pipe', 'pipe'] });
    this.stderr = '';
    this.child.stderr.on('data', (chunk) => { this.stderr += chunk; });
    this.exited = new Promise((resolve) => this.child.on('exit', (code) => resolve(code)));
    readline.createInterface({ input: this.child.stdout }).on('line', (line) => {
      this.lines.push(line);
      if (line.startsWith('bus ')) this.bus = line.slice(4);
      if (line.startsWith('display ')) this.display = line.slice(8);
    });
  }

  async waitForLine(line, timeoutMs) {
    await waitUntil(() => {
      if (this.child.exitCode !== null) throw new Error(`the portal stack ended: ${this.stderr}`);
      return this.lines.includes(line);
    }, () => `"${line}" from the portal stack (${this.dir}): ${this.stderr}`, { timeoutMs, intervalMs: 20 });
  }

  /** Runs one command in the stack (see portal-stack.sh); rejects when it failed. */
  async command(line, { timeoutMs = 120000 } = {}) {
    const before = this.lines.length;
    this.child.stdin.write(`${line}\n`);
    await waitUntil(() => this.lines.slice(before).find((l) => l === `done ${line}` || l === `failed ${line}`),
      () => `"${line}" in the portal stack (${this.dir})`, { timeoutMs, intervalMs: 20 });
    if (this.lines.slice(before).includes(`failed ${line}`)) {
      throw new Error(`portal stack: ${line} failed:\n${this.log('commands')}`);
    }
  }

  /** One of the stack's logs (portal, backend, accel, shell, bus, commands). */
  log(name) {
    try {
      return fs.readFileSync(path.join(this.dir, `${name}.log`), 'utf8');
    } catch {
      return '';
    }
  }

  /** Stops the stack; its directory (logs, the desktop's home) stays with PORTAL_STACK_KEEP=1. */
  async stop() {
    this.child.stdin.end();
    await this.exited;
    if (process.env.PORTAL_STACK_KEEP === '1') return;
    fs.rmSync(this.dir, { recursive: true, force: true });
  }
}

module.exports = { PortalStack };
