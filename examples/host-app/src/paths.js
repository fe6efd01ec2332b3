// Where the host finds the programs it starts, and its own launcher (the path that the
// watchdog starts again for a restore).
'use strict';

const fs = require('node:fs');
const path = require('node:path');

const LAUNCHER = path.resolve(__dirname, '..', 'host-app');

// VIGIL_PATH and SYSAUDIO_RELAY_PATH name a program; PROJECT_BUILD_DIR picks a build tree (the
// tests' own); otherwise the package's programs, those of the build it loaded.
function findProgram(env, variable, relative, binary) {
  if (env[variable]) return env[variable];
  if (env.PROJECT_BUILD_DIR) {
    const candidate = path.join(env.PROJECT_BUILD_DIR, relative);
    if (!fs.existsSync(candidate)) throw new Error(`${candidate} is not built`);
    return candidate;
  }
  return require('mac-system-audio').binaries[binary];
}

function vigilPath(env = process.env) {
  return findProgram(env, 'VIGIL_PATH', 'native/panic-helper/vigil', 'vigil');
}

function relayPath(env = process.env) {
  return findProgram(env, 'SYSAUDIO_RELAY_PATH', 'native/sysaudio-relay/sysaudio-relay', 'relay');
}

// The package loads the addon of the build it finds unless told which file to load.
function chooseAddonBuild(env = process.env) {
  if (env.PROJECT_BUILD_DIR && !env.MAC_SYSTEM_AUDIO_ADDON) {
    env.MAC_SYSTEM_AUDIO_ADDON = path.join(env.PROJECT_BUILD_DIR, 'native', 'mac', 'mac_system_audio.node');
  }
}

module.exports = { LAUNCHER, vigilPath, relayPath, chooseAddonBuild };
