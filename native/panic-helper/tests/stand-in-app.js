// A process standing in for the host application: it connects to vigil itself, so that vigil's
// peer credentials name it, and hands the connection to its parent over IPC. With a depth above 0
// it starts a helper of its own that connects instead, as a host may connect from a helper process.
'use strict';

const { fork } = require('node:child_process');
const net = require('node:net');

const [endpoint, depth = '0'] = process.argv.slice(2);

if (Number(depth) > 0) {
  const helper = fork(__filename, [endpoint, String(Number(depth) - 1)]);
  helper.on('message', (message, handle) => process.send(message, handle));
} else {
  const socket = net.createConnection(endpoint, () => process.send('connected', socket));
}
// Lives until killed, or until its parent is gone.
process.on('disconnect', () => process.exit(0));
setInterval(() => {}, 1 << 30);
