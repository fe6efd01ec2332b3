// The release build of the three deliverables with the project's CMake, as both the install step
// and `make package` run it: the same commands from build directories at the same depth, so that
// the compiler cache (which the project's CMake takes paths relative to the sources for) filled by
// one serves the other. The whole output goes to a log; ninja's step counter is handed to a
// progress callback.
'use strict';

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawn } = require('node:child_process');

const targets = ['mac_system_audio', 'vigil', 'sysaudio-relay'];

function packageDir(root, dependency) {
  return path.dirname(require.resolve(`${dependency}/package.json`, { paths: [root] }));
}

// Runs one command, its output appended to the log and passed to onOutput; resolves to its status.
function runLogged(command, args, { cwd, env, log, onOutput }) {
  fs.appendFileSync(log, `$ ${command} ${args.join(' ')}\n`);
  return new Promise((resolve) => {
    const child = spawn(command, args, { cwd, env, stdio: ['ignore', 'pipe', 'pipe'] });
    const take = (chunk) => {
      fs.appendFileSync(log, chunk);
      onOutput(chunk);
    };
    child.stdout.on('data', take);
    child.stderr.on('data', take);
    child.on('error', (error) => take(`${command}: ${error.message}\n`));
    child.on('close', (status) => resolve(status));
  });
}

// Ninja's "[done/total]" status lines, read from output that arrives in arbitrary pieces.
function stepCounter(onStep) {
  let partial = '';
  return (chunk) => {
    const lines = (partial + chunk).split('\n');
    partial = lines.pop();
    for (const line of lines) {
      const match = /^\[(\d+)\/(\d+)\]/.exec(line);
      if (match) onStep(Number(match[1]), Number(match[2]));
    }
  };
}

// Configures and builds into buildDir; resolves to null on success, else the failed step's name.
// Warnings are the project's own business here: a newer compiler must not fail an install.
async function buildFromSource({ root, buildDir, log, env = process.env, onOutput = () => {}, onStep = () => {} }) {
  const headersDir = path.join(packageDir(root, 'node-api-headers'), 'include');
  const addonApiDir = packageDir(root, 'node-addon-api');
  const options = { cwd: root, env, log };
  const configure = ['--preset', 'release', '-B', buildDir, '-DBUILD_TESTING=OFF', '-DWARNINGS_AS_ERRORS=OFF',
    `-DNODE_API_HEADERS_DIR=${headersDir}`, `-DNODE_ADDON_API_DIR=${addonApiDir}`];
  if (await runLogged('cmake', configure, { ...options, onOutput }) !== 0) return 'cmake configure';
  const counter = stepCounter(onStep);
  const build = ['--build', buildDir, '--target', ...targets];
  const status = await runLogged('cmake', build, { ...options, onOutput: (chunk) => { onOutput(chunk); counter(chunk); } });
  return status === 0 ? null : 'cmake build';
}

// The C++ compiler as CMake identified it, for example "GNU 12.2.0".
function compilerName(buildDir) {
  const filesDir = path.join(buildDir, 'CMakeFiles');
  const version = fs.readdirSync(filesDir).find((entry) => fs.existsSync(path.join(filesDir, entry, 'CMakeCXXCompiler.cmake')));
  const text = fs.readFileSync(path.join(filesDir, version, 'CMakeCXXCompiler.cmake'), 'utf8');
  const setting = (key) => new RegExp(`^set\\(${key} "([^"]*)"\\)$`, 'm').exec(text)?.[1];
  return `${setting('CMAKE_CXX_COMPILER_ID')} ${setting('CMAKE_CXX_COMPILER_VERSION')}`;
}

function systemName() {
  try {
    return /^PRETTY_NAME="?([^"\n]*)"?$/m.exec(fs.readFileSync('/etc/os-release', 'utf8'))?.[1] || os.type();
  } catch {
    return os.type();
  }
}

// What a configured build tree was built with: the system, the compiler and the echo canceller.
function buildDescription(buildDir) {
  const cache = fs.readFileSync(path.join(buildDir, 'CMakeCache.txt'), 'utf8');
  return {
    builtOn: systemName(),
    compiler: compilerName(buildDir),
    canceller: /^WEBRTC_APM_COMPILED:INTERNAL=(.*)$/m.exec(cache)?.[1],
  };
}

// The last lines of a log, for a failure message.
function logTail(log, lines = 30) {
  return fs.readFileSync(log, 'utf8').trimEnd().split('\n').slice(-lines).join('\n');
}

module.exports = { buildFromSource, buildDescription, logTail };
