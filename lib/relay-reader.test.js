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

test('rejects bytes that are not records', () => {
  const cases = [
    ['text on standard output', Buffer.from('STARTED\nand more text here, long enough to be taken as a record body')],
    ['a length shorter than the header', Buffer.from([4, 0, 0, 0, 1, 2, 3, 4])],
    ['a payload length that disagrees', (() => { const b = record({ data: Buffer.alloc(4) }); b.writeUInt32LE(3, 32); return b; })()],
  ];
  for (const [name, bytes] of cases) {
    assert.throws(() => new RelayRecordReader().push(bytes), Error, name);
  }
});
