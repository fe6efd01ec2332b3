// vigil's command line: exit statuses, the self-test, unusable session files (not regular, too
// large, malformed), silence on the terminal, the start line of a running vigil, and the modes of
// what it creates for its log.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { VIGIL_PATH, TOKEN, RunningVigil, makeTempDir } = require('./vigil-harness.js');

const dir = makeTempDir();
test.after(() => fs.rmSync(dir, { recursive: true, force: true }));

function sessionFile(name, content) {
  const file = path.join(dir, name);
  fs.writeFileSync(file, typeof content === 'string' ? content : JSON.stringify(content));
  return file;
}

const good = { protocolVersion: 1, token: 't', endpoint: '/nonexistent/e.sock', appPath: '/a', userDataPath: '/nonexistent/u' };
const without = (key) => Object.fromEntries(Object.entries(good).filter(([k]) => k !== key));
const unreadable = path.join(dir, 'unreadable-dir');
fs.mkdirSync(unreadable);
const fifo = path.join(dir, 'session.fifo');
assert.equal(spawnSync('mkfifo', [fifo]).status, 0);
// Valid JSON throughout, so only its size can make it unusable.
const oversized = sessionFile('oversized.json', JSON.stringify({ ...good, pad: ' '.repeat(2 * 1048576) }));

const cases = [
  { name: 'no arguments', args: [], status: 1 },
  { name: 'self-test alone validates the default', args: ['--self-test'], status: 0 },
  { name: 'self-test with a valid accelerator', args: ['--self-test', '--accelerator', 'Cmd+Shift+Q'], status: 0 },
  { name: 'accelerator with nothing after it', args: ['--self-test', '--accelerator'], status: 0 },
  { name: 'accelerator without a key', args: ['--self-test', '--accelerator', 'Cmd'], status: 2 },
  { name: 'option value is whatever follows', args: ['--accelerator', '--self-test', '--self-test'], status: 2 },
  { name: 'self-test never reads the session', args: ['--session', path.join(dir, 'missing.json'), '--self-test'], status: 0 },
  { name: 'session last', args: ['--session'], status: 1 },
  { name: 'session missing', args: ['--session', path.join(dir, 'missing.json')], status: 1 },
  { name: 'session unreadable (a directory)', args: ['--session', unreadable], status: 1 },
  { name: 'session a FIFO with no writer', args: ['--session', fifo], status: 1 },
  { name: 'session an endless device', args: ['--session', '/dev/zero'], status: 1 },
  { name: 'session a regular file over 1 MiB', args: ['--session', oversized], status: 1 },
  { name: 'session not JSON', args: ['--session', sessionFile('bad.json', '{"protocolVersion":1,')], status: 1 },
  { name: 'session top level an array', args: ['--session', sessionFile('array.json', [good])], status: 1 },
  { name: 'protocolVersion 2', args: ['--session', sessionFile('v2.json', { ...good, protocolVersion: 2 })], status: 1 },
  { name: 'protocolVersion "1"', args: ['--session', sessionFile('vs.json', { ...good, protocolVersion: '1' })], status: 1 },
  { name: 'protocolVersion missing', args: ['--session', sessionFile('vm.json', without('protocolVersion'))], status: 1 },
  ...['token', 'endpoint', 'appPath', 'userDataPath'].flatMap((key) => [
    { name: `${key} missing`, args: ['--session', sessionFile(`m-${key}.json`, without(key))], status: 1 },
    { name: `${key} not a string`, args: ['--session', sessionFile(`n-${key}.json`, { ...good, [key]: 7 })], status: 1 },
  ]),
];

for (const { name, args, status } of cases) {
  test(`command line: ${name} -> ${status}`, () => {
    const result = spawnSync(VIGIL_PATH, args, { encoding: 'utf8', timeout: 10000 });
    assert.equal(result.status, status, result.stderr);
    assert.equal(result.stdout, '');
    assert.equal(result.stderr, '');
  });
}

test('a running vigil creates userDataPath and logs its start line first', async () => {
  const vigil = new RunningVigil();
  try {
    await vigil.waitForLog('socket listening');
    const first = vigil.log().split('\n')[0];
    assert.match(first, /^\d+ helper start endpoint=\S+ appPath=\S+$/);
    assert.equal(first.replace(/^\d+ /, ''), `helper start endpoint=${vigil.endpoint} appPath=${path.join(vigil.dir, 'app')}`);
    const stamp = Number(first.split(' ')[0]);
    assert.ok(Math.abs(stamp - Date.now()) < 60000, `timestamp ${stamp} is wall-clock milliseconds`);
    assert.equal((fs.statSync(path.dirname(vigil.endpoint)).mode & 0o777), 0o700);
    assert.equal((fs.statSync(vigil.endpoint).mode & 0o777), 0o600);
  } finally {
    await vigil.stop();
  }
});

const modeOf = (file) => fs.lstatSync(file).mode & 0o777;

test('the log is private: userDataPath is made 0700 and the log 0600, whatever the umask', async () => {
  // vigil inherits the umask: 0 lets nothing through that vigil does not ask for itself.
  const previous = process.umask(0);
  let vigil;
  try {
    vigil = new RunningVigil();
  } finally {
    process.umask(previous);
  }
  try {
    await vigil.waitForLog('socket listening');
    assert.equal(modeOf(vigil.userDataPath), 0o700);
    assert.equal(modeOf(path.dirname(vigil.userDataPath)), 0o700);
    assert.equal(modeOf(vigil.logPath), 0o600);
  } finally {
    await vigil.stop();
  }
});

test('a symlink at the log is not followed; an existing userDataPath keeps its mode', async () => {
  const vigil = new RunningVigil({
    prepare: (v) => {
      fs.mkdirSync(v.userDataPath, { recursive: true, mode: 0o755 });
      fs.chmodSync(v.userDataPath, 0o755);
      fs.writeFileSync(path.join(v.dir, 'elsewhere'), 'untouched');
      fs.symlinkSync(path.join(v.dir, 'elsewhere'), v.logPath);
    },
  });
  try {
    const client = await vigil.connect();
    await client.hello(TOKEN);
    assert.equal(fs.readFileSync(path.join(vigil.dir, 'elsewhere'), 'utf8'), 'untouched');
    assert.ok(fs.lstatSync(vigil.logPath).isSymbolicLink());
    assert.equal(modeOf(vigil.userDataPath), 0o755);
  } finally {
    await vigil.stop();
  }
});

test('a running vigil appends to an existing log', async () => {
  const vigil = new RunningVigil({
    prepare: (v) => {
      fs.mkdirSync(v.userDataPath, { recursive: true });
      fs.writeFileSync(v.logPath, '1 earlier run\n');
    },
  });
  try {
    await vigil.waitForLog('socket listening');
    const lines = vigil.messages();
    assert.equal(lines[0], 'earlier run');
    assert.match(lines[1], /^helper start endpoint=/);
  } finally {
    await vigil.stop();
  }
});
