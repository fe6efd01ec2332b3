/// <reference types="node" />
// Joins system audio and the microphone for the echo canceller.

/** What CaptureJoiner asks of its canceller: AudioProcessingModule's methods. */
export interface JoinedCanceller {
  processReverseStream(frame: Buffer): void;
  processCaptureStream(frame: Buffer): Buffer;
  reset(): void;
}

/** The options CaptureJoiner creates its canceller with, from the two captures' formats. */
export interface JoinedCancellerOptions {
  sampleRate: number;
  channels: number;
  reverseSampleRate: number;
  reverseChannels: number;
  streamDelayMs: number;
}

export interface JoinedFrameInfo {
  /** The microphone frame as captured. */
  raw: Buffer;
  /** The frame's capture time (the microphone's clock), when the capture gave timestamps. */
  sourceTimestampMs?: number;
  /** False while no canceller runs (a format still unknown, or the canceller failed): the frame is raw. */
  cancelled: boolean;
}

export interface CaptureJoinerOptions {
  /** Called with the formats once both captures have announced theirs, and again when one changes. */
  createCanceller: (options: JoinedCancellerOptions) => JoinedCanceller;
  /** Every 10 ms microphone frame, in order, in the microphone's format. */
  onFrame: (cleaned: Buffer, info: JoinedFrameInfo) => void;
  /** A canceller failure (the microphone then passes through until a capture starts again). */
  onNote?: (message: string) => void;
  /** Handed to the canceller (default 0: AEC3 finds the delay itself). */
  streamDelayMs?: number;
  /** How long a microphone frame waits for its moment's system audio before silence stands in (default 60). */
  maxWaitMs?: number;
  /** Time lost in either capture from which the canceller starts afresh (default 500). */
  resetAfterGapMs?: number;
  /** The host clock in ms (default: the monotonic clock); for tests. */
  now?: () => number;
}

export interface CaptureJoinerStats {
  reverseFrames: number;
  /** System-audio frames replaced by silence because they did not come in time. */
  silentReverseFrames: number;
  /** System-audio frames that came too late, or with no microphone beside them. */
  droppedReverseFrames: number;
  captureFrames: number;
  /** Times either capture lost time (a device switch, a reconnection). */
  gaps: number;
  resets: number;
}

export interface JoinedFormat {
  sampleRate: number;
  channels: number;
}

export class CaptureJoiner {
  constructor(options: CaptureJoinerOptions);
  /** From Capture's format callback. */
  setSystemFormat(format: JoinedFormat): void;
  /** From MicrophoneCapture's format callback. */
  setMicrophoneFormat(format: JoinedFormat): void;
  /** From Capture's data callback, with its timing argument. */
  pushSystem(chunk: Buffer, timing?: { sourceTimestampMs: number }): void;
  /** From MicrophoneCapture's data callback, with its timing argument. */
  pushMicrophone(chunk: Buffer, timing?: { sourceTimestampMs: number }): void;
  /** Starts the canceller's adaptation afresh: for a host that knows the echo path changed. */
  reset(): void;
  /** Hands out the microphone frames still waiting for their system audio (when stopping). */
  flush(): void;
  readonly cancelling: boolean;
  readonly stats: Readonly<CaptureJoinerStats>;
}
