// The state snapshot saved on a panic shutdown and read back by a restore launch.
// Saved durably (temporary file, fsync, rename, fsync of the directory) so that
// "snapshotPersisted" is only claimed for a snapshot that survives a crash.
'use strict';

const fs = require('node:fs');
const path = require('node:path');

const SNAPSHOT_FILE = 'host-app-snapshot.json';
const SNAPSHOT_VERSION = 1;

function snapshotPath(userDataPath) {
  return path.join(userDataPath, SNAPSHOT_FILE);
}

function fsyncPath(target, flags) {
  const fd = fs.openSync(target, flags);
  try { fs.fsyncSync(fd); } finally { fs.closeSync(fd); }
}

// Returns the path written; throws when the snapshot could not be made durable.
function saveSnapshot(userDataPath, state) {
  fs.mkdirSync(userDataPath, { recursive: true, mode: 0o700 });
  const target = snapshotPath(userDataPath);
  const temporary = `${target}.${process.pid}.tmp`;
  const text = JSON.stringify({ version: SNAPSHOT_VERSION, savedAt: Date.now(), ...state }, null, 2);
  fs.writeFileSync(temporary, text, { mode: 0o600 });
  fsyncPath(temporary, 'r+');
  fs.renameSync(temporary, target);
  fsyncPath(userDataPath, 'r');
  return target;
}

// The saved snapshot, or null when there is none or it cannot be used.
function loadSnapshot(userDataPath) {
  let text;
  try {
    text = fs.readFileSync(snapshotPath(userDataPath), 'utf8');
  } catch {
    return null;
  }
  try {
    const snapshot = JSON.parse(text);
    if (snapshot === null || typeof snapshot !== 'object' || snapshot.version !== SNAPSHOT_VERSION) return null;
    return snapshot;
  } catch {
    return null;
  }
}

module.exports = { saveSnapshot, loadSnapshot, snapshotPath };
