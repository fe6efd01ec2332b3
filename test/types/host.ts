// A host application's use of every export of the package, compiled with tsc --strict. Each line
// marked to expect an error precedes a wrong use that the declarations must refuse.
import { spawn } from 'node:child_process';
import {
  AudioProcessingModule, binaries, buildOrigin, Capture, checkScreenCaptureAccess, DeviceMonitor, MicrophoneCapture,
  PcmReblocker, probeSystemAudioAccess, RelayRecordReader, requestScreenCaptureAccess, VigilClient,
  writeSessionFile,
} from 'mac-system-audio';
import type { BuildOrigin, CaptureFormat, RelayRecord, RouteEvent } from 'mac-system-audio';

export async function host(): Promise<void> {
  const apm = new AudioProcessingModule({ sampleRate: 48000, channels: 1, streamDelayMs: 20 });
  const reblocker = new PcmReblocker(PcmReblocker.tenMsFrameBytes(48000, 1));
  const cleaned: Buffer[] = [];

  const system = new Capture();
  const started: boolean = system.start({ bufferMillis: 20, channels: 1 },
    (pcm) => reblocker.push(pcm, (frame) => apm.processReverseStream(frame)),
    (format: CaptureFormat) => console.log(format.sampleRate, format.bitsPerSample),
    (message) => console.error(message.toUpperCase()));
  const mic = new MicrophoneCapture();
  mic.start(null, (pcm, timing) => {
    const at: number | undefined = timing?.sourceTimestampMs;
    cleaned.push(apm.processCaptureStream(pcm), Buffer.from([at ?? 0]));
  }, () => {}, () => {});
  const monitor = new DeviceMonitor();
  monitor.start({ flow: 'capture' }, (event: RouteEvent) => console.log(event.split(':')));
  // @ts-expect-error a route event is one of the known reason:kind strings
  const wrongEvent: RouteEvent = 'route-change:bluetooth';

  const allowed: boolean = checkScreenCaptureAccess() && requestScreenCaptureAccess();
  const probe = probeSystemAudioAccess();
  if (!probe.ok && !('unsupported' in probe)) console.log(probe.permissionDenied, probe.statusCode);
  apm.setStreamDelayMs(40);
  apm.reset();
  apm.dispose();
  // @ts-expect-error frames are Buffers, not strings
  apm.processCaptureStream('frame');

  const vigilPath: string = binaries.vigil;
  const relayPath: string = binaries.relay;
  // @ts-expect-error the paths are read-only
  binaries.vigil = '/tmp/vigil';
  const origin: BuildOrigin = buildOrigin;
  if (origin.kind === 'source') console.log(origin.reason ?? '', origin.builtOn, origin.directory ?? 'none');
  // @ts-expect-error a build comes from one of the four known places
  const wrongKind: BuildOrigin['kind'] = 'downloaded';

  const sessionFile: string = writeSessionFile('/tmp/app/session.json', {
    token: 'secret', endpoint: '/tmp/app/vigil.sock', appPath: '/usr/bin/app', userDataPath: '/tmp/app',
    restoreArgs: ['--panic-restore'], appId: 'org.example.App',
  });
  // @ts-expect-error the session needs a token
  writeSessionFile('/tmp/app/session.json', { endpoint: '/tmp/app/vigil.sock', appPath: '/usr/bin/app', userDataPath: '/tmp' });
  spawn(vigilPath, ['--session', sessionFile], { detached: true, stdio: 'ignore' }).unref();
  const vigil = await VigilClient.connect('/tmp/app/vigil.sock');
  const hello = await vigil.hello('secret');
  console.log(hello.helperVersion);
  vigil.on('hotkey.status', ({ registration }) => {
    if (registration.status === 'pending' || registration.status === 'registered') console.log(registration.trigger ?? '');
  });
  vigil.configureHotkey('1', 'CommandOrControl+Alt+V');
  vigil.acknowledgeShutdown('native-mac-1', { snapshotPersisted: true });
  vigil.normalQuit();

  const reader = new RelayRecordReader({ maxPayloadBytes: 1 << 20 });
  const relay = spawn(relayPath, [], { stdio: ['ignore', 'pipe', 'pipe'] });
  relay.stdout.on('data', (chunk: Buffer) => {
    for (const record of reader.push(chunk)) {
      const seconds: number = Number(record.timestampNs) / 1e9;
      const floats: boolean = record.formatTag === 2;
      console.log(seconds, floats, record.channels, record.sampleRate, record.data.length, reader.bufferedBytes);
    }
  });
  const first: RelayRecord | undefined = reader.push(new Uint8Array(0))[0];
  // @ts-expect-error timestamps are BigInts
  const nanoseconds: number = first!.timestampNs;
  // @ts-expect-error the reblocker takes a byte count
  new PcmReblocker('960');

  console.log(started, allowed, wrongEvent, wrongKind, nanoseconds);
  system.stop(); mic.stop(); monitor.stop();
  console.log(system.isRunning() || mic.isRunning() || monitor.isRunning());
}
