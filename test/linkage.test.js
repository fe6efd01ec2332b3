// How the deliverables are linked: the echo canceller's library and abseil are built into the
// addon, so no deliverable needs them installed, and the addon exports nothing but its Node-API
// entry points, so none of their symbols meets a host's own copy.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');

const binaries = {
  addon: process.env.ADDON,
  vigil: process.env.VIGIL,
  relay: process.env.RELAY,
};

for (const [name, file] of Object.entries(binaries)) {
  test(`${name} needs no webrtc-audio-processing or abseil library`, () => {
    const libraries = execFileSync('ldd', [file], { encoding: 'utf8' });
    assert.doesNotMatch(libraries, /webrtc|absl/i);
    assert.match(libraries, /libc\.so/, 'ldd listed the libraries');
  });
}

test('the addon exports only the Node-API module entry points', () => {
  const symbols = execFileSync('nm', ['-D', '--defined-only', binaries.addon], { encoding: 'utf8' })
    .trim().split('\n').map((line) => line.split(' ').pop()).sort();
  assert.deepEqual(symbols, ['napi_register_module_v1', 'node_api_module_get_api_version_v1']);
});
