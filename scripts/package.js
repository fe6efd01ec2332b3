#!/usr/bin/env node
// `make package`: the npm tarball with prebuilt binaries for this machine's platform. Builds the
// three deliverables exactly as the install step would (release preset, build/package), strips
// their debug information, checks that they need nothing a user's machine may lack (glibc up to
// Debian 12's, libpulse, libX11 and its libxcb, libsystemd), and packs them under prebuilds/<platform>-<arch>/
// with a manifest, beside the package's own README (README.package.md; the repository's README is
// the developer's guide). Prints the tarball's path.
//   package.js [--destination DIR]    the tarball goes to DIR (default build/dist)
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { installedFiles, treeFiles } = require('../lib/build');
const { buildFromSource, buildDescription } = require('./install/source-build');
const { manifestName, target } = require('./install/prebuilt');

const root = path.resolve(__dirname, '..');
const { version } = require(path.join(root, 'package.json'));
const buildDir = path.join(root, 'build', 'package');
// Debian 12's glibc: the oldest C library the binaries are built for.
const oldestGlibc = '2.36';
// Libraries every supported system has: glibc's own, and the runtime packages the README names.
const runtimeLibraries = /^(libc|libm|libpthread|libdl|librt)\.so\.\d+$|^ld-linux[\w-]*\.so\.\d+$|^(libpulse\.so\.0|libX11\.so\.6|libxcb\.so\.1|libsystemd\.so\.0)$/;

function tool(command, args, options = {}) {
  return execFileSync(command, args, { cwd: root, encoding: 'utf8', ...options });
}

function compareVersions(a, b) {
  const [x, y] = [a, b].map((text) => text.split('.').map(Number));
  for (let i = 0; i < Math.max(x.length, y.length); i += 1) {
    if ((x[i] || 0) !== (y[i] || 0)) return (x[i] || 0) - (y[i] || 0);
  }
  return 0;
}

// The shared libraries a binary names, and the newest glibc symbol version it needs.
function inspect(file) {
  const needs = [...tool('objdump', ['-p', file]).matchAll(/^\s*NEEDED\s+(\S+)$/gm)].map((match) => match[1]);
  const versions = [...tool('objdump', ['-T', file]).matchAll(/\bGLIBC_([\d.]+)\b/g)].map((match) => match[1]);
  const glibc = versions.sort(compareVersions).pop() || null;
  const foreign = needs.filter((library) => !runtimeLibraries.test(library));
  if (foreign.length) {
    throw new Error(`${path.basename(file)} needs ${foreign.join(', ')}, which a user's machine may not have`);
  }
  if (glibc && compareVersions(glibc, oldestGlibc) > 0) {
    throw new Error(`${path.basename(file)} needs glibc ${glibc}, newer than Debian 12's ${oldestGlibc}: ` +
      'make the package on Debian 12');
  }
  return { needs, glibc };
}

function sourceCommit() {
  try {
    const commit = tool('git', ['rev-parse', '--short=12', 'HEAD']).trim();
    return tool('git', ['status', '--porcelain']).trim() ? `${commit}+changes` : commit;
  } catch {
    return 'unknown';
  }
}

// The three binaries, stripped, in dir, and their manifest.
function prebuilds(dir) {
  fs.mkdirSync(dir, { recursive: true });
  const binaries = {};
  for (const [key, file] of Object.entries(installedFiles)) {
    const copy = path.join(dir, file);
    tool('strip', ['--strip-debug', '-o', copy, path.join(buildDir, treeFiles[key])]);
    fs.chmodSync(copy, 0o755);
    binaries[key] = { file, ...inspect(copy) };
  }
  const glibc = Object.values(binaries).map((binary) => binary.glibc).filter(Boolean).sort(compareVersions).pop();
  const manifest = { target: target(), napiVersion: 8, version, commit: sourceCommit(), ...buildDescription(buildDir), glibc, binaries };
  fs.writeFileSync(path.join(dir, manifestName), `${JSON.stringify(manifest, null, 2)}\n`);
}

function pack(dir, destination) {
  const [{ filename }] = JSON.parse(tool('npm', ['pack', '--json', '--ignore-scripts', '--pack-destination', destination],
    { cwd: dir, stdio: ['ignore', 'pipe', 'inherit'] }));
  return path.join(destination, filename);
}

// The checkout's files as npm packs them, with the package's README and the prebuilt binaries.
function packWithPrebuilds(destination) {
  const stage = fs.mkdtempSync(path.join(root, 'build', 'package-stage-'));
  try {
    const plain = pack(root, stage);
    tool('tar', ['-xzf', plain, '-C', stage]);
    const packageDir = path.join(stage, 'package');
    fs.copyFileSync(path.join(root, 'README.package.md'), path.join(packageDir, 'README.md'));
    fs.rmSync(path.join(packageDir, 'README.package.md'), { force: true });
    prebuilds(path.join(packageDir, 'prebuilds', target()));
    fs.mkdirSync(destination, { recursive: true });
    return pack(packageDir, destination);
  } finally {
    fs.rmSync(stage, { recursive: true, force: true });
  }
}

async function main() {
  const option = process.argv.indexOf('--destination');
  const destination = path.resolve(option > 0 ? process.argv[option + 1] : path.join(root, 'build', 'dist'));
  const log = path.join(root, 'build', 'package.log');
  fs.mkdirSync(path.dirname(log), { recursive: true });
  fs.writeFileSync(log, '');
  const failed = await buildFromSource({ root, buildDir, log, onOutput: (chunk) => process.stdout.write(chunk) });
  if (failed) throw new Error(`${failed} failed (output above, and in ${log})`);
  const tarball = packWithPrebuilds(destination);
  console.log(`package: ${tarball} (${Math.round(fs.statSync(tarball).size / 1024)} KiB)`);
}

main().catch((error) => {
  console.error(`package: ${error.message}`);
  process.exit(1);
});
