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

function frameBytes(apm, method = 'processCaptureStream') {
  // The frame length is only visible through the length check, so find it from the error.
  try {
    apm[method](Buffer.alloc(1));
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

test('the far end\'s rate and channels give its own frame length; absent, the near end\'s', () => {
  const inherited = Object.create({ reverseSampleRate: 48000 });
  const cases = [
    ['neither', {}, 960, 960],
    ['neither, 16000 Hz stereo near end', { sampleRate: 16000, channels: 2 }, 640, 640],
    ['48000 Hz stereo far end, 16000 Hz mono near end', { sampleRate: 16000, reverseSampleRate: 48000, reverseChannels: 2 }, 320, 1920],
    ['rate only: the near end\'s channels', { sampleRate: 16000, channels: 2, reverseSampleRate: 44100 }, 640, 1764],
    ['channels only: the near end\'s rate', { reverseChannels: 2 }, 960, 1920],
    ['strings of digits', { sampleRate: '16000', reverseSampleRate: '32000', reverseChannels: '1' }, 320, 640],
    ['fractions truncated', { reverseSampleRate: 8000.9, reverseChannels: 1.5 }, 960, 160],
    ['inherited property', inherited, 960, 960],
  ];
  for (const [name, options, captureBytes, reverseBytes] of cases) {
    const apm = new AudioProcessingModule(options);
    assert.equal(frameBytes(apm), captureBytes, name);
    assert.equal(frameBytes(apm, 'processReverseStream'), reverseBytes, name);
    apm.processReverseStream(Buffer.alloc(reverseBytes));
    assert.equal(apm.processCaptureStream(Buffer.alloc(captureBytes)).length, captureBytes, name);
    // A reset keeps both formats.
    apm.reset();
    assert.equal(frameBytes(apm, 'processReverseStream'), reverseBytes, name);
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
    [{ reverseSampleRate: 0 }, 'APM reverseSampleRateHz must be positive'],
    [{ reverseSampleRate: 'fast', reverseChannels: 0 }, 'APM reverseSampleRateHz must be positive'],
    [{ reverseSampleRate: undefined }, 'APM reverseSampleRateHz must be positive'],
    [{ reverseChannels: -2 }, 'APM reverseNumChannels must be positive'],
    [{ reverseChannels: null }, 'APM reverseNumChannels must be positive'],
    [{ sampleRate: 0, reverseSampleRate: 0 }, 'APM sampleRateHz must be positive'],
    [{ channels: 0, reverseChannels: 0 }, 'APM numChannels must be positive'],
    [{ reverseChannels: 2 ** 31 - 1 }, 'AudioProcessing::Initialize failed with error code -9'],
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

test('a frame argument that is not a buffer or a view of one throws a TypeError and changes nothing', () => {
  const apm = new AudioProcessingModule();
  const notBuffers = [[], [undefined], [null], [[1, 2, 3]], ['abc'], [960], [{ length: 960 }], [new ArrayBuffer(960)],
    [{ buffer: new ArrayBuffer(960), byteLength: 960 }]];
  for (const method of ['processReverseStream', 'processCaptureStream']) {
    for (const args of notBuffers) {
      assert.throws(() => apm[method](...args), { name: 'TypeError', message: `${method} expects a Buffer` },
        `${method}(${args.map((arg) => arg?.constructor?.name ?? typeof arg)})`);
    }
    assert.doesNotThrow(() => apm[method](Buffer.alloc(960)));
  }
});

test('any typed array or DataView of one frame\'s bytes is a frame; its byte length is what counts', () => {
  const apm = new AudioProcessingModule();
  const bytes = (n) => new ArrayBuffer(n);
  // Each view holds 960 bytes, the frame at the defaults, whatever its element size.
  const frames = [
    Buffer.alloc(960), Buffer.from(bytes(960)), new Uint8Array(960), new Uint8ClampedArray(960), new Int8Array(960),
    new Int16Array(480), new Uint16Array(480), new Int32Array(240), new Float32Array(240), new Float64Array(120),
    new BigInt64Array(120), new DataView(bytes(960)), new Int16Array(bytes(1000), 20, 480), new DataView(bytes(964), 3, 960),
  ];
  for (const frame of frames) {
    const name = `${frame.constructor.name} of ${frame.byteLength} bytes`;
    assert.equal(apm.processReverseStream(frame), undefined, name);
    const cleaned = apm.processCaptureStream(frame);
    assert.ok(Buffer.isBuffer(cleaned), name);
    assert.equal(cleaned.length, 960, name);
  }
  // Views of the wrong byte length: an Int16Array of 960 samples is 1920 bytes.
  const wrong = [[new Int16Array(960), 1920], [new Int16Array(479), 958], [new Float32Array(241), 964],
    [new DataView(bytes(959)), 959], [new Int16Array(bytes(1000), 20, 470), 940]];
  for (const method of ['processReverseStream', 'processCaptureStream']) {
    for (const [view, byteLength] of wrong) {
      assert.throws(() => apm[method](view),
        { name: 'RangeError', message: `${method} expected 960 bytes but received ${byteLength}` });
    }
  }
});

test('an Int16Array of samples is read as those samples, in place, and left unchanged', () => {
  // Two engines fed the same frames, one as Buffers and one as Int16Arrays, give the same output.
  const options = { sampleRate: 16000, channels: 1 };
  const fromBuffers = new AudioProcessingModule(options);
  const fromSamples = new AudioProcessingModule(options);
  const storage = new Int16Array(200);
  const samples = storage.subarray(20, 180);  // a view that does not start at its buffer's start
  for (let frame = 0; frame < 30; frame++) {
    for (let i = 0; i < 160; i++) samples[i] = Math.round(8000 * Math.sin((frame * 160 + i) / 7));
    const before = Int16Array.from(storage);
    const asBuffer = Buffer.from(samples.buffer, samples.byteOffset, samples.byteLength);
    fromBuffers.processReverseStream(Buffer.from(asBuffer));
    fromSamples.processReverseStream(samples);
    assert.deepEqual(fromSamples.processCaptureStream(samples), fromBuffers.processCaptureStream(Buffer.from(asBuffer)));
    assert.deepEqual(storage, before);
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
