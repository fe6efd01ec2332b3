'use strict';
// Streaming parser of sysaudio-relay's standard output: a 4-byte little-endian length, a 32-byte
// header beginning "SAUD", then the samples. Records may be split across chunks or share one.
// Each byte is copied once: the header into a fixed buffer, the payload into its own buffer.

const PREFIX_LENGTH = 4;
const HEADER_LENGTH = 32;
const HEAD_LENGTH = PREFIX_LENGTH + HEADER_LENGTH;
const MAGIC = Buffer.from('SAUD', 'ascii');
const BYTES_PER_SAMPLE = new Map([[1, 2], [2, 4]]);
// Far above any capture buffer (10 s of 8-channel float32 at 48 kHz is 15 MB).
const DEFAULT_MAX_PAYLOAD_BYTES = 16 * 1024 * 1024;

// Checks every header field whose bytes are all present, so that stray bytes fail as soon as
// they can instead of waiting for a bogus length to arrive.
function checkHead(head, filled, maxPayloadBytes) {
  if (filled >= 4) {
    const length = head.readUInt32LE(0);
    if (length < HEADER_LENGTH) throw new Error(`Relay record length ${length} is shorter than its header`);
    if (length - HEADER_LENGTH > maxPayloadBytes) {
      throw new Error(`Relay record length ${length} is over the limit of ${HEADER_LENGTH + maxPayloadBytes}`);
    }
  }
  const magicBytes = Math.min(Math.max(filled - 4, 0), MAGIC.length);
  if (!head.subarray(4, 4 + magicBytes).equals(MAGIC.subarray(0, magicBytes))) {
    throw new Error('Relay record does not begin with "SAUD"');
  }
  if (filled >= 10 && (head[8] !== 0x01 || head[9] !== 0x00)) {
    throw new Error(`Relay record fixed bytes are ${hex(head.subarray(8, 10))}, not 01 00`);
  }
  if (filled >= 12 && head.readUInt16LE(10) !== HEADER_LENGTH) {
    throw new Error(`Relay record header length ${head.readUInt16LE(10)} is not 32`);
  }
  if (filled >= 17 && head[16] === 0) throw new Error('Relay record has 0 channels');
  if (filled >= 18 && !BYTES_PER_SAMPLE.has(head[17])) throw new Error(`Relay record format tag ${head[17]} is unknown`);
  if ((filled >= 20 && head.readUInt16LE(18) !== 0) || (filled >= 32 && head.readUInt32LE(28) !== 0)) {
    throw new Error('Relay record reserved bytes are not zero');
  }
  if (filled >= HEAD_LENGTH) {
    const payloadLength = head.readUInt32LE(32);
    if (payloadLength !== head.readUInt32LE(0) - HEADER_LENGTH) {
      throw new Error(`Relay record payload length ${payloadLength} disagrees with its prefix`);
    }
    const instantBytes = head[16] * BYTES_PER_SAMPLE.get(head[17]);
    if (payloadLength % instantBytes !== 0) {
      throw new Error(`Relay record payload of ${payloadLength} bytes is not whole samples of ${instantBytes} bytes`);
    }
  }
}

function hex(bytes) {
  return [...bytes].map((byte) => byte.toString(16).padStart(2, '0')).join(' ');
}

class RelayRecordReader {
  constructor({ maxPayloadBytes = DEFAULT_MAX_PAYLOAD_BYTES } = {}) {
    this.maxPayloadBytes = maxPayloadBytes;
    this.head = Buffer.alloc(HEAD_LENGTH);
    this.headFilled = 0;
    this.record = null;      // the record whose payload is arriving
    this.payloadFilled = 0;
    this.failure = null;     // a bad stream stays bad: it cannot be resynchronised
  }

  // Takes the next chunk of standard output; returns the records completed by it, in order.
  // Throws on bytes that are not a record; when good records came before them in the same
  // chunk, those are returned and the next call throws (an empty chunk will do).
  push(chunk) {
    if (!(chunk instanceof Uint8Array)) throw new TypeError('RelayRecordReader.push takes a Buffer or a Uint8Array');
    if (this.failure) throw this.failure;
    const bytes = Buffer.from(chunk.buffer, chunk.byteOffset, chunk.byteLength);
    const records = [];
    try {
      let offset = 0;
      while (offset < bytes.length) {
        if (!this.record) {
          const take = Math.min(HEAD_LENGTH - this.headFilled, bytes.length - offset);
          bytes.copy(this.head, this.headFilled, offset, offset + take);
          this.headFilled += take;
          offset += take;
          checkHead(this.head, this.headFilled, this.maxPayloadBytes);
          if (this.headFilled < HEAD_LENGTH) break;
          this.record = this.startRecord();
        }
        const take = Math.min(this.record.data.length - this.payloadFilled, bytes.length - offset);
        bytes.copy(this.record.data, this.payloadFilled, offset, offset + take);
        this.payloadFilled += take;
        offset += take;
        if (this.payloadFilled === this.record.data.length) {
          records.push(this.record);
          this.record = null;
        }
      }
    } catch (error) {
      this.failure = error;
      if (records.length === 0) throw error;
    }
    return records;
  }

  startRecord() {
    const head = this.head;
    this.headFilled = 0;
    this.payloadFilled = 0;
    return {
      sampleRate: head.readUInt32LE(12),
      channels: head[16],
      formatTag: head[17],
      timestampNs: head.readBigUInt64LE(20),
      data: Buffer.alloc(head.readUInt32LE(32)),
    };
  }

  // The Error that ended the stream, or null: lets a caller act on bad bytes that followed the
  // records it was just given without waiting for another chunk.
  get error() {
    return this.failure;
  }

  // Bytes of an unfinished record still waiting for the rest.
  get bufferedBytes() {
    return this.record ? HEAD_LENGTH + this.payloadFilled : this.headFilled;
  }
}

module.exports = { RelayRecordReader, DEFAULT_MAX_PAYLOAD_BYTES };
