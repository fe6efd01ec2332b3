// Shared by the addon's JavaScript tests: the fake build through lib/, callback recorders and waiting.
'use strict';

const assert = require('node:assert/strict');
const path = require('node:path');
const { sleep, waitUntil } = require('../../../test/helpers/wait');

const addon = require(path.resolve(__dirname, '../../../lib'));
const fake = addon.fakePlatform;
assert.ok(fake, 'these tests need the fake build (MAC_SYSTEM_AUDIO_ADDON=.../mac_system_audio_fake.node)');

const tick = () => new Promise((resolve) => setImmediate(resolve));

// Records every callback call with its arguments.
function recorder() {
  const calls = { data: [], format: [], error: [], event: [] };
  const record = (kind) => (...args) => calls[kind].push(args);
  return { calls, data: record('data'), format: record('format'), error: record('error'), event: record('event') };
}

// Gives queued callbacks time to arrive, so that a count can be checked as final.
async function settle() {
  await sleep(30);
  await tick();
}

module.exports = { addon, fake, tick, sleep, waitUntil, recorder, settle };
