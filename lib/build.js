// Finds the build that the package loads and says where it came from: the one chosen at install
// (named by build/installed.json: the prebuilt binaries or a build from source), else a checkout's
// release build, else its debug build. MAC_SYSTEM_AUDIO_ADDON names another addon file.
'use strict';

const fs = require('node:fs');
const path = require('node:path');

const packageRoot = path.resolve(__dirname, '..');

// The three deliverables' file names in an installed build and in a build tree.
const installedFiles = { addon: 'mac_system_audio.node', vigil: 'vigil', relay: 'sysaudio-relay' };
const treeFiles = {
  addon: 'native/mac/mac_system_audio.node',
  vigil: 'native/panic-helper/vigil',
  relay: 'native/sysaudio-relay/sysaudio-relay',
};

// The install step writes this record last, in one rename: it names the directory that holds the
// installed build and says where that build came from.
function installedRecordPath(root = packageRoot) {
  return path.join(root, 'build', 'installed.json');
}

function readInstalledRecord(root) {
  try {
    return JSON.parse(fs.readFileSync(installedRecordPath(root), 'utf8'));
  } catch {
    return null;
  }
}

function inDirectory(dir, files) {
  return Object.fromEntries(Object.entries(files).map(([key, file]) => [key, path.join(dir, file)]));
}

// Each build that may be there, in the order they are preferred.
function candidates(root) {
  const record = readInstalledRecord(root);
  const installed = [];
  if (record && typeof record.directory === 'string') {
    const dir = path.join(root, 'build', record.directory);
    installed.push({ ...inDirectory(dir, installedFiles), origin: { ...record, directory: dir } });
  }
  const trees = ['release', 'dev'].map((preset) => {
    const dir = path.join(root, 'build', preset);
    return { ...inDirectory(dir, treeFiles), origin: { kind: 'checkout', directory: dir } };
  });
  return [...installed, ...trees];
}

function notBuilt(root = packageRoot) {
  const looked = [installedRecordPath(root), ...candidates(root).map((build) => build.addon)].join(', ');
  return new Error(`mac-system-audio is not built (looked for ${looked}). Installing the package builds it ` +
    '(`npm rebuild mac-system-audio` builds it again); in a checkout, run `make build`.');
}

// The first build whose addon exists, as absolute paths with its origin; null when there is none.
function findBuild(root = packageRoot) {
  const build = candidates(root).find((candidate) => fs.existsSync(candidate.addon));
  if (!build) return null;
  return build;
}

function addonPath(env = process.env, root = packageRoot) {
  if (env.MAC_SYSTEM_AUDIO_ADDON) return path.resolve(env.MAC_SYSTEM_AUDIO_ADDON);
  const build = findBuild(root);
  if (!build) throw notBuilt(root);
  return build.addon;
}

// Where the loaded addon and the programs come from, for a host to read at run time.
function buildOrigin(env = process.env, root = packageRoot) {
  const build = findBuild(root);
  if (env.MAC_SYSTEM_AUDIO_ADDON) {
    return { kind: 'environment', addon: addonPath(env, root), directory: build ? build.origin.directory : null };
  }
  if (!build) throw notBuilt(root);
  return { ...build.origin, addon: build.addon };
}

module.exports = { findBuild, addonPath, buildOrigin, notBuilt, installedRecordPath, installedFiles, treeFiles };
