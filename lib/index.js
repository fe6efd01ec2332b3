// The package's one entry point: the addon's exports, the vigil client, the relay record reader,
// the PCM re-blocker, the capture joiner, the paths of the two programs of the same build, and
// where that build came from.
'use strict';

const { findBuild, addonPath, buildOrigin, notBuilt } = require('./build');
const { VigilClient, writeSessionFile } = require('./vigil-client');
const { RelayRecordReader } = require('./relay-reader');
const { PcmReblocker } = require('./pcm-reblocker');
const { CaptureJoiner } = require('./capture-joiner');

const addon = require(addonPath());
const build = findBuild();
const origin = Object.freeze(buildOrigin());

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

module.exports = {
  ...addon, VigilClient, writeSessionFile, RelayRecordReader, PcmReblocker, CaptureJoiner, binaries,
  buildOrigin: origin,
};
