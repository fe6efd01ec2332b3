// Writes 16-bit PCM WAV files as audio arrives; the header's sizes are filled in on
// close, so a file is complete even when the process exits right after closing it.
'use strict';

const fs = require('node:fs');

const HEADER_BYTES = 44;
// RIFF sizes are 32-bit; stop appending before the file would outgrow them.
const MAX_DATA_BYTES = 0xffffffff - HEADER_BYTES;

function wavHeader(sampleRate, channels, dataBytes) {
  const header = Buffer.alloc(HEADER_BYTES);
  header.write('RIFF', 0, 'ascii');
  header.writeUInt32LE(36 + dataBytes, 4);
  header.write('WAVE', 8, 'ascii');
  header.write('fmt ', 12, 'ascii');
  header.writeUInt32LE(16, 16);
  header.writeUInt16LE(1, 20); // PCM
  header.writeUInt16LE(channels, 22);
  header.writeUInt32LE(sampleRate, 24);
  header.writeUInt32LE(sampleRate * channels * 2, 28);
  header.writeUInt16LE(channels * 2, 32);
  header.writeUInt16LE(16, 34);
  header.write('data', 36, 'ascii');
  header.writeUInt32LE(dataBytes, 40);
  return header;
}

class WavWriter {
  constructor(path, sampleRate, channels) {
    this.path = path;
    this.sampleRate = sampleRate;
    this.channels = channels;
    this.dataBytes = 0;
    this.fd = fs.openSync(path, 'w');
    fs.writeSync(this.fd, wavHeader(sampleRate, channels, 0));
  }

  write(pcm) {
    if (this.fd === null) return;
    const room = MAX_DATA_BYTES - this.dataBytes;
    const bytes = Math.min(pcm.length, room) & ~1;
    if (bytes <= 0) return;
    fs.writeSync(this.fd, pcm, 0, bytes);
    this.dataBytes += bytes;
  }

  get seconds() {
    return this.dataBytes / (this.sampleRate * this.channels * 2);
  }

  close() {
    if (this.fd === null) return;
    fs.writeSync(this.fd, wavHeader(this.sampleRate, this.channels, this.dataBytes), 0, HEADER_BYTES, 0);
    fs.closeSync(this.fd);
    this.fd = null;
  }
}

module.exports = { WavWriter, wavHeader };
