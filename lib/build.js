// Finds the build that the package loads: the one made at install (build/installed), else a
// checkout's release build, else its debug build. MAC_SYSTEM_AUDIO_ADDON names another addon file.
'use strict';

const fs = require('node:fs');
const path = require('node:path');

const packageRoot = path.resolve(__dirname, '..');

// Where each build keeps the addon and the two programs, in the order they are preferred.
function candidates(root) {
  return [
    { dir: path.join(root, 'build', 'installed'), addon: 'mac_system_audio.node', vigil: 'vigil', relay: 'sysaudio-relay' },
    ...['release', 'dev'].map((preset) => ({
      dir: path.join(root, 'build', preset),
      addon: 'native/mac/mac_system_audio.node',
      vigil: 'native/panic-helper/vigil',
      relay: 'native/sysaudio-relay/sysaudio-relay',
    })),
  ];
}

function notBuilt(root = packageRoot) {
  const looked = candidates(root).map((build) => path.join(build.dir, build.addon)).join(', ');
  return new Error(`mac-system-audio is not built (looked for ${looked}). Installing the package builds it ` +
    '(`npm rebuild mac-system-audio` builds it again); in a checkout, run `make build`.');
}

// The first build whose addon exists, as absolute paths; null when there is none.
function findBuild(root = packageRoot) {
  const build = candidates(root).find((candidate) => fs.existsSync(path.join(candidate.dir, candidate.addon)));
  if (!build) return null;
  return {
    addon: path.join(build.dir, build.addon),
    vigil: path.join(build.dir, build.vigil),
    relay: path.join(build.dir, build.relay),
  };
}

function addonPath(env = process.env, root = packageRoot) {
  if (env.MAC_SYSTEM_AUDIO_ADDON) return path.resolve(env.MAC_SYSTEM_AUDIO_ADDON);
  const build = findBuild(root);
  if (!build) throw notBuilt(root);
  return build.addon;
}

module.exports = { findBuild, addonPath, notBuilt };
