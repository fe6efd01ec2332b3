// What a build from source needs, checked all at once before it starts, so that one message names
// every missing Debian package. Libraries and headers are looked up as files where pkg-config or
// the compiler is itself missing; CMake must be new enough for the project's presets.
'use strict';

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');

const minimumCmake = [3, 25];

// Each program the build runs, with the Debian package that provides it.
const programs = [
  ['cmake', 'cmake'],
  ['ninja', 'ninja-build'],
  ['pkg-config', 'pkg-config'],
  ['cc', 'gcc'],
  ['c++', 'g++'],
];
// Each library as pkg-config knows it (any one of the names will do). The echo canceller's library
// is built from the package's own third_party/.
const pkgConfigModules = [
  [['libpulse'], 'libpulse-dev'],
  [['xcb'], 'libxcb1-dev'],
  [['xcb-xkb'], 'libxcb-xkb-dev'],
  [['libsystemd'], 'libsystemd-dev'],
];
// Header-only libraries.
const headers = [
  ['nlohmann/json.hpp', 'nlohmann-json3-dev'],
  ['asio.hpp', 'libasio-dev'],
  ['utf8cpp/utf8.h', 'libutfcpp-dev'],
];

// Every package the check may name, in the order it names them.
const buildPackages = [...programs, ...pkgConfigModules, ...headers].map(([, pkg]) => pkg);

function findProgram(program, env) {
  for (const dir of (env.PATH || '').split(path.delimiter).filter(Boolean)) {
    const candidate = path.join(dir, program);
    try {
      fs.accessSync(candidate, fs.constants.X_OK);
      if (fs.statSync(candidate).isFile()) return candidate;
    } catch {
      // not in this directory
    }
  }
  return null;
}

function run(command, args, env, input) {
  return spawnSync(command, args, { encoding: 'utf8', env, input, timeout: 60000 });
}

// Multiarch directories under a prefix, such as /usr/lib/x86_64-linux-gnu.
function multiarchDirs(dir) {
  try {
    return fs.readdirSync(dir).filter((entry) => /-linux-/.test(entry)).map((entry) => path.join(dir, entry));
  } catch {
    return [];
  }
}

function searchPath(variable, env) {
  return (env[variable] || '').split(path.delimiter).filter(Boolean);
}

// pkg-config's default search path on Debian and most other distributions.
function pkgConfigDirs(env) {
  const libDirs = ['/usr/local/lib', '/usr/lib'].flatMap((dir) => [...multiarchDirs(dir), dir]);
  return [
    ...searchPath('PKG_CONFIG_PATH', env),
    ...libDirs.map((dir) => path.join(dir, 'pkgconfig')),
    '/usr/local/share/pkgconfig',
    '/usr/share/pkgconfig',
  ];
}

function includeDirs(env) {
  return [
    ...searchPath('CPATH', env),
    ...searchPath('CPLUS_INCLUDE_PATH', env),
    '/usr/local/include',
    ...multiarchDirs('/usr/include'),
    '/usr/include',
  ];
}

function foundIn(dirs, file) {
  return dirs.some((dir) => fs.existsSync(path.join(dir, file)));
}

function missingModulePackages(env, hasPkgConfig) {
  const present = hasPkgConfig
    ? (module) => run('pkg-config', ['--exists', module], env).status === 0
    : (module) => foundIn(pkgConfigDirs(env), `${module}.pc`);
  return pkgConfigModules.filter(([modules]) => !modules.some(present)).map(([, pkg]) => pkg);
}

// With a compiler, one preprocessor run answers for every header: each missing one fails with its
// package's name. Without one, the usual include directories are searched.
function missingHeaderPackages(env, hasCompiler) {
  if (!hasCompiler) {
    const dirs = includeDirs(env);
    return headers.filter(([header]) => !foundIn(dirs, header)).map(([, pkg]) => pkg);
  }
  const source = headers.map(([header, pkg]) =>
    `#if !__has_include(<${header}>)\n#error missing-package:${pkg}\n#endif\n`).join('');
  const result = run('c++', ['-std=c++20', '-E', '-x', 'c++', '-o', os.devNull, '-'], env, source);
  return [...(result.stderr || '').matchAll(/missing-package:([\w.+-]+)/g)].map((match) => match[1]);
}

// A problem with the CMake that is there, or null.
function cmakeProblem(env) {
  const result = run('cmake', ['--version'], env);
  const match = /cmake version (\d+)\.(\d+)(\S*)/.exec(result.stdout || '');
  if (!match) return `\`cmake --version\` did not say its version (${(result.stderr || '').trim() || 'no output'})`;
  const [major, minor] = [Number(match[1]), Number(match[2])];
  if (major > minimumCmake[0] || (major === minimumCmake[0] && minor >= minimumCmake[1])) return null;
  return `CMake ${major}.${minor}${match[3]} is too old: building needs CMake ${minimumCmake.join('.')} or later ` +
    '(Debian 12, Ubuntu 23.04 and later have it; older releases get it from their backports, or `pip install cmake`)';
}

// Every missing Debian package and every other problem, each once.
function checkPrerequisites(env = process.env) {
  const has = (program) => findProgram(program, env) !== null;
  const missing = programs.filter(([program]) => !has(program)).map(([, pkg]) => pkg);
  missing.push(...missingModulePackages(env, has('pkg-config')));
  missing.push(...missingHeaderPackages(env, has('c++')));
  const problems = [];
  if (has('cmake')) {
    const problem = cmakeProblem(env);
    if (problem) problems.push(problem);
  }
  return { missing: [...new Set(missing)], problems };
}

module.exports = { checkPrerequisites, buildPackages };
