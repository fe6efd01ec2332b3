// Loads the mac addon. MAC_SYSTEM_AUDIO_ADDON names a .node file explicitly (tests use it to load
// the fake build); otherwise the release build is preferred, then the debug build.
'use strict';

const fs = require('node:fs');
const path = require('node:path');

const root = path.resolve(__dirname, '..');
const candidates = [
  path.join(root, 'build', 'release', 'native', 'mac', 'mac_system_audio.node'),
  path.join(root, 'build', 'dev', 'native', 'mac', 'mac_system_audio.node'),
];

function addonPath() {
  const explicit = process.env.MAC_SYSTEM_AUDIO_ADDON;
  if (explicit) {
    return path.resolve(explicit);
  }
  const found = candidates.find((candidate) => fs.existsSync(candidate));
  if (!found) {
    throw new Error(`mac_system_audio.node is not built; looked in: ${candidates.join(', ')}`);
  }
  return found;
}

module.exports = require(addonPath());
