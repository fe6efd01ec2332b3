/// <reference types="node" />
// The JavaScript interface of the mac addon.

/** Options of Capture and MicrophoneCapture; numbers are coerced and taken as unsigned 32-bit. */
export interface CaptureOptions {
  /** Carried along; the engines always tap the audio engine's own node. */
  deviceId?: string;
  /**
   * Requested length of one tap buffer in milliseconds (default 20; 0 asks for 960 or 480 frames).
   * A request: on Linux buffers are clamped to 5–500 ms (shorter requests give 5 ms buffers,
   * longer ones 500 ms).
   */
  bufferMillis?: number;
  /** 1 asks for mono; any other value for the device's own channel count (default 2). */
  channels?: number;
}

/** Sent once per start, before the first data. */
export interface CaptureFormat {
  sampleRate: number;
  channels: number;
  bitsPerSample: 16;
}

export type FormatCallback = (format: CaptureFormat) => void;
/** Called once with the reason when start fails. */
export type ErrorCallback = (message: string) => void;

export interface CaptureTiming {
  /**
   * The buffer's host-clock time in whole milliseconds (the monotonic clock on Linux). Anchored
   * once and advanced by the frames delivered, so consecutive buffers are one buffer length apart;
   * never repeated, never backwards. It jumps forward only where audio was lost (a device change
   * or a reconnection to the sound server). Two captures' times may disagree by the latency their
   * server reported when each was anchored: CaptureJoiner pairs them by delivery instead.
   */
  sourceTimestampMs: number;
}
/** The same record for the microphone. */
export type MicrophoneTiming = CaptureTiming;

/**
 * Signed 16-bit little-endian samples, interleaved by channel; the second argument is absent when
 * the platform gave no timestamp.
 */
export type PcmCallback = (pcm: Buffer, timing?: CaptureTiming) => void;
export type MicrophonePcmCallback = PcmCallback;

/** System audio: a tap on the audio engine's output node. */
export class Capture {
  constructor();
  /** True when running afterwards; false after a failure reported to onError. */
  start(options: CaptureOptions | null | undefined, onData: PcmCallback, onFormat: FormatCallback,
        onError: ErrorCallback): boolean;
  stop(): void;
  isRunning(): boolean;
}

/** The microphone: a tap on the audio engine's input node. */
export class MicrophoneCapture {
  constructor();
  start(options: CaptureOptions | null | undefined, onData: MicrophonePcmCallback, onFormat: FormatCallback,
        onError: ErrorCallback): boolean;
  stop(): void;
  isRunning(): boolean;
}

export interface DeviceMonitorOptions {
  /** "capture" watches the default input device; anything else the default output (default "render"). */
  flow?: 'render' | 'capture' | string;
}

export type RouteReason = 'route-change' | 'default-device-changed';
export type RouteKind = 'headset' | 'speaker' | 'unknown';
/** "reason:kind", for example "route-change:speaker". */
export type RouteEvent = `${RouteReason}:${RouteKind}`;

/** Reports the route kind of the default device at start and at every change. */
export class DeviceMonitor {
  constructor();
  start(options: DeviceMonitorOptions | null | undefined, onEvent: (event: RouteEvent) => void,
        onError?: ErrorCallback): boolean;
  stop(): void;
  isRunning(): boolean;
}

export type SystemAudioProbeResult =
  | { ok: false; unsupported: true; message: string }
  | { ok: true; status: 0; statusCode: '0' }
  | { ok: false; status: number; statusCode: string; permissionDenied: boolean; message: string };

export function checkScreenCaptureAccess(): boolean;
export function requestScreenCaptureAccess(): boolean;
/** Creates and at once destroys a private system-audio tap; never throws for a refusal. */
export function probeSystemAudioAccess(): SystemAudioProbeResult;

export interface AudioProcessingModuleOptions {
  /** Sample rate of the near-end (capture) stream in Hz (default 48000); coerced to a number, then to int32. */
  sampleRate?: number | string;
  /** Channel count of the near-end stream (default 1). */
  channels?: number | string;
  /** Lag of the echo behind the far-end audio in ms (default 0; the library takes 0 to 500). */
  streamDelayMs?: number | string;
  /**
   * Sample rate of the far-end (reverse) stream, the audio the computer plays, when it differs
   * from the microphone's (system audio at 48000 Hz, a microphone at 16000 Hz). Absent: sampleRate.
   * Read like the others: present but undefined counts as 0 and is refused.
   */
  reverseSampleRate?: number | string;
  /** Channel count of the far-end stream (system audio is often stereo). Absent: channels. */
  reverseChannels?: number | string;
}

/**
 * One 10 ms frame of interleaved signed 16-bit little-endian PCM: a Buffer, or any typed array or
 * DataView over those bytes (an Int16Array of samples); its byteLength is what must match.
 */
export type PcmFrame = ArrayBufferView;

/**
 * Echo cancellation with noise suppression on 10 ms frames of interleaved signed 16-bit
 * little-endian PCM: rate / 100 samples per channel of each stream in its own format, so 960
 * bytes at the defaults. Errors of the engine (a refused option or delay, a frame the library
 * cannot process) are thrown as an Error carrying the engine's text.
 */
export class AudioProcessingModule {
  constructor(options?: AudioProcessingModuleOptions | null);
  /**
   * Feeds one frame of the audio the computer plays (the echo reference), in the far end's format.
   * Anything that is not a buffer or a view of one throws a TypeError; a wrong byte length a RangeError.
   */
  processReverseStream(frame: PcmFrame): void;
  /**
   * Processes one microphone frame (the near end's format) and returns the cleaned frame as a new
   * Buffer; checked alike. The argument is never written.
   */
  processCaptureStream(frame: PcmFrame): Buffer;
  /** Throws a TypeError unless given a number; fractions are truncated. */
  setStreamDelayMs(delayMs: number): void;
  /** Starts all adaptation afresh with the same formats and last delay. */
  reset(): void;
  /** The same as reset: the object stays usable. */
  dispose(): void;
}

// The rest of the package's entry point: the host-side helpers and the two programs.
export { VigilClient, writeSessionFile } from './vigil-client';
export { RelayRecordReader } from './relay-reader';
export type { RelayRecord, RelayRecordReaderOptions } from './relay-reader';
export { PcmReblocker } from './pcm-reblocker';
export { CaptureJoiner } from './capture-joiner';
export type { CaptureJoinerOptions, CaptureJoinerStats, JoinedFrameInfo } from './capture-joiner';

/** Where the loaded addon and the programs come from. */
export interface BuildOrigin {
  /**
   * "prebuilt": the package's prebuilt binaries, chosen at install because they run here;
   * "source": built at install (see reason); "checkout": a checkout's build tree (release, else
   * dev); "environment": the addon named by MAC_SYSTEM_AUDIO_ADDON.
   */
  readonly kind: 'prebuilt' | 'source' | 'checkout' | 'environment';
  /** The addon file loaded. */
  readonly addon: string;
  /** The directory of the build the programs come from; null when only the variable names an addon. */
  readonly directory: string | null;
  /** Prebuilt only: the platform and processor they were built for, such as "linux-x64". */
  readonly target?: string;
  /** Prebuilt only: the commit they were built from ("+changes" when the checkout had changes). */
  readonly commit?: string;
  /** Source only: why the prebuilt binaries were not taken. */
  readonly reason?: string;
  /** Prebuilt and source: the package version, the system and compiler it was built with. */
  readonly version?: string;
  readonly builtOn?: string;
  readonly compiler?: string;
  /** Prebuilt and source: the echo canceller built in, such as "webrtc-audio-processing 2.1". */
  readonly canceller?: string;
}

/** Read once when the package is loaded. */
export const buildOrigin: BuildOrigin;

/** Absolute paths of the programs built with the loaded addon; reading one throws if there is no build. */
export const binaries: {
  /** The panic watchdog. */
  readonly vigil: string;
  /** The system-audio relay, sysaudio-relay. */
  readonly relay: string;
};
