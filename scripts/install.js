#!/usr/bin/env node
// The package's install step: builds the addon and both programs in release mode with the project's
// CMake, in a staging directory, and moves them into build/installed in one rename so that the
// loader never finds half a build. A checkout builds with `make build` instead and skips this.
'use strict';

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');

const root = path.resolve(__dirname, '..');
const name = require(path.join(root, 'package.json')).name;
const installed = path.join(root, 'build', 'installed');
const staging = path.join(root, 'build', 'install-staging');
const deliverables = [
  'native/mac/mac_system_audio.node',
  'native/panic-helper/vigil',
  'native/sysaudio-relay/sysaudio-relay',
];

// What the build needs, each with the Debian package that provides it.
const programs = [
  ['cmake', 'cmake'],
  ['ninja', 'ninja-build'],
  ['pkg-config', 'pkg-config'],
  ['c++', 'g++'],
];
const pkgConfigModules = [
  [['libpulse'], 'libpulse-dev'],
  [['x11'], 'libx11-dev'],
  [['libsystemd'], 'libsystemd-dev'],
];
const headers = [
  ['nlohmann/json.hpp', 'nlohmann-json3-dev'],
  ['asio.hpp', 'libasio-dev'],
  ['utf8cpp/utf8.h', 'libutfcpp-dev'],
];

function run(command, args, options = {}) {
  return spawnSync(command, args, { encoding: 'utf8', ...options });
}

function hasProgram(program) {
  return run('sh', ['-c', 'command -v "$1"', 'sh', program]).status === 0;
}

// One preprocessor run answers for every header: each missing one fails with its package's name.
function missingHeaderPackages() {
  const source = headers.map(([header, pkg]) =>
    `#if !__has_include(<${header}>)\n#error missing-package:${pkg}\n#endif\n`).join('');
  const result = run('c++', ['-std=c++20', '-E', '-x', 'c++', '-o', os.devNull, '-'], { input: source });
  return [...(result.stderr || '').matchAll(/missing-package:([\w.+-]+)/g)].map((match) => match[1]);
}

function missingPackages() {
  const missing = programs.filter(([program]) => !hasProgram(program)).map(([, pkg]) => pkg);
  if (hasProgram('pkg-config')) {
    for (const [modules, pkg] of pkgConfigModules) {
      if (!modules.some((module) => run('pkg-config', ['--exists', module]).status === 0)) missing.push(pkg);
    }
  }
  if (hasProgram('c++')) missing.push(...missingHeaderPackages());
  return missing;
}

function fail(message) {
  fs.rmSync(staging, { recursive: true, force: true });
  process.stderr.write(`\n${name}: ${message}\n\n`);
  process.exit(1);
}

function packageDir(dependency) {
  return path.dirname(require.resolve(`${dependency}/package.json`, { paths: [root] }));
}

// The deepest directory holding every given path.
function commonAncestor(paths) {
  const [first, ...others] = paths.map((p) => p.split(path.sep));
  let depth = 0;
  while (depth < first.length && others.every((other) => other[depth] === first[depth])) depth += 1;
  return first.slice(0, depth).join(path.sep) || path.sep;
}

// A compiler cache, when there is one, makes a reinstall cheap; paths are taken relative to the
// directory holding the package and its header packages, so that the same sources installed
// in another application hit the same entries.
function buildEnvironment(sourceDirs) {
  const env = { ...process.env };
  if (hasProgram('ccache') && !env.CMAKE_CXX_COMPILER_LAUNCHER) {
    env.CMAKE_C_COMPILER_LAUNCHER = 'ccache';
    env.CMAKE_CXX_COMPILER_LAUNCHER = 'ccache';
  }
  env.CCACHE_BASEDIR = commonAncestor(sourceDirs);
  env.CCACHE_NOHASHDIR = '1';
  return env;
}

function step(args, env) {
  const result = spawnSync('cmake', args, { cwd: root, env, stdio: 'inherit' });
  if (result.status !== 0) fail(`the build failed (cmake ${args[0]} ${args[1]}, output above)`);
}

function main() {
  if (fs.existsSync(path.join(root, '.git'))) {
    console.log(`${name}: a checkout builds with "make build"; nothing to do at install`);
    return;
  }
  fs.rmSync(installed, { recursive: true, force: true });
  const missing = missingPackages();
  if (missing.length) {
    fail(`cannot build: missing build dependencies. On Debian or Ubuntu install them with:\n` +
      `  sudo apt-get install ${missing.join(' ')}\nthen install ${name} again.`);
  }

  const headersDir = path.join(packageDir('node-api-headers'), 'include');
  const addonApiDir = packageDir('node-addon-api');
  const env = buildEnvironment([root, headersDir, addonApiDir]);
  fs.rmSync(staging, { recursive: true, force: true });
  // Warnings are the project's own business: a host's newer compiler must not fail its install.
  step(['--preset', 'release', '-B', staging, '-DBUILD_TESTING=OFF', '-DWARNINGS_AS_ERRORS=OFF',
    `-DNODE_API_HEADERS_DIR=${headersDir}`, `-DNODE_ADDON_API_DIR=${addonApiDir}`], env);
  step(['--build', staging, '--target', 'mac_system_audio', 'vigil', 'sysaudio-relay'], env);

  const next = `${installed}.tmp`;
  fs.rmSync(next, { recursive: true, force: true });
  fs.mkdirSync(next, { recursive: true });
  for (const file of deliverables) fs.copyFileSync(path.join(staging, file), path.join(next, path.basename(file)));
  fs.renameSync(next, installed);
  fs.rmSync(staging, { recursive: true, force: true });
}

main();
