// Types of the reference host-side client of the vigil watchdog.
import { EventEmitter } from 'node:events';
import { ChildProcess, SpawnOptions } from 'node:child_process';
import { Socket } from 'node:net';

export const PROTOCOL_VERSION: 1;
export const MAX_FRAME_LENGTH: 1048576;

/** A message object is sent as JSON; a string or Buffer is sent as the payload unchanged. */
export type Outgoing = object | string | Buffer;

/** One frame: 4-byte big-endian payload length, then the payload. */
export function encodeFrame(message: Outgoing): Buffer;

/** Reassembles frames from chunks of any size. */
export class FrameDecoder {
  /** Gives the payloads completed by this chunk; throws on a length above MAX_FRAME_LENGTH. */
  push(chunk: Buffer): Buffer[];
}

export interface SessionFields {
  token: string;
  /** Path of the Unix-domain socket vigil listens on. */
  endpoint: string;
  /** The host application, relaunched with restoreArgs after a panic. */
  appPath: string;
  /** Directory of vigil's log, panic-helper.log. */
  userDataPath: string;
  /** Left out of the file when undefined (vigil then uses ["--panic-restore"]). */
  restoreArgs?: string[];
}

/** Writes the session file (mode 0600) and gives its path. */
export function writeSessionFile(file: string, fields: SessionFields): string;

export interface VigilProcess extends ChildProcess {
  /** Whatever vigil wrote (it writes nothing). */
  output: { stdout: string; stderr: string };
  exited: Promise<{ code: number | null; signal: NodeJS.Signals | null }>;
}

/** Starts vigil with --session and the session file. */
export function startVigil(vigilPath: string, sessionFile: string, options?: SpawnOptions): VigilProcess;

export interface HelperHello {
  type: 'helper.hello';
  protocolVersion: 1;
  helperVersion: '1';
  status: 'ready';
}

export interface HotkeyStatus {
  type: 'hotkey.status';
  id: string;
  registration: {
    accelerator: string;
    label: string;
    status: 'invalid' | 'system-conflict';
    message?: string;
  };
}

export interface PanicShutdown {
  type: 'panic.shutdown';
  id: string;
  reason: 'hotkey';
  deadlineMs: number;
}

export type IncomingMessage = HelperHello | HotkeyStatus | PanicShutdown;

export interface HelloOptions {
  /** Default: this process's pid. */
  pid?: number;
  /** Default: PROTOCOL_VERSION. */
  protocolVersion?: number;
  timeoutMs?: number;
}

/**
 * One connection to vigil. Emits 'message' and the message's type ('helper.hello',
 * 'hotkey.status', 'panic.shutdown') for each incoming message, 'socketError' and 'close'.
 */
export class VigilClient extends EventEmitter {
  readonly socket: Socket;
  /** Resolves when the connection has closed. */
  readonly closed: Promise<void>;

  /** Connects, retrying while vigil is still starting (default timeout 5000 ms). */
  static connect(endpoint: string, options?: { timeoutMs?: number }): Promise<VigilClient>;

  send(message: Outgoing): void;
  writeRaw(bytes: Buffer): void;
  waitFor<T extends IncomingMessage['type']>(
    type: T, options?: { timeoutMs?: number }): Promise<Extract<IncomingMessage, { type: T }>>;
  /** Sends app.hello; resolves with helper.hello (a rejected hello is answered with silence). */
  hello(token: string, options?: HelloOptions): Promise<HelperHello>;
  configureHotkey(id: string, accelerator: string): void;
  acknowledgeShutdown(id: string, flags?: { snapshotPersisted?: boolean; handledAsTest?: boolean }): void;
  /** Sends app.state "normal-quit": vigil ends with status 0. */
  normalQuit(): void;
  /** Ends the connection gracefully. */
  close(): Promise<void>;
  destroy(): Promise<void>;
}
