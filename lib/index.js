// The package's one entry point: the addon's exports, the vigil client, the relay record reader,
// the PCM re-blocker, the capture joiner, and the paths of the two programs of the same build.
'use strict';

const { findBuild, addonPath, notBuilt } = require('./build');
const { VigilClient, writeSessionFile } = require('./vigil-client');
const { RelayRecordReader } = require('./relay-reader');
const { PcmReblocker } = require('./pcm-reblocker');
const { CaptureJoiner } = require('./capture-joiner');

const addon = require(addonPath());
const build = findBuild();

// Read when asked, so that a host loading another addon file needs no programs.
const binaries = Object.freeze({
  get vigil() {
    if (!build) throw notBuilt();
    return build.vigil;
  },
  get relay() {
    if (!build) throw notBuilt();
    return build.relay;
  },
});

module.exports = { ...addon, VigilClient, writeSessionFile, RelayRecordReader, PcmReblocker, CaptureJoiner, binaries };
