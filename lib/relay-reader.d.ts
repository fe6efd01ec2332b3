/// <reference types="node" />
// Streaming parser of sysaudio-relay's standard output records.

export interface RelayRecord {
  /** Sample rate in Hz. */
  sampleRate: number;
  /** Number of interleaved channels. */
  channels: number;
  /** 1: signed 16-bit integers; 2: 32-bit floats (little-endian). */
  formatTag: number;
  /** Presentation time of the first sample in nanoseconds; 0n when not available. */
  timestampNs: bigint;
  /** The interleaved samples (a copy). */
  data: Buffer;
}

export class RelayRecordReader {
  constructor();
  /** Takes the next chunk of standard output and returns the records it completes, in order. */
  push(chunk: Uint8Array): RelayRecord[];
  /** Bytes of an unfinished record still waiting for the rest. */
  readonly bufferedBytes: number;
}
