// The package's prebuilt binaries for this machine, and whether they really run here. Each one is
// started (the addon loaded into this Node.js) rather than judged from its metadata, so that a
// missing runtime library, another C library or an older one all lead to a build from source.
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { installedFiles } = require('../../lib/build');

const manifestName = 'prebuild.json';
// The Debian package of each runtime library the prebuilt binaries may need, for the message that
// says what to install to use them.
const runtimePackages = {
  'libpulse.so.0': 'libpulse0',
  'libX11.so.6': 'libx11-6',
  'libxcb.so.1': 'libxcb1',
  'libsystemd.so.0': 'libsystemd0',
};

function target(platform = process.platform, arch = process.arch) {
  return `${platform}-${arch}`;
}

// The directory of prebuilt binaries for this platform and processor, with its manifest; null when
// the package has none.
function findPrebuilt(root, platform, arch) {
  const dir = path.join(root, 'prebuilds', target(platform, arch));
  try {
    return { dir, manifest: JSON.parse(fs.readFileSync(path.join(dir, manifestName), 'utf8')) };
  } catch {
    return null;
  }
}

// The first line that says what went wrong (the dynamic loader's "libX.so.1: cannot open shared
// object file", an Error's message), without the program's path or the error's name.
function firstReason(result) {
  if (result.error) return result.error.message;
  const lines = `${result.stderr}\n${result.stdout}`.split('\n').map((line) => line.trim());
  const line = lines.find((text) => /error|cannot|not found|No such/i.test(text)) || lines.find(Boolean);
  if (!line) return `exit status ${result.status}`;
  return line.replace(/^.*error while loading shared libraries: /, '').replace(/^Error: /, '');
}

// Each binary's trial run: the addon loaded into Node.js, each program asked a question that
// needs neither a display nor a sound server.
function trials(dir) {
  const file = (key) => path.join(dir, installedFiles[key]);
  return [
    { name: installedFiles.addon, command: process.execPath, args: ['-e', 'require(process.argv[1])', file('addon')] },
    { name: installedFiles.vigil, command: file('vigil'), args: ['--self-test', '--accelerator', 'Ctrl+Alt+V'] },
    { name: installedFiles.relay, command: file('relay'), args: ['--check-permission'], stdout: 'granted\n' },
  ];
}

// Why the prebuilt binaries in dir do not run here, or null when they all do.
function whyNotRunnable(dir) {
  for (const { name, command, args, stdout } of trials(dir)) {
    const result = spawnSync(command, args, { encoding: 'utf8', timeout: 30000 });
    if (result.status !== 0 || (stdout !== undefined && result.stdout !== stdout)) {
      return `${name}: ${firstReason(result)}`;
    }
  }
  return null;
}

// What to install so that the prebuilt binaries run, when the reason they do not is a missing
// runtime library: every runtime package they need, since the loader names only the first library
// it misses. None for any other reason.
function runtimePackagesToInstall(reason, manifest) {
  const missing = /(\S+): cannot open shared object file/.exec(reason)?.[1];
  if (!runtimePackages[missing]) return [];
  const needs = Object.values(manifest.binaries || {}).flatMap((binary) => binary.needs || []);
  return [...new Set(needs.map((library) => runtimePackages[library]).filter(Boolean))];
}

module.exports = { findPrebuilt, whyNotRunnable, runtimePackagesToInstall, target, manifestName };
