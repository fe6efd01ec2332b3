// AudioProcessingModule through the shipped module: option coercion, frame checks and their
// texts, stream delay handling, and engine errors arriving as JavaScript errors.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const v8 = require('node:v8');
const vm = require('node:vm');

const modulePath = path.resolve(process.env.PROJECT_BUILD_DIR || 'build/dev', 'native/mac/mac_system_audio.node');
const { AudioProcessingModule } = require(modulePath);

const refusedDelay = 'AudioProcessing::set_stream_delay_ms failed with error code -13';

function frameBytes(apm) {
  // The frame length is only visible through the length check, so find it from the error.
  try {
    apm.processCaptureStream(Buffer.alloc(1));
  } catch (error) {
    return Number(/expected (\d+) bytes/.exec(error.message)[1]);
  }
  return 1;
}

function throwsError(call, message) {
  assert.throws(call, (error) => {
    assert.equal(error.constructor, Error);
    assert.equal(error.message, message);
    return true;
  });
}

test('the class has its five methods, not enumerable, writable or configurable', () => {
  const proto = AudioProcessingModule.prototype;
  assert.equal(AudioProcessingModule.name, 'AudioProcessingModule');
  const methods = Object.getOwnPropertyNames(proto).filter((name) => name !== 'constructor');
  assert.deepEqual(methods, ['processReverseStream', 'processCaptureStream', 'setStreamDelayMs', 'reset', 'dispose']);
  for (const name of methods) {
    const descriptor = Object.getOwnPropertyDescriptor(proto, name);
    assert.deepEqual([descriptor.enumerable, descriptor.writable, descriptor.configurable], [false, false, false], name);
  }
  assert.throws(() => AudioProcessingModule(), { name: 'TypeError', message: "Class constructors cannot be invoked without 'new'" });
});

test('constructor options give the frame length', () => {
  const inherited = Object.create({ sampleRate: 16000 });
  const functionWithOptions = Object.assign(() => {}, { sampleRate: 8000 });
  const cases = [
    ['no argument', [], 960],
    ['empty object', [{}], 960],
    ['undefined', [undefined], 960],
    ['null', [null], 960],
    ['number', [16000], 960],
    ['string', ['16000'], 960],
    ['boolean', [true], 960],
    ['16000 Hz stereo', [{ sampleRate: 16000, channels: 2 }], 640],
    ['rate as a string of digits', [{ sampleRate: '16000' }], 320],
    ['fraction truncated', [{ sampleRate: 8000.9 }], 160],
    ['100n + 50 Hz', [{ sampleRate: 16050 }], 320],
    ['inherited property', [inherited], 320],
    ['function with properties', [functionWithOptions], 160],
    ['streamDelayMs as a string', [{ streamDelayMs: '12' }], 960],
    ['streamDelayMs undefined reads 0', [{ streamDelayMs: undefined }], 960],
  ];
  for (const [name, args, bytes] of cases) {
    assert.equal(frameBytes(new AudioProcessingModule(...args)), bytes, name);
  }
});

test('option values the engine refuses arrive as an Error with its text', () => {
  const cases = [
    [{ sampleRate: 0 }, 'APM sampleRateHz must be positive'],
    [{ sampleRate: -1, channels: 0 }, 'APM sampleRateHz must be positive'],
    [{ sampleRate: 'fast' }, 'APM sampleRateHz must be positive'],
    [{ sampleRate: undefined }, 'APM sampleRateHz must be positive'],
    [{ channels: 0 }, 'APM numChannels must be positive'],
    [{ channels: -2 }, 'APM numChannels must be positive'],
    [{ channels: 2 ** 31 - 1 }, 'AudioProcessing::Initialize failed with error code -9'],
    [{ streamDelayMs: '600' }, refusedDelay],
  ];
  for (const [options, message] of cases) {
    throwsError(() => new AudioProcessingModule(options), message);
  }
  // A value that cannot be read, or whose coercion throws, passes its own error through.
  assert.throws(() => new AudioProcessingModule({ sampleRate: Symbol('rate') }), TypeError);
  assert.throws(() => new AudioProcessingModule({ get channels() { throw new SyntaxError('from getter'); } }),
    { name: 'SyntaxError', message: 'from getter' });
  // Values beyond 32 bits keep their low 32 bits: 2^32 + 16000 reads 16000.
  assert.equal(frameBytes(new AudioProcessingModule({ sampleRate: 2 ** 32 + 16000 })), 320);
});

test('a frame argument that is not a Buffer throws a TypeError and changes nothing', () => {
  const apm = new AudioProcessingModule();
  // Views of exactly one frame's bytes (960) that are not a Buffer are refused as well.
  const bytes = () => new ArrayBuffer(960);
  const notBuffers = [
    [], [undefined], [[1, 2, 3]], ['abc'], [960], [{ length: 960 }], [bytes()],
    [new Uint8Array(960)], [new Uint8ClampedArray(960)], [new Int8Array(960)], [new Int16Array(480)],
    [new Uint16Array(480)], [new Int32Array(240)], [new Float32Array(240)], [new Float64Array(120)],
    [new BigInt64Array(120)], [new DataView(bytes())], [Object.setPrototypeOf(new Int16Array(480), Buffer.prototype)],
  ];
  for (const method of ['processReverseStream', 'processCaptureStream']) {
    for (const args of notBuffers) {
      assert.throws(() => apm[method](...args), { name: 'TypeError', message: `${method} expects a Buffer` },
        `${method}(${args.map((arg) => arg?.constructor?.name ?? typeof arg)})`);
    }
    assert.doesNotThrow(() => apm[method](Buffer.alloc(960)));
    assert.doesNotThrow(() => apm[method](Buffer.from(bytes())));
  }
});

test('a Buffer of the wrong length throws a RangeError naming both byte counts', () => {
  const apm = new AudioProcessingModule();
  for (const method of ['processReverseStream', 'processCaptureStream']) {
    for (const bytes of [959, 961, 0]) {
      assert.throws(() => apm[method](Buffer.alloc(bytes)),
        { name: 'RangeError', message: `${method} expected 960 bytes but received ${bytes}` });
    }
  }
  assert.equal(apm.processCaptureStream(Buffer.alloc(960)).length, 960);
});

test('processCaptureStream returns a new Buffer each time and leaves its argument alone', () => {
  const apm = new AudioProcessingModule({ sampleRate: 16000, channels: 2 });
  const input = Buffer.alloc(640);
  for (let i = 0; i < input.length / 2; i++) input.writeInt16LE((i * 97) % 3000 - 1500, i * 2);
  const original = Buffer.from(input);
  const outputs = [];
  for (let i = 0; i < 5; i++) {
    apm.processReverseStream(input);
    outputs.push(apm.processCaptureStream(input));
  }
  assert.deepEqual(input, original);
  for (const output of outputs) {
    assert.ok(Buffer.isBuffer(output));
    assert.equal(output.length, 640);
    assert.notEqual(output, input);
  }
  assert.equal(new Set(outputs).size, outputs.length);
  // A slice at an odd offset is a frame too.
  assert.equal(apm.processCaptureStream(Buffer.alloc(641).subarray(1)).length, 640);
});

test('setStreamDelayMs takes numbers only, truncated to 32-bit integers', () => {
  const apm = new AudioProcessingModule();
  for (const args of [['12'], [true], [12n], [{}], [null], []]) {
    assert.throws(() => apm.setStreamDelayMs(...args), { name: 'TypeError', message: 'Expected streamDelayMs:number' });
  }
  // The library accepts 0..500 ms, so the refusals show where each value landed.
  for (const accepted of [12.9, -0.5, 500.9, NaN, Infinity, 2 ** 32 + 20]) {
    assert.equal(apm.setStreamDelayMs(accepted), undefined, String(accepted));
  }
  for (const refused of [501, -1, 600.5]) {
    throwsError(() => apm.setStreamDelayMs(refused), refusedDelay);
  }
});

test('a refused delay stays stored: reset and dispose fail until a valid delay is set', () => {
  const apm = new AudioProcessingModule({ streamDelayMs: 40 });
  throwsError(() => apm.setStreamDelayMs(600), refusedDelay);
  throwsError(() => apm.reset(), refusedDelay);
  throwsError(() => apm.dispose(), refusedDelay);
  apm.setStreamDelayMs(30);
  assert.equal(apm.reset(), undefined);
  assert.equal(apm.dispose(), undefined);
  assert.equal(apm.processCaptureStream(Buffer.alloc(960)).length, 960);
});

test('dispose leaves the object usable', () => {
  const apm = new AudioProcessingModule({ sampleRate: 32000 });
  apm.processReverseStream(Buffer.alloc(640));
  assert.equal(apm.dispose(), undefined);
  apm.processReverseStream(Buffer.alloc(640));
  assert.equal(apm.processCaptureStream(Buffer.alloc(640)).length, 640);
});

test('frames the library cannot process arrive as an Error with its code', () => {
  const apm = new AudioProcessingModule({ sampleRate: 150 });
  throwsError(() => apm.processReverseStream(Buffer.alloc(2)), 'AudioProcessing::ProcessReverseStream failed with error code -7');
  throwsError(() => apm.processCaptureStream(Buffer.alloc(2)), 'AudioProcessing::ProcessStream failed with error code -7');
});

test('objects whose construction failed are collected without harm', () => {
  v8.setFlagsFromString('--expose-gc');
  const gc = vm.runInNewContext('gc');
  for (let i = 0; i < 50; i++) {
    assert.throws(() => new AudioProcessingModule({ channels: 0 }));
    new AudioProcessingModule({ sampleRate: 8000 }).processCaptureStream(Buffer.alloc(160));
  }
  gc();
  assert.equal(frameBytes(new AudioProcessingModule()), 960);
});
