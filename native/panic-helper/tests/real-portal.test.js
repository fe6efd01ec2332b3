// The panic shortcut through REAL desktop portals (scripts/portal-stack.sh): KDE 6.3 and KDE 5.27
// with their accelerator daemons on a private Xvfb, and GNOME 48 with a headless gnome-shell, each
// on a private session bus, with the host's vigil and a session file written by writeSessionFile.
// On each stack a press fires once, also when held, and keeps firing after the application
// configures again (a key the desktop keeps is reported), after the portal or its backend restarts,
// after the portal dies and nobody starts it, and after the session bus restarts.
// REAL_PORTAL_STACK picks one stack ("trixie/kde", "bookworm/kde", "trixie/gnome"); all three
// otherwise. VIGIL_REAL_PORTALS=skip skips them (for a machine that cannot make the roots).
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { withVigil } = require('./vigil-harness.js');
const { PortalStack } = require('./real-portal/portal-stack.js');
const { writeSessionFile } = require('../../../lib/vigil-client.js');
const { waitUntil } = require('../../../test/helpers/wait');

const APP_ID = 'org.example.Host';
const STACKS = [
  { suite: 'trixie', desktop: 'kde', name: 'KDE 6.3' },
  { suite: 'bookworm', desktop: 'kde', name: 'KDE 5.27' },
  { suite: 'trixie', desktop: 'gnome', name: 'GNOME 48' },
].filter((s) => !process.env.REAL_PORTAL_STACK || process.env.REAL_PORTAL_STACK === `${s.suite}/${s.desktop}`);

// Skipped only when asked: where the stacks cannot run, the tests fail rather than pass unseen.
const skip = process.env.VIGIL_REAL_PORTALS === 'skip' ? 'VIGIL_REAL_PORTALS=skip' : false;

/** vigil as a Wayland session starts it, on the stack's bus; with the stack's X display if any. */
function sessionOn(stack, appId) {
  const env = { ...process.env, DBUS_SESSION_BUS_ADDRESS: stack.bus, XDG_SESSION_TYPE: 'wayland' };
  delete env.WAYLAND_DISPLAY;
  delete env.DISPLAY;
  if (stack.display) env.DISPLAY = stack.display;
  return {
    spawnOptions: { env },
    prepare: (vigil) => {
      const session = JSON.parse(fs.readFileSync(vigil.sessionFile, 'utf8'));
      writeSessionFile(vigil.sessionFile, { ...session, appId });
      fs.writeFileSync(path.join(vigil.dir, 'app'), '#!/bin/sh\nexec sleep 600\n', { mode: 0o755 });
    },
  };
}

/** A key press on the stack, which must reach the application as exactly one panic.shutdown. */
async function pressFiresOnce(stack, vigil, client, { chord = 'ctrl+alt+v', hold } = {}) {
  const fired = () => vigil.messages().filter((m) => m.startsWith('hotkey fired')).length;
  const before = fired();
  const request = client.waitFor('panic.shutdown', { timeoutMs: 20000 });
  await stack.command(`keys ${chord}${hold ? ` ${hold}` : ''}`);
  const { id } = await request.catch((error) => {
    const daemon = stack.desktop === 'kde' ? 'accel' : 'shell';
    throw new Error(`${error.message} after keys ${chord}; vigil's log:\n${vigil.log()}\n${daemon}:\n${stack.log(daemon).slice(-3000)}`);
  });
  client.acknowledgeShutdown(id, { snapshotPersisted: true });
  await vigil.waitForLog(`panic.shutdownAck persisted id=${id}`);
  await vigil.settle(client);
  assert.equal(fired(), before + 1, `one press, not ${fired() - before}`);
}

/** Waits until the shortcut is bound (again): `count` bound lines in the log. */
function bound(vigil, count) {
  return vigil.waitForLog(/^portal shortcut bound /, { count, timeoutMs: 60000 });
}

async function scenario(stack, { appId, accelerator, chord, otherAccelerator }) {
  const app = spawn('sleep', ['600'], { stdio: 'ignore' });
  try {
    await withVigil(sessionOn(stack, appId), async (vigil) => {
      const client = await vigil.authenticated(1, { pid: app.pid });
      const statuses = [];
      client.on('hotkey.status', (m) => statuses.push({ id: m.id, ...m.registration }));
      const status = (n) => waitUntil(() => statuses[n - 1], () => `status ${n}: ${JSON.stringify(statuses)}\n${vigil.log()}`,
        { timeoutMs: 60000 });
      client.configureHotkey('configure-1', accelerator);
      let binds = 1;
      if (stack.desktop === 'gnome') {
        // GNOME asks the user first; the application is told to have it answered.
        assert.equal((await status(1)).status, 'pending');
        await stack.command('dialog Add');
        assert.equal((await status(2)).status, 'registered');
      }
      await bound(vigil, binds);
      await pressFiresOnce(stack, vigil, client, { chord });
      await pressFiresOnce(stack, vigil, client, { chord, hold: 1.2 });

      // The desktop keeps the key the user allowed: the application learns which one is in force.
      const reported = statuses.length;
      client.configureHotkey('configure-2', otherAccelerator);
      const kept = await status(reported + 1);
      assert.deepEqual([kept.id, kept.status], ['configure-2', 'registered']);
      assert.match(kept.message, /^The desktop keeps its own key for this shortcut: /);
      await bound(vigil, ++binds);
      await pressFiresOnce(stack, vigil, client, { chord });

      // A session bus that restarts takes a GNOME session with it: the stack's gnome-shell, started
      // again on the new bus, refuses new portal sessions for over a minute, which is no case a
      // user meets (GNOME logs out). KDE and the scripted portal cover vigil's side of it.
      const restarts = ['restart-portal', 'kill-portal', 'restart-backend'];
      if (stack.desktop !== 'gnome') restarts.push('restart-bus');
      for (const command of restarts) {
        await stack.command(command);
        await bound(vigil, ++binds);
        await pressFiresOnce(stack, vigil, client, { chord });
      }
      assert.ok(vigil.messages().includes('portal starting it with a call'), 'vigil started the dead portal');
    });
  } finally {
    app.kill('SIGKILL');
  }
}

for (const { suite, desktop, name } of STACKS) {
  test(`${name}: the panic key through the real portal`, { skip, timeout: 900000 }, async (t) => {
    assert.equal(process.getuid(), 0, 'the portal stacks need root (chroot, mounts); VIGIL_REAL_PORTALS=skip skips them');
    const stack = await PortalStack.start(suite, desktop);
    try {
      const variants = desktop === 'gnome'
        ? [{ appId: APP_ID, accelerator: 'CommandOrControl+Alt+V', chord: 'ctrl+alt+v', otherAccelerator: 'Ctrl+Shift+F5' }]
        // KDE without an app id (as writeSessionFile wrote it before it took one), then with one;
        // each its own key, since KDE gives a key to one application only.
        : [{ accelerator: 'CommandOrControl+Alt+V', chord: 'ctrl+alt+v', otherAccelerator: 'Ctrl+Shift+F5' },
          { appId: APP_ID, accelerator: 'Ctrl+Alt+B', chord: 'ctrl+alt+b', otherAccelerator: 'Ctrl+Shift+F6' }];
      for (const variant of variants) {
        await t.test(variant.appId ? `appId ${variant.appId}` : 'no appId', async () => {
          if (variant.appId) await stack.command(`desktop-file ${variant.appId}`);
          await scenario(stack, variant);
        });
      }
    } finally {
      await stack.stop();
    }
  });
}
