// Types of the reference host-side client of the vigil watchdog.
import { EventEmitter } from 'node:events';
import { ChildProcess, SpawnOptions } from 'node:child_process';
import { Socket } from 'node:net';

export const PROTOCOL_VERSION: 1;
export const MAX_FRAME_LENGTH: 1048576;

/** A message object is sent as JSON; a string or Buffer is sent as the payload unchanged. */
export type Outgoing = object | string | Buffer;

/** One frame: 4-byte big-endian payload length, then the payload; RangeError over MAX_FRAME_LENGTH. */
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
  /**
   * The application's id on the desktop: the name of its .desktop file without ".desktop" (for
   * "org.example.App.desktop", "org.example.App"). Wayland desktops grant the shortcut to it;
   * GNOME grants none without it. Left out when undefined; a TypeError when not a non-empty string.
   */
  appId?: string;
}

/**
 * Writes the session file (mode 0600, in a directory made or tightened to 0700) through a synced
 * temporary file and a rename, and gives its path. Throws on a symlink or non-regular file at
 * `file`, and on a directory that is a symlink, shared (sticky) or another user's.
 */
export function writeSessionFile(file: string, fields: SessionFields): string;

export interface VigilProcess extends ChildProcess {
  /** Whatever vigil wrote (it writes nothing). */
  output: { stdout: string; stderr: string };
  exited: Promise<{ code: number | null; signal: NodeJS.Signals | null }>;
}

/**
 * Starts vigil with --session and the session file. `options.stdio`, when given, must keep
 * stdout and stderr as 'pipe'; otherwise it throws TypeError before anything is spawned.
 */
export function startVigil(vigilPath: string, sessionFile: string, options?: SpawnOptions): VigilProcess;

export interface HelperHello {
  type: 'helper.hello';
  protocolVersion: 1;
  helperVersion: '1';
  status: 'ready';
}

/**
 * What became of a hotkey.configure, sent only where the application must learn something:
 * - "invalid": the accelerator is not one; no shortcut is active.
 * - "system-conflict": another application holds the combination; no shortcut is active.
 * - "pending": the desktop asks the user in a dialog; the shortcut is not in force yet.
 * - "declined": the user declined it there (or closed the dialog); no shortcut is active.
 * - "unanswered": nobody answered the desktop's dialog in time; no shortcut is active.
 * - "app-id-required": the desktop grants shortcuts only to applications it knows (appId in the
 *   session file, with a matching .desktop file); no shortcut is active.
 * - "unavailable": not in force now (no X display, the desktop's portal or bus away, ...); vigil
 *   takes it up again by itself and then says "registered".
 * - "registered": in force again after one of the above, or in force with the key the desktop
 *   keeps (`trigger`, with the message saying so). A plain success sends nothing.
 * Configuring again replaces whatever was reported.
 */
export interface HotkeyStatus {
  type: 'hotkey.status';
  id: string;
  registration: {
    accelerator: string;
    label: string;
    status: 'invalid' | 'system-conflict' | 'pending' | 'declined' | 'unanswered' | 'app-id-required'
      | 'unavailable' | 'registered';
    message?: string;
    /** The key in force as the desktop describes it ("Ctrl+Alt+V", "Press <Control><Alt>v"), when it does. */
    trigger?: string;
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

/** The events of a VigilClient and what their listeners receive. */
export interface VigilClientEvents {
  'helper.hello': [message: HelperHello];
  'hotkey.status': [message: HotkeyStatus];
  'panic.shutdown': [message: PanicShutdown];
  /** Every incoming message, of a known type or not. */
  message: [message: IncomingMessage | { type?: unknown; [key: string]: unknown }];
  socketError: [error: Error];
  close: [];
}

type Listener<K extends keyof VigilClientEvents> = (...args: VigilClientEvents[K]) => void;

/**
 * One connection to vigil. Emits 'message' for each incoming message and, when its type is
 * namespaced ('helper.hello', 'hotkey.status', 'panic.shutdown'), that type; 'socketError' and
 * 'close' for the connection. A peer's {"type":"error"} is only a 'message'.
 *
 * vigil serves one connection at a time and never reconnects by itself. After vigil is relaunched
 * (or the connection is lost), the host connects again with `VigilClient.connect(endpoint,
 * { timeoutMs })`, which retries until the new vigil listens, then says `hello` again and sends its
 * hotkey configuration again.
 */
export class VigilClient extends EventEmitter {
  readonly socket: Socket;
  /** Resolves when the connection has closed. */
  readonly closed: Promise<void>;

  /**
   * Connects, retrying until the deadline while nobody listens yet (default timeout 5000 ms).
   * Rejects at once, before anything is sent, when the socket belongs to another user or lies in a
   * directory that other users can change.
   */
  static connect(endpoint: string, options?: { timeoutMs?: number }): Promise<VigilClient>;

  on<K extends keyof VigilClientEvents>(event: K, listener: Listener<K>): this;
  on(event: string | symbol, listener: (...args: any[]) => void): this;
  once<K extends keyof VigilClientEvents>(event: K, listener: Listener<K>): this;
  once(event: string | symbol, listener: (...args: any[]) => void): this;
  off<K extends keyof VigilClientEvents>(event: K, listener: Listener<K>): this;
  off(event: string | symbol, listener: (...args: any[]) => void): this;

  /** Sends one frame; throws RangeError when the payload is over MAX_FRAME_LENGTH. */
  send(message: Outgoing): void;
  writeRaw(bytes: Buffer): void;
  /** Rejects at once when the connection closes first, or after timeoutMs (default 5000). */
  waitFor<T extends IncomingMessage['type']>(
    type: T, options?: { timeoutMs?: number }): Promise<Extract<IncomingMessage, { type: T }>>;
  /**
   * Sends app.hello; resolves with helper.hello. A rejected hello is answered with silence, so
   * this rejects at the timeout, or at once when vigil closes the connection.
   */
  hello(token: string, options?: HelloOptions): Promise<HelperHello>;
  configureHotkey(id: string, accelerator: string): void;
  acknowledgeShutdown(id: string, flags?: { snapshotPersisted?: boolean; handledAsTest?: boolean }): void;
  /** Sends app.state "normal-quit": vigil ends with status 0. */
  normalQuit(): void;
  /** Ends the connection gracefully. */
  close(): Promise<void>;
  destroy(): Promise<void>;
}
