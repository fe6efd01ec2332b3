// The panic hot key end to end on the real X server named by DISPLAY, with key presses from
// xdotool: shutdown request and acknowledgement, the forced kill at the real 3000 ms deadline, the
// restore launch with exactly the session's restoreArgs, lock keys, conflicts and invalid shortcuts;
// and on private X servers that restart, appear late or stop.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync, spawn } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { TOKEN, makeTempDir, sleep, withVigil } = require('./vigil-harness.js');
const { freeDisplayNumber, startXServer } = require('./x-server.js');
const { waitUntil } = require('../../../test/helpers/wait');

const CLIENT_MODULE = path.resolve(__dirname, '../../../lib/vigil-client.js');
const skip = process.env.DISPLAY ? false : 'needs an X server (scripts/with-services.sh)';

// Never --clearmodifiers: it would turn CapsLock and NumLock back off.
const xdotool = (...args) => execFileSync('xdotool', args);

/** Connects as the application with `pid` and registers `accelerator`. */
async function configuredApp(vigil, generation, pid, accelerator = 'CommandOrControl+Alt+V') {
  const client = await vigil.authenticated(generation, { pid });
  client.configureHotkey('configure-1', accelerator);
  await vigil.waitForLog(new RegExp(`^configureHotkey registered accelerator=${accelerator.replace(/[+]/g, '\\+')} `));
  return client;
}

/** A real process standing in for the application, so that a kill can be seen. */
function unrelatedProcess() {
  const child = spawn('sleep', ['600'], { stdio: 'ignore' });
  child.exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  return child;
}

/** The application connected from a helper process of its own, authenticated and configured. */
async function standInApp(vigil) {
  const { app, client } = await vigil.connectFromStandIn(1);
  await vigil.waitForLog('socket client loop start generation=1');
  await client.hello(TOKEN, { pid: app.pid });
  client.configureHotkey('configure-1', 'CommandOrControl+Alt+V');
  await vigil.waitForLog(/^configureHotkey registered accelerator=CommandOrControl\+Alt\+V /);
  return { app, client };
}

const timestampOf = (line) => Number(line.split(' ', 1)[0]);

test('press, shutdown request, acknowledgements: persisted spares the app, no flag kills it at 3000 ms', { skip }, async () => {
  await withVigil({}, async (vigil) => {
    const { app, client } = await standInApp(vigil);
    await vigil.waitForLog('configureHotkey registered accelerator=CommandOrControl+Alt+V modifiers=2304 keyCode=9');

    let request = client.waitFor('panic.shutdown');
    xdotool('key', 'ctrl+alt+v');
    const first = await request;
    assert.equal(first.reason, 'hotkey');
    assert.equal(first.deadlineMs, 3000);
    assert.match(first.id, /^native-mac-\d+$/);
    await vigil.waitForLog('hotkey fired accelerator=CommandOrControl+Alt+V');
    client.acknowledgeShutdown(first.id, { snapshotPersisted: true });
    await vigil.waitForLog(`panic.shutdownAck persisted id=${first.id}`);
    await sleep(3500);
    assert.equal(app.exitCode, null);
    assert.equal(app.signalCode, null);
    assert.ok(!vigil.messages().some((m) => m.startsWith('force kill')));

    request = client.waitFor('panic.shutdown');
    xdotool('key', 'ctrl+alt+v');
    const second = await request;
    assert.notEqual(second.id, first.id);
    client.acknowledgeShutdown(second.id);
    await vigil.waitForLog(`panic.shutdownAck without persisted snapshot id=${second.id}`);
    assert.deepEqual(await app.exited, { code: null, signal: 'SIGKILL' });
    await vigil.waitForLog(`force kill pid=${app.pid} id=${second.id}`);

    // The kill waited out the deadline, counted from the request.
    const lines = vigil.log().split('\n');
    const fired = lines.filter((l) => l.includes('hotkey fired')).map(timestampOf)[1];
    const killed = timestampOf(lines.find((l) => l.includes('force kill')));
    assert.ok(killed - fired >= 3000 - 5, `killed ${killed - fired} ms after the press`);
  });
});

test('a pid that is neither the peer nor its ancestor is logged and never killed', { skip }, async () => {
  const stranger = unrelatedProcess();
  try {
    await withVigil({}, async (vigil) => {
      const client = await configuredApp(vigil, 1, stranger.pid);
      await vigil.waitForLog(`app.hello pid mismatch pid=${stranger.pid} peerPid=${process.pid}, it will not be killed`);
      const request = client.waitFor('panic.shutdown');
      xdotool('key', 'ctrl+alt+v');
      const { id } = await request;
      await vigil.waitForLog(`force kill refused pid=${stranger.pid} is not peerPid=${process.pid} or its ancestor id=${id}`,
        { timeoutMs: 15000 });
      assert.equal(stranger.exitCode, null);
      assert.equal(stranger.signalCode, null);
    });
  } finally {
    stranger.kill('SIGKILL');
  }
});

/**
 * An application script at vigil's appPath that records its arguments and the targets of its open
 * descriptors, then connects and says hello as itself, or naming `helloPid` (a function of its own
 * pid) instead.
 */
function writeRelaunchableApp(vigil, helloPid = 'process.pid') {
  const record = (name, value) => `fs.writeFileSync(${JSON.stringify(path.join(vigil.dir, name))} + process.pid + '.json', JSON.stringify(${value}));`;
  const script = `#!${process.execPath}
'use strict';
const fs = require('node:fs');
${record('fds', "fs.readdirSync('/proc/self/fd').map((fd) => { try { return fs.readlinkSync('/proc/self/fd/' + fd); } catch { return ''; } })")}
const { VigilClient } = require(${JSON.stringify(CLIENT_MODULE)});
${record('args', 'process.argv.slice(2)')}
VigilClient.connect(${JSON.stringify(vigil.endpoint)}).then((client) => client.hello(${JSON.stringify(TOKEN)}, { pid: ${helloPid} }));
setInterval(() => {}, 60000);
`;
  fs.mkdirSync(path.dirname(vigil.appPath), { recursive: true });
  fs.writeFileSync(vigil.appPath, script, { mode: 0o755 });
}

const recorded = (vigil, name, pid) => JSON.parse(fs.readFileSync(path.join(vigil.dir, `${name}${pid}.json`), 'utf8'));

const pidsLaunched = (vigil) => vigil.messages()
  .map((m) => /^launchRestore Process\.run success sequence=\d+ pid=(\d+)$/.exec(m))
  .filter(Boolean).map((m) => Number(m[1]));

/** The process group and session of a process (fields 5 and 6 of /proc/<pid>/stat). */
function groupAndSession(pid) {
  const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  const [group, session] = stat.slice(stat.lastIndexOf(')') + 2).split(' ').slice(2, 4).map(Number);
  return { group, session };
}

function waitUntilGone(pid) {
  return waitUntil(() => !fs.existsSync(`/proc/${pid}`), `process ${pid} to be gone (a zombie left behind?)`,
    { intervalMs: 20 });
}

test('press with no application relaunches it with exactly restoreArgs; its hello clears the pending launch', { skip }, async () => {
  const restoreArgs = ['--panic-restore', 'two words', '', '--x=$HOME;*'];
  await withVigil({ restoreArgs, prepare: writeRelaunchableApp }, async (vigil) => {
    const client = await configuredApp(vigil, 1, process.pid);
    await client.close();
    await vigil.waitForLog('socket client disconnected generation=1');

    xdotool('key', 'ctrl+alt+v');
    await vigil.waitForLog('requestPanicShutdown no connected app, launching restore');
    await vigil.waitForLog('launchRestore queued reason=hotkey sequence=1');
    await vigil.waitForLog(/^launchRestore Process\.run success sequence=1 pid=\d+$/);
    const [pid] = pidsLaunched(vigil);
    await vigil.waitForLog(`app.hello accepted pid=${pid}`);
    assert.deepEqual(recorded(vigil, 'args', pid), restoreArgs);
    // A group of its own, in vigil's session: it never leads one, as session leaders are not killed.
    assert.deepEqual(groupAndSession(pid), { group: pid, session: groupAndSession(vigil.child.pid).session });

    // Well within the 10 s pending window: only the hello can have cleared the flag.
    process.kill(pid, 'SIGKILL');
    await vigil.waitForLog('socket client disconnected generation=2');
    await waitUntilGone(pid);
    xdotool('key', 'ctrl+alt+v');
    await vigil.waitForLog('launchRestore queued reason=hotkey sequence=2');
    assert.ok(!vigil.messages().some((m) => m.startsWith('launchRestore skipped')));
    await vigil.waitForLog(/^launchRestore Process\.run success sequence=2 pid=\d+$/);
    for (const launched of pidsLaunched(vigil)) {
      try { process.kill(launched, 'SIGKILL'); } catch { /* already gone */ }
    }
  });
});

test('press still fires with NumLock on', { skip }, async () => {
  await withVigil({}, async (vigil) => {
    const client = await configuredApp(vigil, 1, process.pid);
    xdotool('key', 'Num_Lock');
    try {
      const request = client.waitFor('panic.shutdown');
      xdotool('key', 'ctrl+alt+v');
      const { id } = await request;
      client.acknowledgeShutdown(id, { handledAsTest: true });
      await vigil.waitForLog(`panic.shutdownAck handled as hotkey test id=${id}`);
    } finally {
      xdotool('key', 'Num_Lock');
    }
  });
});

test('a combination held by another X client gives system-conflict', { skip }, async () => {
  await withVigil({}, async (holder) => {
    await configuredApp(holder, 1, process.pid, 'CommandOrControl+Shift+Q');
    await withVigil({}, async (vigil) => {
      const client = await vigil.authenticated(1, { pid: process.pid });
      const status = client.waitFor('hotkey.status');
      client.configureHotkey('conflict-1', 'CommandOrControl+Shift+Q');
      assert.deepEqual(await status, {
        type: 'hotkey.status',
        id: 'conflict-1',
        registration: {
          accelerator: 'CommandOrControl+Shift+Q',
          label: 'Cmd + Shift + Q',
          status: 'system-conflict',
          message: 'Shortcut is already used by another application or system.',
        },
      });
      await vigil.waitForLog(/^configureHotkey RegisterEventHotKey failed status=[1-9]\d*$/);
    });
  });
});

test('"Cmd" is invalid and leaves no shortcut registered', { skip }, async () => {
  await withVigil({}, async (vigil) => {
    const client = await configuredApp(vigil, 1, process.pid);
    const status = client.waitFor('hotkey.status');
    client.configureHotkey('invalid-1', 'Cmd');
    assert.deepEqual((await status).registration, {
      accelerator: 'Cmd', label: 'Cmd', status: 'invalid', message: 'Shortcut must include a modifier and a key.',
    });
    // vigil reads key events only through its grabs: had Ctrl+Alt+V stayed grabbed, its press
    // would be logged before that of the shortcut registered next.
    xdotool('key', 'ctrl+alt+v');
    client.configureHotkey('configure-2', 'Ctrl+Alt+B');
    await vigil.waitForLog(/^configureHotkey registered accelerator=Ctrl\+Alt\+B /);
    const request = client.waitFor('panic.shutdown');
    xdotool('key', 'ctrl+alt+b');
    client.acknowledgeShutdown((await request).id, { handledAsTest: true });
    assert.deepEqual(vigil.messages().filter((m) => m.startsWith('hotkey fired')), ['hotkey fired accelerator=Ctrl+Alt+B']);
  });
});

test('without DISPLAY every shortcut is unavailable, says why, and nothing crashes', async () => {
  const env = { ...process.env };
  delete env.DISPLAY;
  await withVigil({ spawnOptions: { env } }, async (vigil) => {
    await vigil.waitForLog('hotkey handler install status=-1');
    const client = await vigil.authenticated(1, { pid: process.pid });
    const status = client.waitFor('hotkey.status');
    client.configureHotkey('headless-1', 'CommandOrControl+Alt+V');
    assert.deepEqual((await status).registration, {
      accelerator: 'CommandOrControl+Alt+V',
      label: 'Cmd + Option + V',
      status: 'unavailable',
      message: 'DISPLAY is not set: there is no X display to grab the shortcut on.',
    });
    await client.hello(TOKEN, { pid: process.pid });
  });
});

test('a new keyboard layout moves the grab: the shortcut still fires', { skip }, async () => {
  await withVigil({}, async (vigil) => {
    // Z sits elsewhere on a German keyboard; a grab left on the old keycode would never fire.
    const client = await configuredApp(vigil, 1, process.pid, 'CommandOrControl+Alt+Z');
    try {
      execFileSync('setxkbmap', ['de']);
      await vigil.waitForLog('hotkey keyboard map changed, shortcut grabbed again');
      const request = client.waitFor('panic.shutdown');
      xdotool('key', 'ctrl+alt+z');
      client.acknowledgeShutdown((await request).id, { handledAsTest: true });
    } finally {
      execFileSync('setxkbmap', ['us']);
    }
  });
});

test('the X server restarts: vigil logs the loss, answers "unavailable" meanwhile, grabs again when it is back', { skip }, async () => {
  const dir = makeTempDir();
  let server = await startXServer(dir);
  const { display } = server;
  const env = { ...process.env, DISPLAY: display };
  const press = (keys) => execFileSync('xdotool', ['key', keys], { env });
  const restart = async () => {
    server.kill('SIGTERM');
    await server.exited;
    await vigil.waitForLog('hotkey display connection lost', { count: ++losses });
  };
  let vigil;
  let losses = 0;
  try {
    await withVigil({ spawnOptions: { env } }, async (running) => {
      vigil = running;
      const client = await configuredApp(vigil, 1, process.pid);
      const lost = client.waitFor('hotkey.status', { timeoutMs: 10000 });
      await restart();
      assert.equal((await lost).registration.status, 'unavailable');
      assert.equal((await lost).registration.message, `No X server answers at DISPLAY=${display}; the shortcut is grabbed once one does.`);
      const back = client.waitFor('hotkey.status', { timeoutMs: 10000 });
      server = await startXServer(dir, Number(display.slice(1)));
      await vigil.waitForLog('hotkey display connection back', { timeoutMs: 10000 });
      assert.equal((await back).registration.status, 'registered');
      let request = client.waitFor('panic.shutdown');
      press('ctrl+alt+v');
      client.acknowledgeShutdown((await request).id, { handledAsTest: true });

      // A shortcut configured during an outage is kept, and grabbed when the display is back.
      const lostAgain = client.waitFor('hotkey.status', { timeoutMs: 10000 });
      await restart();
      await lostAgain;
      const outage = client.waitFor('hotkey.status');
      client.configureHotkey('outage-1', 'CommandOrControl+Alt+B');
      assert.equal((await outage).registration.status, 'unavailable');
      const grabbed = client.waitFor('hotkey.status', { timeoutMs: 10000 });
      server = await startXServer(dir, Number(display.slice(1)));
      assert.deepEqual([(await grabbed).id, (await grabbed).registration.status], ['outage-1', 'registered']);
      request = client.waitFor('panic.shutdown');
      press('ctrl+alt+b');
      client.acknowledgeShutdown((await request).id, { handledAsTest: true });
    });
  } finally {
    server.kill('SIGKILL');
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('a display that was not there when vigil started is taken up once it is, with the same back-off', { skip }, async () => {
  const dir = makeTempDir();
  const number = await freeDisplayNumber(dir);
  const env = { ...process.env, DISPLAY: `:${number}` };
  let server;
  try {
    await withVigil({ spawnOptions: { env } }, async (vigil) => {
      await vigil.waitForLog(new RegExp(`^hotkey display not reachable DISPLAY=:${number} error=`));
      const client = await vigil.authenticated(1, { pid: process.pid });
      const waiting = client.waitFor('hotkey.status');
      client.configureHotkey('early-1', 'CommandOrControl+Alt+V');
      assert.deepEqual((await waiting).registration, {
        accelerator: 'CommandOrControl+Alt+V',
        label: 'Cmd + Option + V',
        status: 'unavailable',
        message: `No X server answers at DISPLAY=:${number}; the shortcut is grabbed once one does.`,
      });
      const taken = client.waitFor('hotkey.status', { timeoutMs: 10000 });
      server = await startXServer(dir, number);
      assert.deepEqual([(await taken).id, (await taken).registration.status], ['early-1', 'registered']);
      await vigil.waitForLog(`hotkey display reachable DISPLAY=:${number}`);
      const request = client.waitFor('panic.shutdown');
      execFileSync('xdotool', ['key', 'ctrl+alt+v'], { env });
      client.acknowledgeShutdown((await request).id, { handledAsTest: true });
    });
  } finally {
    server?.kill('SIGKILL');
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('a stopped X server holds up neither a configure, nor the normal quit', { skip }, async () => {
  const dir = makeTempDir();
  const server = await startXServer(dir);
  const env = { ...process.env, DISPLAY: server.display };
  try {
    await withVigil({ spawnOptions: { env } }, async (vigil) => {
      const client = await configuredApp(vigil, 1, process.pid);
      const frozen = [];
      client.on('hotkey.status', (m) => { if (m.id === 'frozen-1') frozen.push(m.registration.status); });
      server.kill('SIGSTOP');
      // The grab cannot be answered: after a while the application hears that it is not in force,
      // and once the server runs again, that it is.
      client.configureHotkey('frozen-1', 'CommandOrControl+Alt+B');
      await waitUntil(() => frozen.length === 1, 'the status of a grab the server does not answer', { timeoutMs: 15000 });
      server.kill('SIGCONT');
      await waitUntil(() => frozen.length === 2, 'the status once the server answers', { timeoutMs: 15000 });
      assert.deepEqual(frozen, ['unavailable', 'registered']);

      server.kill('SIGSTOP');
      client.normalQuit();
      assert.deepEqual(await vigil.child.exited, { code: 0, signal: null });
      await vigil.waitForLog('normal quit received');
    });
  } finally {
    server.kill('SIGCONT');
    server.kill('SIGKILL');
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

/** Presses the key with no application connected; gives the pid of the relaunched application. */
async function relaunch(vigil, sequence = 1) {
  xdotool('key', 'ctrl+alt+v');
  const [line] = await vigil.waitForLog(new RegExp(`^launchRestore Process\\.run success sequence=${sequence} pid=\\d+$`));
  return Number(line.split('pid=')[1]);
}

/** Configures the key from a first connection, then leaves no application connected. */
async function configuredThenGone(vigil) {
  const client = await configuredApp(vigil, 1, process.pid);
  await client.close();
  await vigil.waitForLog('socket client disconnected generation=1');
}

test('an appPath inside a folder named like a bundle, without its executable, is run itself', { skip }, async () => {
  await withVigil({ appPath: path.join('my.app', 'bin', 'app.sh'), prepare: (v) => writeRelaunchableApp(v) }, async (vigil) => {
    await configuredThenGone(vigil);
    const pid = await relaunch(vigil);
    await vigil.waitForLog(`launchRestore not a bundle appURL=${path.join(vigil.dir, 'my.app')}, running appPath sequence=1`);
    await vigil.waitForLog(`app.hello accepted pid=${pid}`);
    process.kill(pid, 'SIGKILL');
  });
});

test('the relaunched application gets none of the descriptors vigil inherited', { skip }, async () => {
  const options = { prepare: (v) => writeRelaunchableApp(v), spawnOptions: { stdio: ['ignore', 'pipe', 'pipe', 'pipe'] } };
  await withVigil(options, async (vigil) => {
    const inherited = fs.readlinkSync(`/proc/${vigil.child.pid}/fd/3`);
    assert.match(inherited, /^(pipe|socket):/);
    await configuredThenGone(vigil);
    const pid = await relaunch(vigil);
    await vigil.waitForLog(`app.hello accepted pid=${pid}`);
    assert.ok(!recorded(vigil, 'fds', pid).includes(inherited), `${inherited} reached the application`);
    process.kill(pid, 'SIGKILL');
  });
});

test('a relaunched application naming an ancestor of vigil never gets it killed', { skip }, async () => {
  // vigil's parent here is this test process: a kill would end the test run itself.
  await withVigil({ prepare: (v) => writeRelaunchableApp(v, String(process.pid)) }, async (vigil) => {
    await configuredThenGone(vigil);
    const pid = await relaunch(vigil);
    await vigil.waitForLog(`app.hello pid refused pid=${process.pid} is an ancestor of vigil peerPid=${pid}, it will not be killed`);
    xdotool('key', 'ctrl+alt+v');
    const [request] = await vigil.waitForLog(/^panic\.shutdown send ok id=/);
    const id = request.split(' ')[3].slice('id='.length);
    await vigil.waitForLog(`force kill refused pid=${process.pid} is an ancestor of vigil id=${id}`, { timeoutMs: 15000 });
    process.kill(pid, 'SIGKILL');
  });
});

test('a press while a connection waits to authenticate starts no second application', { skip }, async () => {
  await withVigil({ prepare: (v) => writeRelaunchableApp(v) }, async (vigil) => {
    await configuredThenGone(vigil);
    await vigil.connectAs(2);
    xdotool('key', 'ctrl+alt+v');
    await vigil.waitForLog('requestPanicShutdown no connected app, no restore launch while generation=2 waits to authenticate');
    assert.ok(!vigil.messages().some((m) => m.startsWith('launchRestore')));
  });
});

const canReusePids = process.getuid && process.getuid() === 0 && (() => {
  try {
    fs.accessSync('/proc/sys/kernel/ns_last_pid', fs.constants.W_OK);
    return true;
  } catch {
    return false;
  }
})();

/** Starts `sleep 600` under exactly this pid, once it is free (root only); null if others keep taking it. */
function processWithPid(pid) {
  for (let attempt = 0; attempt < 50; attempt += 1) {
    fs.writeFileSync('/proc/sys/kernel/ns_last_pid', String(pid - 1));
    const child = unrelatedProcess();
    if (child.pid === pid) return child;
    child.kill('SIGKILL');
  }
  return null;
}

test('a pid reused by a stranger after the application has gone is never killed', { skip: skip || (!canReusePids && 'needs root for ns_last_pid') }, async () => {
  await withVigil({}, async (vigil) => {
    // The application connects, says hello as itself and configures the key; its connection lives
    // on in another process (here this test's), and the application ends.
    const { app, client } = await vigil.connectFromStandIn(0);
    await vigil.waitForLog('socket client loop start generation=1');
    await client.hello(TOKEN, { pid: app.pid });
    client.configureHotkey('configure-1', 'CommandOrControl+Alt+V');
    await vigil.waitForLog(/^configureHotkey registered accelerator=CommandOrControl\+Alt\+V /);
    app.kill('SIGKILL');
    await app.exited;
    const stranger = processWithPid(app.pid);
    assert.ok(stranger, `pid ${app.pid} could not be taken again`);
    try {
      const request = client.waitFor('panic.shutdown');
      xdotool('key', 'ctrl+alt+v');
      const { id } = await request;
      await vigil.waitForLog(`force kill pid=${app.pid} id=${id}`, { timeoutMs: 15000 });
      await sleep(200);
      assert.equal(stranger.exitCode, null);
      assert.equal(stranger.signalCode, null);
    } finally {
      stranger.kill('SIGKILL');
    }
  });
});
