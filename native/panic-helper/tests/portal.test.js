// The panic shortcut through a scripted GlobalShortcuts portal (fakes/fake-portal.py) on a private
// session bus, with vigil started as in a Wayland session: the bind judged by what the portal
// returns, the statuses the application gets, presses (held keys, foreign senders), the portal,
// its backend and the bus going away and coming back, the X11 fallback, and a bus or portal that
// never answers. What only a scripted portal can do is here; the real ones are in real-portal/.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync, spawn } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const path = require('node:path');
const { withVigil, makeTempDir } = require('./vigil-harness.js');
const { FakePortal, withPortal, fakePortalMissing } = require('./fakes/fake-portal.js');
const { startXServer } = require('./x-server.js');
const { sleep, waitUntil } = require('../../../test/helpers/wait');

const APP_ID = 'org.example.Host';
const SESSION = 'vigil_org_example_Host';
const CONFLICT = 'Shortcut is already used by another application or system.';
const PENDING = "Answer the desktop's dialog to allow the shortcut.";
const IN_FORCE = 'The shortcut is in force.';
const DECLINED = "The shortcut was declined in the desktop's dialog; configure it again to ask again.";
const NEEDS_APP_ID = 'The desktop grants shortcuts only to applications it knows: set appId in the session file '
  + "to the name of the application's .desktop file.";
const NO_PORTAL = 'No desktop portal offers global shortcuts on this Wayland desktop; the shortcut is bound once one does.';
const PORTAL_GONE = "The desktop's shortcut portal went away; the shortcut is bound again when it is back.";
const SILENT = "The desktop's shortcut portal does not answer; the shortcut is bound once it does.";

const skip = fakePortalMissing();
const SCRIPTS = path.resolve(__dirname, '../../../scripts');

/**
 * vigil options for a Wayland-like session: no X display unless given, an app id in the session
 * file, and an application that, relaunched, just stays.
 */
function waylandSession(env = {}) {
  const spawnEnv = { ...process.env, WAYLAND_DISPLAY: 'wayland-vigil-test', ...env };
  if (!env.DISPLAY) delete spawnEnv.DISPLAY;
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

/** Every hotkey.status the client gets from now on, in order. */
function statusesOf(client) {
  const seen = [];
  client.on('hotkey.status', (message) => seen.push({ id: message.id, ...message.registration }));
  return seen;
}

async function nthStatus(seen, n) {
  await waitUntil(() => seen.length >= n, () => `status ${n}: ${JSON.stringify(seen)}`, { timeoutMs: 15000 });
  return seen[n - 1];
}

async function pressGivesShutdown(portal, client, press = {}) {
  const request = client.waitFor('panic.shutdown');
  await portal.command('activate', press);
  const shutdown = await request;
  assert.equal(shutdown.reason, 'hotkey');
  client.acknowledgeShutdown(shutdown.id, { snapshotPersisted: true });
}

/** An authenticated application that configured the default shortcut, with its statuses. */
async function configured(vigil, app, accelerator = 'CommandOrControl+Alt+V') {
  const client = await vigil.authenticated(1, { pid: app.pid });
  const seen = statusesOf(client);
  client.configureHotkey('configure-1', accelerator);
  return { client, seen };
}

test('bind answers: judged by the shortcuts returned, reported to the application', { skip }, async (t) => {
  const cases = [
    { name: 'granted, session handle as a string', script: { handle_type: 's' }, trigger: 'CTRL+ALT+v' },
    { name: 'granted, session handle as an object path', script: { handle_type: 'o' }, trigger: 'CTRL+ALT+v' },
    { name: 'Control+Shift+F5', accelerator: 'Control+Shift+F5', script: {}, trigger: 'CTRL+SHIFT+F5' },
    { name: 'granted with response 2, as GNOME does', script: { bind_response: 2, trigger: 'Press <Control><Alt>v' }, trigger: 'CTRL+ALT+v' },
    {
      name: 'the desktop keeps another key',
      script: { trigger: 'Ctrl+Alt+B' },
      trigger: 'CTRL+ALT+v',
      statuses: [{ status: 'registered', trigger: 'Ctrl+Alt+B', message: "The desktop keeps its own key for this shortcut: Ctrl+Alt+B. It is changed in the desktop's settings." }],
    },
    { name: 'cancelled (1)', script: { bind_response: 1, grant: false }, refused: { status: 'declined', message: DECLINED } },
    { name: 'other (2) without shortcuts', script: { bind_response: 2, grant: false }, refused: { status: 'system-conflict', message: CONFLICT } },
    { name: 'answered without our shortcut', script: { grant: false }, refused: { status: 'system-conflict', message: CONFLICT } },
    { name: 'granted with no key, as KDE for a key another holds', script: { trigger: '' }, refused: { status: 'system-conflict', message: CONFLICT } },
    {
      name: 'an application id the desktop does not know',
      script: { register_error: 'org.freedesktop.portal.Error.Failed', bind_response: 2, grant: false },
      refused: { status: 'app-id-required', message: NEEDS_APP_ID },
    },
    { name: 'invalid accelerator', accelerator: 'Cmd', script: {}, refused: { status: 'invalid', message: 'Shortcut must include a modifier and a key.' }, offBus: true },
  ];
  for (const c of cases) {
    await t.test(c.name, () => withPortal(c.script, async (portal) => {
      const app = standIn();
      try {
        await withVigil(waylandSession(), async (vigil) => {
          await vigil.waitForLog(/^hotkey service portal reason=wayland session, GlobalShortcuts version=1 /);
          const { client, seen } = await configured(vigil, app, c.accelerator);
          if (c.refused) {
            assert.deepEqual(await nthStatus(seen, 1), {
              id: 'configure-1', accelerator: c.accelerator ?? 'CommandOrControl+Alt+V',
              label: c.accelerator === 'Cmd' ? 'Cmd' : 'Cmd + Option + V', ...c.refused,
            });
            if (c.offBus) {
              await vigil.settle(client);
              assert.deepEqual(portal.records.filter((r) => !['ready', 'done', 'Get'].includes(r.event)), []);
            } else {
              // The session of the refused bind is not left behind.
              const [bind] = await portal.waitFor('BindShortcuts');
              assert.deepEqual((await portal.waitFor('Close')).map((r) => r.session), [bind.session]);
            }
            return;
          }
          const [register] = await portal.waitFor('Register');
          assert.deepEqual(register, { event: 'Register', app_id: APP_ID, options: {} });
          // The shortcuts go in CreateSession too, for portals that bind only those.
          const [create] = await portal.waitFor('CreateSession');
          const shortcuts = [['panic', { description: 'Panic shutdown', preferred_trigger: c.trigger }]];
          assert.deepEqual(create.options, { handle_token: 'vigil1', session_handle_token: SESSION, shortcuts });
          const [bind] = await portal.waitFor('BindShortcuts');
          assert.deepEqual(bind.shortcuts, shortcuts);
          await vigil.waitForLog(new RegExp(`^portal shortcut bound preferred_trigger=${c.trigger.replace(/[+]/g, '\\+')} trigger_description=`));
          await pressGivesShutdown(portal, client);
          await vigil.settle(client);
          assert.deepEqual(seen.map(({ status, trigger, message }) => ({ status, trigger, message })), c.statuses ?? []);
        });
      } finally {
        app.kill('SIGKILL');
      }
    }));
  }
});

test('a desktop that asks the user: "pending" meanwhile, then the answer; a new configure withdraws the question', { skip }, async () => {
  await withPortal({ answer: false, bind_response: 2, trigger: 'Press <Control><Alt>v' }, async (portal) => {
    const app = standIn();
    try {
      await withVigil(waylandSession(), async (vigil) => {
        const { client, seen } = await configured(vigil, app);
        assert.deepEqual(await nthStatus(seen, 1), {
          id: 'configure-1', accelerator: 'CommandOrControl+Alt+V', label: 'Cmd + Option + V', status: 'pending', message: PENDING,
        });
        await portal.command('answer');
        const granted = await nthStatus(seen, 2);
        assert.deepEqual([granted.status, granted.message, granted.trigger], ['registered', IN_FORCE, 'Press <Control><Alt>v']);
        await pressGivesShutdown(portal, client);

        // Asked again; a configure while the dialog is open withdraws it and closes its session.
        client.configureHotkey('configure-2', 'Ctrl+Alt+B');
        assert.equal((await nthStatus(seen, 3)).status, 'pending');
        const [, second] = await portal.waitFor('BindShortcuts', { count: 2 });
        await portal.command('script', { grant: false });
        client.configureHotkey('configure-3', 'Ctrl+Alt+N');
        await portal.waitFor('RequestClose');
        assert.deepEqual(portal.calls('RequestClose').map((r) => r.request),
          [`/org/freedesktop/portal/desktop/request/${second.session.split('/')[6]}/${second.options.handle_token}`]);
        assert.ok(portal.calls('Close').some((r) => r.session === second.session));
        // The user declines the third question.
        assert.equal((await nthStatus(seen, 4)).status, 'pending');
        await portal.command('answer');
        assert.deepEqual(await nthStatus(seen, 5), {
          id: 'configure-3', accelerator: 'Ctrl+Alt+N', label: 'Ctrl + Option + N', status: 'declined', message: DECLINED,
        });
      });
    } finally {
      app.kill('SIGKILL');
    }
  });
});

test('presses: a held key is one press, a stranger\'s Activated is no press, a key changed in the settings is reported', { skip }, async () => {
  await withPortal({}, async (portal) => {
    const app = standIn();
    try {
      await withVigil(waylandSession(), async (vigil) => {
        const { client, seen } = await configured(vigil, app);
        await vigil.waitForLog(/^portal shortcut bound /);
        await pressGivesShutdown(portal, client, { repeats: 12 });
        await vigil.settle(client);
        assert.equal(vigil.messages().filter((m) => m.startsWith('hotkey fired')).length, 1);

        await portal.command('stranger_activate');
        await vigil.waitForLog(/^portal Activated ignored from sender=:\d+\.\d+$/);
        await pressGivesShutdown(portal, client);
        assert.equal(vigil.messages().filter((m) => m.startsWith('hotkey fired')).length, 2);

        await portal.command('shortcuts_changed', { trigger: 'Press <Control><Alt>b' });
        const changed = await nthStatus(seen, 1);
        assert.deepEqual([changed.status, changed.trigger], ['registered', 'Press <Control><Alt>b']);
      });
    } finally {
      app.kill('SIGKILL');
    }
  });
});

test('the portal goes and comes back: "unavailable" meanwhile, a configure then is kept, the backend forgets the old session', { skip }, async () => {
  await withPortal({}, async (portal) => {
    const app = standIn();
    try {
      await withVigil(waylandSession(), async (vigil) => {
        const { client, seen } = await configured(vigil, app);
        await vigil.waitForLog(/^portal shortcut bound /);
        await pressGivesShutdown(portal, client);
        const [firstBind] = portal.calls('BindShortcuts');

        await portal.command('vanish');
        await vigil.waitForLog('portal gone; the shortcut is bound again when it returns');
        assert.deepEqual(await nthStatus(seen, 1), {
          id: 'configure-1', accelerator: 'CommandOrControl+Alt+V', label: 'Cmd + Option + V', status: 'unavailable', message: PORTAL_GONE,
        });
        // Nobody starts it again: vigil calls it, which starts a portal the bus can start.
        await vigil.waitForLog('portal starting it with a call');
        client.configureHotkey('configure-2', 'Ctrl+Alt+B');
        assert.equal((await nthStatus(seen, 2)).status, 'unavailable');

        await portal.command('appear');
        const back = await nthStatus(seen, 3);
        assert.deepEqual([back.id, back.status, back.message], ['configure-2', 'registered', IN_FORCE]);
        const binds = await portal.waitFor('BindShortcuts', { count: 2 });
        assert.equal(binds[1].shortcuts[0][1].preferred_trigger, 'CTRL+ALT+b');
        assert.deepEqual(portal.calls('BackendClose').map((r) => r.session), [firstBind.session]);
        await pressGivesShutdown(portal, client);

        // The desktop backend restarts: its grabs are gone, the shortcut is bound anew.
        await portal.command('restart_backend');
        await vigil.waitForLog('portal backend org.freedesktop.impl.portal.desktop.fake restarted; binding again');
        await portal.waitFor('BindShortcuts', { count: 3 });
        await vigil.waitForLog(/^portal shortcut bound /, { count: 3 });
        await pressGivesShutdown(portal, client);

        await client.close();
        await vigil.waitForLog('socket client disconnected generation=1');
        await portal.command('activate');
        const [launched] = await vigil.waitForLog(/^launchRestore Process\.run success sequence=1 pid=\d+$/);
        process.kill(Number(launched.split('pid=')[1]), 'SIGKILL');

        const quitting = await vigil.authenticated(2, { pid: app.pid });
        quitting.normalQuit();
        assert.deepEqual(await vigil.child.exited, { code: 0, signal: null });
        const last = portal.calls('BindShortcuts')[2];
        assert.ok(portal.calls('Close').some((r) => r.session === last.session), 'quit closes the session');
      });
    } finally {
      app.kill('SIGKILL');
    }
  });
});

test('the session bus restarts: the shortcut is bound again on the new one', { skip }, async () => {
  const dir = makeTempDir();
  const busDir = path.join(dir, 'bus');
  const startBus = () => {
    const line = execFileSync(path.join(SCRIPTS, 'dbus-session.sh'), ['start', busDir], { encoding: 'utf8' });
    // Without the bus's guid, as a desktop session gives the address: a restarted bus has another.
    return line.trim().replace(/^export DBUS_SESSION_BUS_ADDRESS=/, '').replace(/,guid=\w+$/, '');
  };
  const address = startBus();
  const env = { ...process.env, DBUS_SESSION_BUS_ADDRESS: address };
  let portal = await FakePortal.start({}, env);
  const app = standIn();
  try {
    await withVigil(waylandSession({ DBUS_SESSION_BUS_ADDRESS: address }), async (vigil) => {
      const { client, seen } = await configured(vigil, app);
      await vigil.waitForLog(/^portal shortcut bound /);

      execFileSync(path.join(SCRIPTS, 'dbus-session.sh'), ['stop', busDir]);
      portal.child.kill('SIGKILL');
      await portal.exited;
      await vigil.waitForLog(/^portal session bus lost error=/);
      assert.equal((await nthStatus(seen, 1)).status, 'unavailable');

      assert.equal(startBus(), address);
      portal = await FakePortal.start({}, env);
      const back = await nthStatus(seen, 2);
      assert.equal(back.status, 'registered');
      await pressGivesShutdown(portal, client);
    });
  } finally {
    app.kill('SIGKILL');
    execFileSync(path.join(SCRIPTS, 'dbus-session.sh'), ['stop', busDir]);
    portal.child.kill('SIGKILL');
    await portal.exited;
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('without a portal the application hears why; a portal that appears is taken up', { skip }, async () => {
  const app = standIn();
  try {
    await withVigil(waylandSession(), async (vigil) => {
      await vigil.waitForLog(/^hotkey service x11 reason=wayland session without a GlobalShortcuts portal /);
      const { client, seen } = await configured(vigil, app);
      assert.deepEqual(await nthStatus(seen, 1), {
        id: 'configure-1', accelerator: 'CommandOrControl+Alt+V', label: 'Cmd + Option + V', status: 'unavailable', message: NO_PORTAL,
      });
      await withPortal({}, async (portal) => {
        await vigil.waitForLog(/^portal offers GlobalShortcuts owner=:\d+\.\d+$/);
        assert.equal((await nthStatus(seen, 2)).status, 'registered');
        await pressGivesShutdown(portal, client);
      });
    });
  } finally {
    app.kill('SIGKILL');
  }
});

test('with an X display: a portal that appears and refuses leaves the X11 grab; a stopped X server holds nothing up', { skip: skip || (!process.env.DISPLAY && 'needs Xvfb') }, async () => {
  const dir = makeTempDir();
  const server = await startXServer(dir);
  const app = standIn();
  const press = () => execFileSync('xdotool', ['key', 'ctrl+alt+v'], { env: { ...process.env, DISPLAY: server.display } });
  try {
    await withVigil(waylandSession({ DISPLAY: server.display }), async (vigil) => {
      const { client } = await configured(vigil, app);
      await vigil.waitForLog('portal fallback x11 holds the shortcut (it sees keys only in X11 windows)');
      await withPortal({ grant: false }, async () => {
        await vigil.waitForLog(/^portal refused the shortcut \(.*\); the x11 fallback holds it again$/);
        await vigil.waitForLog('portal fallback x11 holds the shortcut (it sees keys only in X11 windows)', { count: 2 });
        const request = client.waitFor('panic.shutdown');
        press();
        client.acknowledgeShutdown((await request).id, { snapshotPersisted: true });
      });

      // The X11 grab is let go while the X server is stopped: the portal binds all the same, and a
      // press through it relaunches the application.
      server.kill('SIGSTOP');
      await withPortal({}, async (portal) => {
        await vigil.waitForLog(/^portal shortcut bound /);
        await client.close();
        await vigil.waitForLog('socket client disconnected generation=1');
        await portal.command('activate');
        const [launched] = await vigil.waitForLog(/^launchRestore Process\.run success sequence=1 pid=\d+$/);
        process.kill(Number(launched.split('pid=')[1]), 'SIGKILL');
        const quitting = await vigil.authenticated(2, { pid: app.pid });
        quitting.normalQuit();
        assert.deepEqual(await vigil.child.exited, { code: 0, signal: null });
      });
    });
  } finally {
    app.kill('SIGKILL');
    server.kill('SIGCONT');
    server.kill('SIGKILL');
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('a bus or portal that never answers holds up neither the socket nor the application', { skip }, async (t) => {
  const dir = makeTempDir();
  // Accepts connections and never says a word: the authentication never ends.
  const mute = net.createServer(() => {});
  const mutePath = path.join(dir, 'mute-bus');
  await new Promise((resolve) => mute.listen(mutePath, resolve));
  const cases = [
    { name: 'a bus that accepts and never answers', env: { DBUS_SESSION_BUS_ADDRESS: `unix:path=${mutePath}` } },
    { name: 'a portal that never answers', env: {}, script: { silent: true } },
  ];
  try {
    for (const c of cases) {
      await t.test(c.name, async () => {
        const portal = c.script ? await FakePortal.start(c.script) : null;
        const app = standIn();
        try {
          const begun = Date.now();
          await withVigil(waylandSession(c.env), async (vigil) => {
            const { seen } = await configured(vigil, app);
            assert.ok(Date.now() - begun < 4000, `listening and hello took ${Date.now() - begun} ms`);
            assert.deepEqual(await nthStatus(seen, 1), {
              id: 'configure-1', accelerator: 'CommandOrControl+Alt+V', label: 'Cmd + Option + V', status: 'unavailable', message: SILENT,
            });
          });
        } finally {
          app.kill('SIGKILL');
          await portal?.stop();
        }
      });
    }
  } finally {
    mute.close();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('the service chosen at start', { skip }, async (t) => {
  const cases = [
    { name: 'XDG_SESSION_TYPE=wayland alone', env: { XDG_SESSION_TYPE: 'wayland', WAYLAND_DISPLAY: '' }, chosen: /^hotkey service portal / },
    { name: 'an X11 session', env: { XDG_SESSION_TYPE: 'x11', WAYLAND_DISPLAY: '' }, chosen: 'hotkey service x11 reason=not a wayland session' },
  ];
  for (const c of cases) {
    await t.test(c.name, () => withPortal({}, async (portal) => {
      await withVigil(waylandSession(c.env), async (vigil) => {
        await vigil.waitForLog(c.chosen);
        await sleep(100);
      });
      assert.equal(portal.calls('Register').length, 0);
    }));
  }
});
