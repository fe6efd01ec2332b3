/// <reference types="node" />
// Cuts 16-bit PCM chunks of any size into fixed frames.

export class PcmReblocker {
  /** frameBytes: a positive even number of bytes; anything else throws a RangeError. */
  constructor(frameBytes: number);
  readonly frameBytes: number;
  /** Calls onFrame with a fresh Buffer for every frame the chunk completes; a partial frame waits. */
  push(chunk: Buffer, onFrame: (frame: Buffer) => void): void;
  /** Bytes of one 10 ms frame of 16-bit samples: what AudioProcessingModule takes. */
  static tenMsFrameBytes(sampleRate: number, channels: number): number;
}
