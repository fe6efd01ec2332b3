// Where the host finds the programs it starts, and its own launcher (the path that the
// watchdog starts again for a restore).
'use strict';

const fs = require('node:fs');
const path = require('node:path');

const ROOT = path.resolve(__dirname, '..', '..', '..');
const LAUNCHER = path.resolve(__dirname, '..', 'host-app');

// PROJECT_BUILD_DIR picks a build; otherwise the release build, then the debug one.
function buildDirs(env) {
  if (env.PROJECT_BUILD_DIR) return [env.PROJECT_BUILD_DIR];
  return ['release', 'dev'].map((preset) => path.join(ROOT, 'build', preset));
}

function findProgram(name, relativePaths, env) {
  for (const dir of buildDirs(env)) {
    for (const relative of relativePaths) {
      const candidate = path.join(dir, relative);
      if (fs.existsSync(candidate)) return candidate;
    }
  }
  throw new Error(`${name} not found in ${buildDirs(env).join(' or ')}: run "make build" first`);
}

function vigilPath(env = process.env) {
  return env.VIGIL_PATH || findProgram('vigil', ['native/panic-helper/vigil'], env);
}

function relayPath(env = process.env) {
  return env.SYSAUDIO_RELAY_PATH || findProgram('sysaudio-relay', ['native/sysaudio-relay/sysaudio-relay'], env);
}

// The addon loader looks in the release and debug builds unless told which file to load.
function chooseAddonBuild(env = process.env) {
  if (env.PROJECT_BUILD_DIR && !env.MAC_SYSTEM_AUDIO_ADDON) {
    env.MAC_SYSTEM_AUDIO_ADDON = path.join(env.PROJECT_BUILD_DIR, 'native', 'mac', 'mac_system_audio.node');
  }
}

module.exports = { LAUNCHER, vigilPath, relayPath, chooseAddonBuild };
