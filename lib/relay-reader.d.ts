/// <reference types="node" />
// Streaming parser of sysaudio-relay's standard output records.

export interface RelayRecord {
  /** Sample rate in Hz. */
  sampleRate: number;
  /** Number of interleaved channels (never 0). */
  channels: number;
  /** 1: signed 16-bit integers; 2: 32-bit floats (little-endian). */
  formatTag: 1 | 2;
  /** Presentation time of the first sample in nanoseconds; 0n when not available. */
  timestampNs: bigint;
  /** The interleaved samples, whole instants of every channel (a buffer of the record's own). */
  data: Buffer;
}

export interface RelayRecordReaderOptions {
  /** Longest payload taken; a longer record is refused at its length prefix (default 16 MiB). */
  maxPayloadBytes?: number;
}

/** The default of RelayRecordReaderOptions.maxPayloadBytes. */
export const DEFAULT_MAX_PAYLOAD_BYTES: number;

export class RelayRecordReader {
  constructor(options?: RelayRecordReaderOptions);
  /**
   * Takes the next chunk of standard output and returns the records it completes, in order.
   * Throws an Error on bytes that are not a record (a wrong length, magic, fixed byte, header
   * length, channel count, format tag, reserved byte or payload size). When good records came
   * before the bad bytes in the same chunk, those are returned and the next call throws.
   * A stream that failed cannot be resynchronised: every later call throws.
   */
  push(chunk: Uint8Array): RelayRecord[];
  /** The Error that ended the stream, or null; set as soon as push meets the bad bytes. */
  readonly error: Error | null;
  /** Bytes of an unfinished record still waiting for the rest. */
  readonly bufferedBytes: number;
}
