// The host application's command line.
'use strict';

const os = require('node:os');
const path = require('node:path');

const DEFAULT_ACCELERATOR = 'CommandOrControl+Alt+V';
const RESTORE_FLAG = '--panic-restore';

const USAGE = `usage: host-app [options]
  --duration SECONDS          end normally after this long (default: run until Ctrl+C)
  --restore-duration SECONDS  how long a restored run lasts (kept in the snapshot; default: until Ctrl+C)
  --accelerator TEXT          panic shortcut (default "${DEFAULT_ACCELERATOR}")
  --user-data DIR             state directory (default $HOST_APP_USER_DATA, else ~/.local/state/host-app)
  --out DIR                   where the WAV files go (default: DIR/recordings under the user data)
  --stream-delay-ms N         delay hint for the echo canceller (default 0)
  --plain                     plain status lines even on a terminal
  ${RESTORE_FLAG}             restore the snapshot of a panic shutdown (given by the watchdog)`;

function defaultUserData(env) {
  if (env.HOST_APP_USER_DATA) return env.HOST_APP_USER_DATA;
  const state = env.XDG_STATE_HOME || path.join(os.homedir(), '.local', 'state');
  return path.join(state, 'host-app');
}

function seconds(name, text) {
  const value = Number(text);
  if (text === undefined || !Number.isFinite(value) || value < 0) {
    throw new Error(`${name} needs a number of seconds, got ${JSON.stringify(text)}`);
  }
  return value;
}

// Returns the options, or throws an Error whose message says what is wrong.
function parseOptions(argv, env = process.env) {
  const options = {
    durationSeconds: null,
    restoreDurationSeconds: null,
    accelerator: DEFAULT_ACCELERATOR,
    userDataPath: defaultUserData(env),
    outDir: null,
    streamDelayMs: 0,
    plain: false,
    panicRestore: false,
    help: false,
  };
  for (let i = 0; i < argv.length; i++) {
    const arg = argv[i];
    const value = () => {
      if (i + 1 >= argv.length) throw new Error(`${arg} needs a value`);
      return argv[++i];
    };
    switch (arg) {
      case '--duration': options.durationSeconds = seconds(arg, value()); break;
      case '--restore-duration': options.restoreDurationSeconds = seconds(arg, value()); break;
      case '--accelerator': options.accelerator = value(); break;
      case '--user-data': options.userDataPath = path.resolve(value()); break;
      case '--out': options.outDir = path.resolve(value()); break;
      case '--stream-delay-ms': {
        const text = value();
        if (!/^\d{1,6}$/.test(text)) {
          throw new Error(`--stream-delay-ms needs a whole number of milliseconds, got ${JSON.stringify(text)}`);
        }
        options.streamDelayMs = Number(text);
        break;
      }
      case '--plain': options.plain = true; break;
      case RESTORE_FLAG: options.panicRestore = true; break;
      case '--help': case '-h': options.help = true; break;
      default: throw new Error(`unknown argument ${JSON.stringify(arg)}`);
    }
  }
  options.outDir ??= path.join(options.userDataPath, 'recordings');
  return options;
}

module.exports = { parseOptions, USAGE, DEFAULT_ACCELERATOR, RESTORE_FLAG };
