// Private X servers (Xvfb) for tests that stop, restart or withhold the display vigil uses.
'use strict';

const { spawn } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { waitUntil } = require('../../../test/helpers/wait');

/** A private X server on display `number`, or on a free one when none is given. */
async function startXServer(dir, number) {
  const displayFile = path.join(dir, `display-${Date.now()}.txt`);
  const fd = fs.openSync(displayFile, 'w');
  const args = ['-displayfd', '3', '-screen', '0', '640x480x24', '-nolisten', 'tcp'];
  const server = spawn('Xvfb', number === undefined ? args : [`:${number}`, ...args],
    { stdio: ['ignore', 'ignore', 'ignore', fd] });
  fs.closeSync(fd);
  server.exited = new Promise((resolve) => server.on('exit', resolve));
  await waitUntil(() => {
    if (server.exitCode !== null) throw new Error('Xvfb did not start');
    return /\d/.test(fs.readFileSync(displayFile, 'utf8'));
  }, 'Xvfb to start', { intervalMs: 10 });
  server.display = `:${fs.readFileSync(displayFile, 'utf8').trim()}`;
  return server;
}

/** A display number that no X server uses now: one that a server took and gave back. */
async function freeDisplayNumber(dir) {
  const server = await startXServer(dir);
  server.kill('SIGTERM');
  await server.exited;
  return Number(server.display.slice(1));
}

module.exports = { startXServer, freeDisplayNumber };
