// The loader's choice of build: installed first, then release, then debug; the variable wins.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { findBuild, addonPath } = require('./build');

const addons = {
  installed: 'build/installed/mac_system_audio.node',
  release: 'build/release/native/mac/mac_system_audio.node',
  dev: 'build/dev/native/mac/mac_system_audio.node',
};

function packageWith(builds) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'loader-'));
  for (const build of builds) {
    fs.mkdirSync(path.dirname(path.join(root, addons[build])), { recursive: true });
    fs.writeFileSync(path.join(root, addons[build]), '');
  }
  return root;
}

const cases = [
  { builds: ['installed', 'release', 'dev'], chosen: 'installed' },
  { builds: ['release', 'dev'], chosen: 'release' },
  { builds: ['dev'], chosen: 'dev' },
];

for (const { builds, chosen } of cases) {
  test(`loader: with ${builds.join(', ')} it takes ${chosen}`, () => {
    const root = packageWith(builds);
    try {
      const build = findBuild(root);
      assert.equal(build.addon, path.join(root, addons[chosen]));
      const dir = chosen === 'installed' ? path.join(root, 'build/installed') : path.join(root, 'build', chosen, 'native');
      assert.equal(build.vigil, chosen === 'installed' ? path.join(dir, 'vigil') : path.join(dir, 'panic-helper/vigil'));
      assert.equal(build.relay, chosen === 'installed' ? path.join(dir, 'sysaudio-relay') : path.join(dir, 'sysaudio-relay/sysaudio-relay'));
      assert.equal(addonPath({}, root), build.addon);
      assert.equal(addonPath({ MAC_SYSTEM_AUDIO_ADDON: 'other.node' }, root), path.resolve('other.node'));
    } finally {
      fs.rmSync(root, { recursive: true, force: true });
    }
  });
}

test('loader: no build is an error that says how to build', () => {
  const root = packageWith([]);
  try {
    assert.equal(findBuild(root), null);
    assert.throws(() => addonPath({}, root), /not built .*npm rebuild mac-system-audio.*make build/);
  } finally {
    fs.rmSync(root, { recursive: true, force: true });
  }
});
