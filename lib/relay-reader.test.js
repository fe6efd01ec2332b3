'use strict';
// The record reader over hand-made streams: split records, several in one chunk, bad bytes.
const test = require('node:test');
const assert = require('node:assert');
const { RelayRecordReader } = require('./relay-reader');

function record({ sampleRate = 48000, channels = 1, formatTag = 2, timestampNs = 0n, data = Buffer.alloc(0) }) {
  const header = Buffer.alloc(32);
  header.write('SAUD', 0, 'ascii');
  header[4] = 1;
  header.writeUInt16LE(32, 6);
  header.writeUInt32LE(sampleRate, 8);
  header[12] = channels;
  header[13] = formatTag;
  header.writeBigUInt64LE(timestampNs, 16);
  header.writeUInt32LE(data.length, 28);
  const prefix = Buffer.alloc(4);
  prefix.writeUInt32LE(32 + data.length);
  return Buffer.concat([prefix, header, data]);
}

test('parses records split at every byte and several in one chunk', () => {
  const first = { sampleRate: 48000, channels: 1, formatTag: 2, timestampNs: 1500000000n, data: Buffer.from([1, 2, 3, 4]) };
  const second = { sampleRate: 16000, channels: 2, formatTag: 1, timestampNs: 0n, data: Buffer.from([9, 8, 7, 6]) };
  const third = { sampleRate: 44100, channels: 6, formatTag: 1, timestampNs: 7n, data: Buffer.alloc(0) };
  const stream = Buffer.concat([record(first), record(second), record(third)]);

  for (const chunkSize of [1, 3, 36, 40, stream.length]) {
    const reader = new RelayRecordReader();
    const records = [];
    for (let offset = 0; offset < stream.length; offset += chunkSize) {
      records.push(...reader.push(stream.subarray(offset, offset + chunkSize)));
    }
    assert.deepStrictEqual(records, [first, second, third], `chunks of ${chunkSize}`);
    assert.strictEqual(reader.bufferedBytes, 0);
  }
});

test('keeps an unfinished record until the rest arrives', () => {
  const reader = new RelayRecordReader();
  const bytes = record({ data: Buffer.alloc(100, 5) });
  assert.deepStrictEqual(reader.push(bytes.subarray(0, 50)), []);
  assert.strictEqual(reader.bufferedBytes, 50);
  assert.strictEqual(reader.push(bytes.subarray(50)).length, 1);
});

// A stereo float32 record whose header bytes the case then spoils.
function spoiled(spoil) {
  const bytes = record({ channels: 2, formatTag: 2, data: Buffer.alloc(16) });
  spoil(bytes);
  return bytes;
}

test('rejects bytes that are not records', () => {
  const cases = [
    ['text on standard output', Buffer.from('STARTED\nand more text here, long enough to be taken as a record body')],
    ['a length shorter than the header', Buffer.from([4, 0, 0, 0, 1, 2, 3, 4])],
    ['a payload length that disagrees', spoiled((b) => b.writeUInt32LE(12, 32))],
    ['fixed bytes other than 01 00', spoiled((b) => { b[8] = 2; })],
    ['a second fixed byte other than 00', spoiled((b) => { b[9] = 1; })],
    ['a header length other than 32', spoiled((b) => b.writeUInt16LE(33, 10))],
    ['0 channels', spoiled((b) => { b[16] = 0; })],
    ['an unknown format tag', spoiled((b) => { b[17] = 3; })],
    ['reserved bytes that are not zero', spoiled((b) => { b[30] = 1; })],
    ['a payload that is not whole samples', record({ channels: 2, formatTag: 2, data: Buffer.alloc(12) })],
    ['an int16 payload of an odd byte count', record({ channels: 1, formatTag: 1, data: Buffer.alloc(3) })],
  ];
  for (const [name, bytes] of cases) {
    assert.throws(() => new RelayRecordReader().push(bytes), Error, name);
  }
  assert.throws(() => new RelayRecordReader().push('SAUD'), TypeError, 'a string from a stream with an encoding');
});

test('returns the good records of a chunk, then throws on the bad bytes after them', () => {
  const good = record({ data: Buffer.alloc(8, 1) });
  const reader = new RelayRecordReader();
  const records = reader.push(Buffer.concat([good, good, good, Buffer.from('garbage after three records')]));
  assert.strictEqual(records.length, 3);
  assert.match(reader.error.message, /Relay record/);
  assert.throws(() => reader.push(Buffer.alloc(0)), /Relay record/);
  assert.throws(() => reader.push(good), /Relay record/, 'a broken stream stays broken');
});

test('a huge length fails at once instead of buffering', () => {
  const bytes = Buffer.concat([Buffer.from([0xff, 0xff, 0xff, 0xff]), Buffer.from('SAUD')]);
  const reader = new RelayRecordReader();
  assert.throws(() => reader.push(bytes), /over the limit/);
  const small = new RelayRecordReader({ maxPayloadBytes: 1024 });
  assert.strictEqual(small.push(record({ data: Buffer.alloc(1024) })).length, 1);
  assert.throws(() => small.push(record({ data: Buffer.alloc(1028) })), /over the limit/);
});

// Copying the whole buffer on every chunk would take minutes here; each byte is copied once.
test('a large record in small chunks is read in one pass', () => {
  const data = Buffer.alloc(8 * 1024 * 1024);
  data.writeFloatLE(0.5, data.length - 4);
  const bytes = record({ data });
  const reader = new RelayRecordReader();
  const records = [];
  for (let offset = 0; offset < bytes.length; offset += 1024) {
    records.push(...reader.push(new Uint8Array(bytes.buffer, bytes.byteOffset + offset, Math.min(1024, bytes.length - offset))));
  }
  assert.strictEqual(records.length, 1);
  assert.ok(records[0].data.equals(data));
});
