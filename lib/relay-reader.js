'use strict';
// Streaming parser of sysaudio-relay's standard output: a 4-byte little-endian length, a 32-byte
// header beginning "SAUD", then the samples. Records may be split across chunks or share one.

const HEADER_LENGTH = 32;
const MAGIC = Buffer.from('SAUD', 'ascii');

class RelayRecordReader {
  constructor() {
    this.pending = Buffer.alloc(0);
  }

  // Takes the next chunk of standard output; returns the records completed by it, in order.
  // Throws on bytes that are not a record (the stream cannot be resynchronised).
  push(chunk) {
    this.pending = this.pending.length ? Buffer.concat([this.pending, chunk]) : Buffer.from(chunk);
    const records = [];
    let offset = 0;
    while (this.pending.length - offset >= 4) {
      const length = this.pending.readUInt32LE(offset);
      if (length < HEADER_LENGTH) throw new Error(`Relay record length ${length} is shorter than its header`);
      // Checked early so that stray bytes fail at once instead of waiting for a bogus length.
      const magicEnd = Math.min(offset + 8, this.pending.length);
      if (!this.pending.subarray(offset + 4, magicEnd).equals(MAGIC.subarray(0, magicEnd - offset - 4))) {
        throw new Error('Relay record does not begin with "SAUD"');
      }
      if (this.pending.length - offset - 4 < length) break;
      records.push(parseRecord(this.pending.subarray(offset + 4, offset + 4 + length)));
      offset += 4 + length;
    }
    this.pending = this.pending.subarray(offset);
    return records;
  }

  // Bytes of an unfinished record still waiting for the rest.
  get bufferedBytes() {
    return this.pending.length;
  }
}

function parseRecord(body) {
  const headerLength = body.readUInt16LE(6);
  if (headerLength !== HEADER_LENGTH) throw new Error(`Relay record header length ${headerLength} is not 32`);
  const payloadLength = body.readUInt32LE(28);
  if (payloadLength !== body.length - HEADER_LENGTH) {
    throw new Error(`Relay record payload length ${payloadLength} disagrees with its prefix`);
  }
  return {
    sampleRate: body.readUInt32LE(8),
    channels: body.readUInt8(12),
    formatTag: body.readUInt8(13),
    timestampNs: body.readBigUInt64LE(16),
    data: Buffer.from(body.subarray(HEADER_LENGTH)),
  };
}

module.exports = { RelayRecordReader };
