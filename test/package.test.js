// The package as a host gets it: packed, installed from the tarball into a fresh application
// directory (which builds it), loaded by name, its programs run, and the README's host snippets
// run there as they stand.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync, spawn, spawnSync } = require('node:child_process');

const root = path.resolve(__dirname, '..');
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'package-test-'));
const app = path.join(work, 'app');
let tarball;

function npm(args, cwd) {
  return execFileSync('npm', [...args, '--no-audit', '--no-fund', '--prefer-offline'],
    { cwd, encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
}

// Runs a script in the application directory.
function runInApp(name, source, timeout = 60000) {
  const file = path.join(app, name);
  fs.writeFileSync(file, source);
  return spawnSync(process.execPath, [file], { cwd: app, encoding: 'utf8', timeout });
}

before(() => {
  const packed = JSON.parse(npm(['pack', '--json', '--ignore-scripts', '--pack-destination', work], root));
  tarball = path.join(work, packed[0].filename);
  fs.mkdirSync(app);
  fs.writeFileSync(path.join(app, 'package.json'), JSON.stringify({ name: 'host', version: '1.0.0', private: true }));
  npm(['install', tarball], app);
});

after(() => fs.rmSync(work, { recursive: true, force: true }));

test('the tarball holds sources, CMake files, lib, types and README, and no build output or tests', () => {
  const files = execFileSync('tar', ['-tzf', tarball], { encoding: 'utf8' }).trim().split('\n')
    .map((entry) => entry.replace(/^package\//, ''));
  for (const needed of ['package.json', 'README.md', 'CMakeLists.txt', 'CMakePresets.json', 'cmake/ProjectOptions.cmake',
    'lib/index.js', 'lib/index.d.ts', 'scripts/install.js', 'native/mac/src/Capture.cpp']) {
    assert.ok(files.includes(needed), needed);
  }
  const unwanted = files.filter((file) =>
    /^(build|bench|examples|test|node_modules)\//.test(file) || /\/(tests?|fuzz|fake)\//.test(file) ||
    /\.test\.js$|Test\.(cc|cpp)$|\.node$|\.o$/.test(file));
  assert.deepEqual(unwanted, []);
});

test('the installed package loads by name and runs a 10 ms frame through the echo canceller', () => {
  const result = runInApp('load.js', `
    const m = require('mac-system-audio');
    const apm = new m.AudioProcessingModule({ sampleRate: 48000, channels: 1 });
    apm.processReverseStream(Buffer.alloc(960));
    const out = apm.processCaptureStream(Buffer.alloc(960));
    console.log(JSON.stringify({ bytes: out.length, binaries: { vigil: m.binaries.vigil, relay: m.binaries.relay },
      helpers: ['VigilClient', 'writeSessionFile', 'RelayRecordReader', 'PcmReblocker'].map((k) => typeof m[k]) }));
  `);
  assert.equal(result.status, 0, result.stderr);
  const { bytes, binaries, helpers } = JSON.parse(result.stdout);
  assert.equal(bytes, 960);
  assert.deepEqual(helpers, ['function', 'function', 'function', 'function']);
  const installed = fs.realpathSync(path.join(app, 'node_modules', 'mac-system-audio', 'build', 'installed'));
  assert.equal(binaries.vigil, path.join(installed, 'vigil'));
  assert.equal(binaries.relay, path.join(installed, 'sysaudio-relay'));

  const selfTest = spawnSync(binaries.vigil, ['--self-test', '--accelerator', 'Ctrl+Alt+V'], { encoding: 'utf8' });
  assert.equal(selfTest.status, 0, selfTest.stderr);
  const permission = spawnSync(binaries.relay, ['--check-permission'], { encoding: 'utf8' });
  assert.equal(permission.status, 0, permission.stderr);
  assert.equal(permission.stdout, 'granted\n');
});

test('a missing build dependency fails the install with one message naming the Debian package', () => {
  const pkg = path.join(app, 'node_modules', 'mac-system-audio');
  const bin = path.join(work, 'bin');
  fs.mkdirSync(bin);
  for (const tool of ['sh', 'cmake', 'ninja', 'c++', 'ccache']) {
    const found = spawnSync('sh', ['-c', `command -v ${tool}`], { encoding: 'utf8' }).stdout.trim();
    if (found) fs.symlinkSync(found, path.join(bin, tool));
  }
  // A pkg-config that knows every library but libpulse.
  const realPkgConfig = spawnSync('sh', ['-c', 'command -v pkg-config'], { encoding: 'utf8' }).stdout.trim();
  fs.writeFileSync(path.join(bin, 'pkg-config'),
    `#!/bin/sh\ncase "$*" in *libpulse*) exit 1;; esac\nexec ${realPkgConfig} "$@"\n`, { mode: 0o755 });
  const copy = path.join(work, 'copy');
  fs.cpSync(pkg, copy, { recursive: true, filter: (source) => !source.startsWith(path.join(pkg, 'build')) });
  fs.mkdirSync(path.join(copy, 'build', 'installed'), { recursive: true });
  const result = spawnSync(process.execPath, [path.join(copy, 'scripts', 'install.js')],
    { encoding: 'utf8', env: { ...process.env, PATH: bin } });
  assert.equal(result.status, 1);
  assert.match(result.stderr, /missing build dependencies[\s\S]*apt-get install libpulse-dev\n/);
  assert.equal(fs.existsSync(path.join(copy, 'build', 'installed')), false, 'an earlier build is not left for the loader');
});

// The README's host snippets, pasted into the application: each `// later` waits a moment.
function readmeSnippets() {
  const readme = fs.readFileSync(path.join(root, 'README.md'), 'utf8');
  const section = readme.slice(readme.indexOf('## Using the deliverables'), readme.indexOf('## Wire formats'));
  return [...section.matchAll(/```js\n([\s\S]*?)```/g)].map((match) => match[1]);
}

/** The snippet in an application script; `later` is what runs at its `// later` line (a wait). */
function pasted(snippet, later = 'await new Promise((resolve) => setTimeout(resolve, 1500));') {
  const body = snippet.replace(/^\/\/ later.*$/m, (line) => `${line}\n${later}`);
  return `(async () => {\n${body}\n})().catch((error) => { console.error(error); process.exit(1); });\n`;
}

const snippets = readmeSnippets();

test('the README has the three host snippets', () => {
  assert.deepEqual(snippets.map((s) => /VigilClient|AudioProcessingModule|RelayRecordReader/.exec(s)?.[0]),
    ['VigilClient', 'AudioProcessingModule', 'RelayRecordReader']);
});

test('README: the vigil snippet connects, configures and quits', () => {
  const result = runInApp('vigil-snippet.js', pasted(snippets[0]));
  assert.equal(result.status, 0, result.stderr);
});

// The whole panic cycle of the vigil snippet, run as written: a press takes the application down,
// the next one relaunches it (node with the script and --panic-restore), and the relaunched one
// rejoins the same vigil. Each copy waits at `// later` until the test lets it quit.
test('README: the vigil snippet relaunches the application and it rejoins vigil', {
  skip: !process.env.DISPLAY && 'needs an X server (scripts/with-services.sh)',
}, async () => {
  const tmp = fs.mkdtempSync(path.join(work, 'tmp-'));
  const quit = path.join(tmp, 'quit');
  const script = path.join(app, 'vigil-cycle.js');
  fs.writeFileSync(script, pasted(snippets[0],
    `while (!require('node:fs').existsSync(${JSON.stringify(quit)})) await new Promise((r) => setTimeout(r, 50));`));
  const first = spawn(process.execPath, [script], { cwd: app, env: { ...process.env, TMPDIR: tmp }, stdio: 'ignore' });
  const firstExit = new Promise((resolve) => first.on('exit', resolve));
  try {
    const log = () => {
      const [dir] = fs.readdirSync(tmp).filter((name) => name.startsWith('my-app-'));
      try { return dir ? fs.readFileSync(path.join(tmp, dir, 'panic-helper.log'), 'utf8') : ''; } catch { return ''; }
    };
    const until = async (pattern) => {
      const deadline = Date.now() + 30000;
      while (!pattern.test(log())) {
        assert.ok(Date.now() < deadline, `no ${pattern} in the log:\n${log()}`);
        await new Promise((r) => setTimeout(r, 50));
      }
    };
    await until(/configureHotkey registered/);
    execFileSync('xdotool', ['key', 'ctrl+alt+v']);
    assert.equal(await firstExit, 0);
    await until(/socket client disconnected generation=1/);
    execFileSync('xdotool', ['key', 'ctrl+alt+v']);
    await until(/launchRestore Process\.run success sequence=1 pid=\d+/);
    const relaunched = Number(/launchRestore Process\.run success sequence=1 pid=(\d+)/.exec(log())[1]);
    await until(new RegExp(`app\\.hello accepted pid=${relaunched}`));
    fs.writeFileSync(quit, '');
    await until(/normal quit received/);
  } finally {
    fs.writeFileSync(quit, '');
    first.kill();
    // Whatever is left of the cycle (vigil, a relaunched copy) names a file under tmp.
    for (const pid of fs.readdirSync('/proc').filter((name) => /^\d+$/.test(name))) {
      try {
        if (fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes(tmp)) process.kill(Number(pid), 'SIGKILL');
      } catch { /* gone meanwhile */ }
    }
  }
});

test('README: the addon snippet captures through the echo canceller and stops', () => {
  const result = runInApp('addon-snippet.js', pasted(snippets[1]));
  assert.equal(result.status, 0, result.stderr);
  assert.match(result.stdout, /\d+ cleaned frames/);
});

test('README: the relay snippet reads the relay, and survives a relay that writes garbage', () => {
  const result = runInApp('relay-snippet.js', pasted(snippets[2]));
  assert.equal(result.status, 0, result.stderr);
  assert.match(result.stdout, /sysaudio-relay: (STARTED|FAILED: )/);

  const fakeRelay = path.join(work, 'garbage-relay');
  fs.writeFileSync(fakeRelay, '#!/bin/sh\necho STARTED >&2\nprintf "this is not a record stream at all"\nexec sleep 30\n',
    { mode: 0o755 });
  const garbage = runInApp('garbage-snippet.js', pasted(snippets[2].replace('binaries.relay', JSON.stringify(fakeRelay))));
  assert.equal(garbage.status, 0, garbage.stderr);
  assert.match(garbage.stderr, /sysaudio-relay output unreadable: Relay record/);

  const missing = runInApp('missing-snippet.js', pasted(snippets[2].replace('binaries.relay', '"/nonexistent/relay"')));
  assert.equal(missing.status, 0, missing.stderr);
  assert.match(missing.stderr, /sysaudio-relay did not start: .*ENOENT/);
});
