// Cuts a stream of interleaved 16-bit PCM chunks of any size into fixed frames
// (10 ms for the echo canceller); a partial frame waits for the next chunk.
'use strict';

class PcmReblocker {
  constructor(frameBytes) {
    if (!Number.isInteger(frameBytes) || frameBytes <= 0 || frameBytes % 2 !== 0) {
      throw new RangeError(`frameBytes must be a positive even integer, got ${frameBytes}`);
    }
    this.frameBytes = frameBytes;
    this.pending = Buffer.alloc(frameBytes);
    this.filled = 0;
  }

  // Calls onFrame with a fresh Buffer for every frame the chunk completes.
  push(chunk, onFrame) {
    let offset = 0;
    while (offset < chunk.length) {
      const take = Math.min(this.frameBytes - this.filled, chunk.length - offset);
      chunk.copy(this.pending, this.filled, offset, offset + take);
      this.filled += take;
      offset += take;
      if (this.filled === this.frameBytes) {
        onFrame(Buffer.from(this.pending));
        this.filled = 0;
      }
    }
  }

  // Bytes of one 10 ms frame of 16-bit samples: what AudioProcessingModule takes.
  static tenMsFrameBytes(sampleRate, channels) {
    return (sampleRate / 100) * channels * 2;
  }
}

module.exports = { PcmReblocker };
