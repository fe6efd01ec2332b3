// The loader's choice of build and what it says of its origin: the install named by
// build/installed.json first, then a checkout's release build, then its debug build; the variable
// wins for the addon.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { findBuild, addonPath, buildOrigin } = require('./build');

const installRecord = { kind: 'prebuilt', target: 'linux-x64', version: '0.1.0', directory: 'installed-a1B2c3' };
const builds = {
  installed: { dir: 'build/installed-a1B2c3', addon: 'mac_system_audio.node', vigil: 'vigil', relay: 'sysaudio-relay' },
  release: { dir: 'build/release', addon: 'native/mac/mac_system_audio.node', vigil: 'native/panic-helper/vigil', relay: 'native/sysaudio-relay/sysaudio-relay' },
  dev: { dir: 'build/dev', addon: 'native/mac/mac_system_audio.node', vigil: 'native/panic-helper/vigil', relay: 'native/sysaudio-relay/sysaudio-relay' },
};

// A package directory with the given builds' addons and, when asked, the install record.
function packageWith(names, { record = names.includes('installed') } = {}) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'loader-'));
  for (const name of names) {
    const file = path.join(root, builds[name].dir, builds[name].addon);
    fs.mkdirSync(path.dirname(file), { recursive: true });
    fs.writeFileSync(file, '');
  }
  if (record) fs.writeFileSync(path.join(root, 'build', 'installed.json'), JSON.stringify(installRecord));
  return root;
}

function withPackage(names, options, check) {
  const root = packageWith(names, options);
  try {
    check(root);
  } finally {
    fs.rmSync(root, { recursive: true, force: true });
  }
}

const cases = [
  { names: ['installed', 'release', 'dev'], chosen: 'installed', kind: 'prebuilt' },
  { names: ['release', 'dev'], chosen: 'release', kind: 'checkout' },
  { names: ['dev'], chosen: 'dev', kind: 'checkout' },
];

for (const { names, chosen, kind } of cases) {
  test(`loader: with ${names.join(', ')} it takes ${chosen}, origin ${kind}`, () => withPackage(names, {}, (root) => {
    const dir = path.join(root, builds[chosen].dir);
    const build = findBuild(root);
    assert.equal(build.addon, path.join(dir, builds[chosen].addon));
    assert.equal(build.vigil, path.join(dir, builds[chosen].vigil));
    assert.equal(build.relay, path.join(dir, builds[chosen].relay));
    assert.equal(addonPath({}, root), build.addon);
    assert.equal(addonPath({ MAC_SYSTEM_AUDIO_ADDON: 'other.node' }, root), path.resolve('other.node'));
    const origin = buildOrigin({}, root);
    assert.equal(origin.kind, kind);
    assert.equal(origin.addon, build.addon);
    assert.equal(origin.directory, dir);
    if (kind === 'prebuilt') assert.equal(origin.target, 'linux-x64');
  }));
}

test('loader: a record naming a directory without an addon falls through to the checkout\'s builds', () =>
  withPackage(['dev'], { record: true }, (root) => {
    assert.equal(buildOrigin({}, root).kind, 'checkout');
  }));

test('loader: the variable\'s addon is the origin "environment", the programs still from the build', () =>
  withPackage(['release'], {}, (root) => {
    const origin = buildOrigin({ MAC_SYSTEM_AUDIO_ADDON: 'other.node' }, root);
    assert.deepEqual(origin, { kind: 'environment', addon: path.resolve('other.node'), directory: path.join(root, 'build/release') });
  }));

test('loader: no build is an error that says how to build', () => withPackage([], {}, (root) => {
  assert.equal(findBuild(root), null);
  assert.throws(() => addonPath({}, root), /not built .*npm rebuild mac-system-audio.*make build/);
  assert.throws(() => buildOrigin({}, root), /not built/);
}));
