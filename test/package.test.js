// The package as a host gets it: the tarball that `make package` makes, with the prebuilt
// binaries inside, installed into a fresh application directory, loaded by name, its programs run
// and the package README's host snippets run there as they stand. Then the install step's other
// paths: a rebuild that cannot build keeps the working install, and a prebuilt binary that does
// not run here leads to a build from source, with its progress on the terminal.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync, spawn, spawnSync } = require('node:child_process');
const { installStepOutput } = require('./helpers/npm-output');

const root = path.resolve(__dirname, '..');
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'package-test-'));
const app = path.join(work, 'app');
const installedPackage = path.join(app, 'node_modules', 'mac-system-audio');
const binaryNames = ['mac_system_audio.node', 'vigil', 'sysaudio-relay'];
let tarball;
let installOutput;

function npm(args, cwd, env = process.env) {
  return spawnSync('npm', [...args, '--no-audit', '--no-fund', '--prefer-offline'],
    { cwd, env, encoding: 'utf8', timeout: 1200000 });
}

// Runs a script in the application directory.
function runInApp(name, source, timeout = 60000) {
  const file = path.join(app, name);
  fs.writeFileSync(file, source);
  return spawnSync(process.execPath, [file], { cwd: app, encoding: 'utf8', timeout });
}

function loaded() {
  const result = runInApp('origin.js', `
    const m = require('mac-system-audio');
    const apm = new m.AudioProcessingModule({ sampleRate: 48000, channels: 1 });
    apm.processReverseStream(Buffer.alloc(960));
    console.log(JSON.stringify({ origin: m.buildOrigin, bytes: apm.processCaptureStream(Buffer.alloc(960)).length,
      vigil: m.binaries.vigil, relay: m.binaries.relay }));
  `);
  assert.equal(result.status, 0, result.stderr);
  return JSON.parse(result.stdout);
}

function assertProgramsRun({ vigil, relay }) {
  const selfTest = spawnSync(vigil, ['--self-test', '--accelerator', 'Ctrl+Alt+V'], { encoding: 'utf8' });
  assert.equal(selfTest.status, 0, selfTest.stderr);
  const permission = spawnSync(relay, ['--check-permission'], { encoding: 'utf8' });
  assert.equal(permission.status, 0, permission.stderr);
  assert.equal(permission.stdout, 'granted\n');
}

before(() => {
  const packaged = spawnSync(process.execPath, [path.join(root, 'scripts', 'package.js'), '--destination', work],
    { cwd: root, encoding: 'utf8', timeout: 1800000 });
  assert.equal(packaged.status, 0, packaged.stdout + packaged.stderr);
  tarball = /^package: (\S+\.tgz) /m.exec(packaged.stdout)[1];
  fs.mkdirSync(app);
  fs.writeFileSync(path.join(app, 'package.json'), JSON.stringify({ name: 'host', version: '1.0.0', private: true }));
  const installed = npm(['install', tarball, '--foreground-scripts'], app);
  assert.equal(installed.status, 0, installed.stdout + installed.stderr);
  installOutput = installed.stdout;
});

after(() => fs.rmSync(work, { recursive: true, force: true }));

test('the tarball holds sources and their licences, lib, the install step, the package README and the prebuilt binaries; no tests', () => {
  const files = execFileSync('tar', ['-tzf', tarball], { encoding: 'utf8' }).trim().split('\n')
    .map((entry) => entry.replace(/^package\//, ''));
  const prebuilt = [...binaryNames, 'prebuild.json'].map((file) => `prebuilds/linux-x64/${file}`);
  for (const needed of ['package.json', 'README.md', 'CMakeLists.txt', 'CMakePresets.json', 'cmake/ProjectOptions.cmake',
    'lib/index.js', 'lib/index.d.ts', 'scripts/install.js', 'scripts/install/prerequisites.js',
    'native/mac/src/Capture.cpp', 'node_modules/node-addon-api/napi.h', 'node_modules/node-api-headers/include/node_api.h',
    'third_party/webrtc-audio-processing/COPYING', 'third_party/abseil-cpp/LICENSE',
    ...prebuilt]) {
    assert.ok(files.includes(needed), needed);
  }
  const unwanted = files.filter((file) =>
    /^(build|bench|examples|test)\//.test(file) || /^(native|third_party)\/.*\/(tests?|fuzz|fake)\//.test(file) ||
    /\.test\.js$|Test\.(cc|cpp)$|\.o$|^README\.package\.md$/.test(file) || (/\.node$/.test(file) && !prebuilt.includes(file)));
  assert.deepEqual(unwanted, []);
  const readme = execFileSync('tar', ['-xzOf', tarball, 'package/README.md'], { encoding: 'utf8' });
  assert.equal(readme, fs.readFileSync(path.join(root, 'README.package.md'), 'utf8'), 'the package README, not the developer guide');
});

test('the prebuilt binaries need only glibc (up to Debian 12\'s), libpulse, libX11 (and its libxcb) and libsystemd; no debug info', () => {
  const allowed = /^(libc|libm|libpthread|libdl|librt)\.so\.\d+$|^ld-linux-x86-64\.so\.2$|^(libpulse\.so\.0|libX11\.so\.6|libxcb\.so\.1|libsystemd\.so\.0)$/;
  const manifest = JSON.parse(fs.readFileSync(path.join(installedPackage, 'prebuilds/linux-x64/prebuild.json'), 'utf8'));
  for (const name of binaryNames) {
    const file = path.join(installedPackage, 'prebuilds/linux-x64', name);
    const needs = [...execFileSync('objdump', ['-p', file], { encoding: 'utf8' }).matchAll(/^\s*NEEDED\s+(\S+)$/gm)]
      .map((match) => match[1]);
    assert.deepEqual(needs.filter((library) => !allowed.test(library)), [], name);
    assert.deepEqual(Object.values(manifest.binaries).find((binary) => binary.file === name).needs, needs);
    const symbols = execFileSync('objdump', ['-T', file], { encoding: 'utf8' });
    const glibc = [...symbols.matchAll(/\bGLIBC_2\.(\d+)\b/g)].map((match) => Number(match[1]));
    assert.ok(Math.max(...glibc) <= 36, `${name} needs glibc 2.${Math.max(...glibc)}`);
    assert.doesNotMatch(symbols, /GLIBCXX_|CXXABI_/, `${name} carries its own C++ runtime`);
    assert.doesNotMatch(execFileSync('objdump', ['-h', file], { encoding: 'utf8' }), /\.debug_/, name);
  }
  assert.equal(manifest.target, 'linux-x64');
  assert.match(manifest.commit, /^[0-9a-f]{12}/);
});

test('installing takes the prebuilt binaries, says so, and the package runs them', () => {
  assert.match(installOutput, /mac-system-audio: using the prebuilt linux-x64 binaries \(0\.1\.0 [0-9a-f]{12}/);
  assert.doesNotMatch(installOutput, /building/);
  const { origin, bytes, vigil, relay } = loaded();
  assert.equal(bytes, 960);
  assert.equal(origin.kind, 'prebuilt');
  assert.equal(origin.target, 'linux-x64');
  for (const [name, file] of [['mac_system_audio.node', origin.addon], ['vigil', vigil], ['sysaudio-relay', relay]]) {
    assert.equal(path.dirname(file), origin.directory);
    assert.ok(fs.readFileSync(file).equals(fs.readFileSync(path.join(installedPackage, 'prebuilds/linux-x64', name))), name);
  }
  assertProgramsRun({ vigil, relay });
  const helpers = runInApp('helpers.js', `const m = require('mac-system-audio');
    console.log(['VigilClient', 'writeSessionFile', 'RelayRecordReader', 'PcmReblocker'].map((k) => typeof m[k]).join())`);
  assert.equal(helpers.stdout.trim(), 'function,function,function,function');
});

// The package README's host snippets, pasted into the application: each `// later` waits a moment.
function readmeSnippets() {
  const readme = fs.readFileSync(path.join(installedPackage, 'README.md'), 'utf8');
  return [...readme.matchAll(/```js\n([\s\S]*?)```/g)].map((match) => match[1]);
}

/** The snippet in an application script; `later` is what runs at its `// later` line (a wait). */
function pasted(snippet, later = 'await new Promise((resolve) => setTimeout(resolve, 1500));') {
  const body = snippet.replace(/^\/\/ later.*$/m, (line) => `${line}\n${later}`);
  return `(async () => {\n${body}\n})().catch((error) => { console.error(error); process.exit(1); });\n`;
}

test('the package README has the three host snippets', () => {
  assert.deepEqual(readmeSnippets().map((s) => /VigilClient|AudioProcessingModule|RelayRecordReader/.exec(s)?.[0]),
    ['VigilClient', 'AudioProcessingModule', 'RelayRecordReader']);
});

test('README: the vigil snippet connects, configures and quits', () => {
  const result = runInApp('vigil-snippet.js', pasted(readmeSnippets()[0]));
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
  fs.writeFileSync(script, pasted(readmeSnippets()[0],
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
  const result = runInApp('addon-snippet.js', pasted(readmeSnippets()[1]));
  assert.equal(result.status, 0, result.stderr);
  assert.match(result.stdout, /\d+ cleaned frames/);
});

test('README: the relay snippet reads the relay, and survives a relay that writes garbage', () => {
  const snippet = readmeSnippets()[2];
  const result = runInApp('relay-snippet.js', pasted(snippet));
  assert.equal(result.status, 0, result.stderr);
  assert.match(result.stdout, /sysaudio-relay: (STARTED|FAILED: )/);

  const fakeRelay = path.join(work, 'garbage-relay');
  fs.writeFileSync(fakeRelay, '#!/bin/sh\necho STARTED >&2\nprintf "this is not a record stream at all"\nexec sleep 30\n',
    { mode: 0o755 });
  const garbage = runInApp('garbage-snippet.js', pasted(snippet.replace('binaries.relay', JSON.stringify(fakeRelay))));
  assert.equal(garbage.status, 0, garbage.stderr);
  assert.match(garbage.stderr, /sysaudio-relay output unreadable: Relay record/);

  const missing = runInApp('missing-snippet.js', pasted(snippet.replace('binaries.relay', '"/nonexistent/relay"')));
  assert.equal(missing.status, 0, missing.stderr);
  assert.match(missing.stderr, /sysaudio-relay did not start: .*ENOENT/);
});

// A PATH with node, npm and a shell, an old CMake, and none of the other build tools.
function pathWithoutBuildTools() {
  const bin = path.join(work, 'bin');
  fs.mkdirSync(bin, { recursive: true });
  for (const tool of ['node', 'npm', 'sh']) {
    const found = spawnSync('sh', ['-c', `command -v ${tool}`], { encoding: 'utf8' }).stdout.trim();
    fs.symlinkSync(found, path.join(bin, tool));
  }
  fs.writeFileSync(path.join(bin, 'cmake'), '#!/bin/sh\necho "cmake version 3.22.1"\n', { mode: 0o755 });
  return bin;
}

test('a rebuild that cannot build keeps the working install, and names every missing piece at once', () => {
  const result = npm(['rebuild', 'mac-system-audio', '--build-from-source'], app, { ...process.env, PATH: pathWithoutBuildTools() });
  assert.notEqual(result.status, 0);
  const output = installStepOutput(result);
  assert.match(output, /mac-system-audio: cannot build from source \(asked for with --build-from-source\)/);
  // The libraries and headers are there: found as files without pkg-config or a compiler.
  assert.ok(output.includes('Missing build dependencies. On Debian or Ubuntu install them with:\n' +
    '  sudo apt-get install ninja-build pkg-config gcc g++\n'), output);
  assert.match(output, /CMake 3\.22\.1 is too old: building needs CMake 3\.25 or later/);
  assert.equal(loaded().origin.kind, 'prebuilt');
});

// The dynamic section names its libraries by string: a changed name is a library that is missing.
function requireMissingLibrary(file) {
  const bytes = fs.readFileSync(file);
  const name = Buffer.from('libxcb.so.1\0');
  const at = bytes.indexOf(name);
  assert.ok(at > 0);
  Buffer.from('libxcb.so.9\0').copy(bytes, at);
  fs.writeFileSync(file, bytes);
}

// npm hides the install step's output; `script` gives it a terminal to show progress on.
function rebuildOnTerminal() {
  const result = spawnSync('script', ['-qec', 'npm rebuild mac-system-audio --no-audit --no-fund', '/dev/null'],
    { cwd: app, encoding: 'utf8', timeout: 1200000 });
  return { status: result.status, terminal: result.stdout.replace(/\x1b\[[0-9;]*[A-Za-z]/g, '') };
}

test('a prebuilt binary that does not run here leads to a build from source: one that fails keeps the install', () => {
  requireMissingLibrary(path.join(installedPackage, 'prebuilds/linux-x64/vigil'));
  const source = path.join(installedPackage, 'native/sysaudio-relay/src/main.cpp');
  const good = fs.readFileSync(source, 'utf8');
  fs.writeFileSync(source, `${good}\n#error broken on purpose\n`);
  try {
    const { status, terminal } = rebuildOnTerminal();
    assert.notEqual(status, 0, terminal);
    assert.match(terminal, /mac-system-audio: the build failed \(cmake build\)\. Its last lines:/);
    assert.match(terminal, /#error broken on purpose/);
    const log = /The whole output: (\S+build\.log)/.exec(terminal)[1];
    assert.match(fs.readFileSync(log, 'utf8'), /broken on purpose/);
    fs.rmSync(path.dirname(log), { recursive: true, force: true });
  } finally {
    fs.writeFileSync(source, good);
  }
  assert.equal(loaded().origin.kind, 'prebuilt');
  assert.equal(fs.existsSync(path.join(installedPackage, 'build', 'staging')), false);
});

test('a prebuilt binary that does not run here leads to a build from source, with progress on the terminal', () => {
  const { status, terminal } = rebuildOnTerminal();
  assert.equal(status, 0, terminal);
  assert.match(terminal, /mac-system-audio: building from source \(the prebuilt linux-x64 binaries do not run here: vigil: libxcb\.so\.9: cannot open shared object file/);
  assert.match(terminal, /the whole output goes to \S+build\.log/);
  assert.match(terminal, /mac-system-audio: building, \d+% \(\d+ of \d+ steps, /);
  assert.match(terminal, /mac-system-audio: built from source in /);

  const { origin, vigil, relay } = loaded();
  assert.equal(origin.kind, 'source');
  assert.match(origin.reason, /libxcb\.so\.9/);
  assertProgramsRun({ vigil, relay });
  const installs = fs.readdirSync(path.join(installedPackage, 'build')).filter((entry) => entry.startsWith('installed'));
  assert.deepEqual(installs.sort(), [path.basename(origin.directory), 'installed.json'].sort(), 'the replaced build is gone');
  assert.ok(fs.existsSync(path.join(installedPackage, 'build', 'install.log')));
});
