// The panic shortcut through a scripted GlobalShortcuts portal (fakes/fake-portal.py) on the
// private session bus, with vigil started as in a Wayland session: binding and presses, refusals,
// the portal going and coming back, the X11 fallback without one, and the session closed on quit.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const readline = require('node:readline');
const { withVigil } = require('./vigil-harness.js');
const { waitUntil } = require('../../../test/helpers/wait');

const FAKE_PORTAL = path.join(__dirname, 'fakes', 'fake-portal.py');
// Debian's python3-dbus and python3-gi belong to the system interpreter, not to one on PATH.
const PYTHON = '/usr/bin/python3';
const APP_ID = 'org.example.Host';
const CONFLICT = 'Shortcut is already used by another application or system.';

const skip = !process.env.DBUS_SESSION_BUS_ADDRESS ? 'needs a session bus (scripts/with-services.sh)'
  : spawnSync(PYTHON, ['-c', 'import dbus, gi']).status !== 0 ? 'needs python3-dbus and python3-gi'
    : false;

/** The fake portal process: its records, and commands to it. */
class FakePortal {
  static async start(script = {}) {
    const portal = new FakePortal();
    await portal.waitFor('ready');
    if (Object.keys(script).length) await portal.command('script', script);
    return portal;
  }

  constructor() {
    this.records = [];
    this.child = spawn(PYTHON, [FAKE_PORTAL], { stdio: ['pipe', 'pipe', 'inherit'] });
    this.exited = new Promise((resolve) => this.child.on('exit', resolve));
    readline.createInterface({ input: this.child.stdout }).on('line', (line) => this.records.push(JSON.parse(line)));
  }

  calls(event) {
    return this.records.filter((r) => r.event === event);
  }

  async waitFor(event, { count = 1, timeoutMs = 5000 } = {}) {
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

async function withPortal(script, body) {
  const portal = await FakePortal.start(script);
  try {
    await body(portal);
  } finally {
    await portal.stop();
  }
}

/** vigil options for a Wayland-like session: no X display, an app id in the session file, and an
 * application that, relaunched, just stays. */
function waylandSession(env = { WAYLAND_DISPLAY: 'wayland-vigil-test' }) {
  const spawnEnv = { ...process.env, ...env };
  delete spawnEnv.DISPLAY;
  return {
    spawnOptions: { env: spawnEnv },
    prepare: (vigil) => {
      const session = JSON.parse(fs.readFileSync(vigil.sessionFile, 'utf8'));
      fs.writeFileSync(vigil.sessionFile, JSON.stringify({ ...session, appId: APP_ID }));
      fs.writeFileSync(path.join(vigil.dir, 'app'), '#!/bin/sh\nexec sleep 600\n', { mode: 0o755 });
    },
  };
}

/** A real process standing in for the application, so that nothing real is ever killed. */
function standIn() {
  return spawn('sleep', ['600'], { stdio: 'ignore' });
}

async function pressGivesShutdown(portal, client) {
  const request = client.waitFor('panic.shutdown');
  await portal.command('activate');
  const shutdown = await request;
  assert.equal(shutdown.reason, 'hotkey');
  client.acknowledgeShutdown(shutdown.id, { snapshotPersisted: true });
}

test('bind answers: a granted shortcut fires, a refused one gives "system-conflict"', { skip }, async (t) => {
  const cases = [
    { name: 'granted, session handle as a string', script: { handle_type: 's' }, trigger: 'CTRL+ALT+v' },
    { name: 'granted, session handle as an object path', script: { handle_type: 'o' }, trigger: 'CTRL+ALT+v' },
    { name: 'Control+Shift+F5', accelerator: 'Control+Shift+F5', script: {}, trigger: 'CTRL+SHIFT+F5' },
    { name: 'cancelled (1)', script: { bind_response: 1 }, status: 'system-conflict' },
    { name: 'other (2)', script: { bind_response: 2 }, status: 'system-conflict' },
    { name: 'answered without our shortcut', script: { grant: false }, status: 'system-conflict' },
    { name: 'invalid accelerator', accelerator: 'Cmd', script: {}, status: 'invalid', offBus: true },
  ];
  for (const c of cases) {
    await t.test(c.name, () => withPortal(c.script, async (portal) => {
      const app = standIn();
      try {
        await withVigil(waylandSession(), async (vigil) => {
          await vigil.waitForLog(/^hotkey service portal reason=wayland session, GlobalShortcuts version=1 /);
          const client = await vigil.authenticated(1, { pid: app.pid });
          const accelerator = c.accelerator ?? 'CommandOrControl+Alt+V';
          if (c.status) {
            const status = client.waitFor('hotkey.status');
            client.configureHotkey('configure-1', accelerator);
            const { registration } = await status;
            assert.equal(registration.status, c.status);
            if (c.status === 'system-conflict') {
              assert.equal(registration.message, CONFLICT);
              // The session of the refused bind is not left behind.
              const [bind] = await portal.waitFor('BindShortcuts');
              assert.deepEqual((await portal.waitFor('Close')).map((r) => r.session), [bind.session]);
            }
            await vigil.settle(client);
            if (c.offBus) {
              assert.deepEqual(portal.records.filter((r) => !['ready', 'done'].includes(r.event)), []);
            }
            return;
          }
          client.configureHotkey('configure-1', accelerator);
          const [register] = await portal.waitFor('Register');
          assert.deepEqual(register, { event: 'Register', app_id: APP_ID, options: {} });
          const [bind] = await portal.waitFor('BindShortcuts');
          assert.deepEqual(bind.shortcuts, [['panic', { description: 'Panic shutdown', preferred_trigger: c.trigger }]]);
          await vigil.waitForLog(`portal shortcut bound preferred_trigger=${c.trigger} trigger_description=Press ${c.trigger}`);
          await pressGivesShutdown(portal, client);
        });
      } finally {
        app.kill('SIGKILL');
      }
    }));
  }
});

test('panic and restore through the portal, across the portal going away and coming back; quit closes the session', { skip }, async () => {
  await withPortal({}, async (portal) => {
    const app = standIn();
    try {
      await withVigil(waylandSession(), async (vigil) => {
        const client = await vigil.authenticated(1, { pid: app.pid });
        client.configureHotkey('configure-1', 'CommandOrControl+Alt+V');
        await vigil.waitForLog(/^portal shortcut bound /);
        await pressGivesShutdown(portal, client);

        await portal.command('vanish');
        await vigil.waitForLog('portal gone; the shortcut is bound again when it returns');
        await vigil.settle(client);
        await portal.command('appear');
        await portal.waitFor('Register', { count: 2 });
        await portal.waitFor('BindShortcuts', { count: 2 });
        await vigil.waitForLog(/^portal shortcut bound /, { count: 2 });
        await pressGivesShutdown(portal, client);

        await client.close();
        await vigil.waitForLog('socket client disconnected generation=1');
        await portal.command('activate');
        const [launched] = await vigil.waitForLog(/^launchRestore Process\.run success sequence=1 pid=\d+$/);
        process.kill(Number(launched.split('pid=')[1]), 'SIGKILL');

        const quitting = await vigil.authenticated(2, { pid: app.pid });
        quitting.normalQuit();
        assert.deepEqual(await vigil.child.exited, { code: 0, signal: null });
        const binds = portal.calls('BindShortcuts');
        assert.deepEqual((await portal.waitFor('Close')).map((r) => r.session), [binds[1].session]);
      });
    } finally {
      app.kill('SIGKILL');
    }
  });
});

test('without a portal the X11 service holds the shortcut; a portal that appears is taken up', { skip }, async () => {
  const app = standIn();
  try {
    await withVigil(waylandSession(), async (vigil) => {
      await vigil.waitForLog(/^hotkey service x11 reason=wayland session without a GlobalShortcuts portal /);
      const client = await vigil.authenticated(1, { pid: app.pid });
      // No DISPLAY either: the X11 service cannot have it.
      const status = client.waitFor('hotkey.status');
      client.configureHotkey('configure-1', 'CommandOrControl+Alt+V');
      assert.equal((await status).registration.status, 'system-conflict');

      await withPortal({}, async (portal) => {
        await vigil.waitForLog('portal offers GlobalShortcuts');
        client.configureHotkey('configure-2', 'CommandOrControl+Alt+V');
        await vigil.waitForLog(/^portal shortcut bound /);
        await pressGivesShutdown(portal, client);
      });
    });
  } finally {
    app.kill('SIGKILL');
  }
});

test('the service chosen at start', { skip }, async (t) => {
  const cases = [
    { name: 'XDG_SESSION_TYPE=wayland alone', env: { XDG_SESSION_TYPE: 'wayland' }, chosen: /^hotkey service portal / },
    { name: 'an X11 session', env: { XDG_SESSION_TYPE: 'x11', WAYLAND_DISPLAY: '' }, chosen: 'hotkey service x11 reason=not a wayland session' },
  ];
  for (const c of cases) {
    await t.test(c.name, () => withPortal({}, async (portal) => {
      await withVigil(waylandSession(c.env), async (vigil) => {
        await vigil.waitForLog(c.chosen);
      });
      assert.equal(portal.calls('Register').length, 0);
    }));
  }
});
