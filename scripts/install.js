#!/usr/bin/env node
// The package's install step. Where the package's prebuilt binaries run on this machine it installs
// them; otherwise, or when asked (npm's --build-from-source), it builds the three deliverables from
// source with the project's CMake. Either way the new build is complete in a directory of its own
// before one rename of build/installed.json makes the loader take it, so a failed rebuild leaves
// a working install as it was. A checkout builds with `make build` instead and skips this.
'use strict';

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { installedRecordPath, installedFiles, treeFiles } = require('../lib/build');
const { Reporter, duration } = require('./install/reporter');
const { checkPrerequisites } = require('./install/prerequisites');
const { buildFromSource, buildDescription, logTail } = require('./install/source-build');
const { findPrebuilt, whyNotRunnable, runtimePackagesToInstall, target } = require('./install/prebuilt');

const root = path.resolve(__dirname, '..');
const { name, version } = require(path.join(root, 'package.json'));
const buildDir = path.join(root, 'build');
const staging = path.join(buildDir, 'staging');
const reporter = new Reporter(name);

class InstallError extends Error {}

// The prebuilt binaries when they run here, else why a build from source it is.
function choose(env) {
  if (env.npm_config_build_from_source === 'true') return { reason: 'asked for with --build-from-source' };
  const prebuilt = findPrebuilt(root);
  if (!prebuilt) return { reason: `no prebuilt binaries for ${target()}` };
  const why = whyNotRunnable(prebuilt.dir);
  if (!why) return { prebuilt };
  return {
    reason: `the prebuilt ${target()} binaries do not run here: ${why}`,
    runtimePackages: runtimePackagesToInstall(why, prebuilt.manifest),
  };
}

// Copies the three deliverables into a new directory beside the current install.
function newInstallDirectory(sourceDir, sourceFiles) {
  const dir = fs.mkdtempSync(path.join(buildDir, 'installed-'));
  for (const [key, file] of Object.entries(installedFiles)) {
    fs.copyFileSync(path.join(sourceDir, sourceFiles[key]), path.join(dir, file));
    fs.chmodSync(path.join(dir, file), 0o755);
  }
  return dir;
}

// Makes dir the installed build in one rename, then removes the builds it replaced.
function commit(dir, origin) {
  const record = installedRecordPath(root);
  fs.writeFileSync(`${record}.next`, `${JSON.stringify({ ...origin, directory: path.basename(dir) }, null, 2)}\n`);
  fs.renameSync(`${record}.next`, record);
  for (const entry of fs.readdirSync(buildDir)) {
    if (entry.startsWith('installed-') && entry !== path.basename(dir)) {
      fs.rmSync(path.join(buildDir, entry), { recursive: true, force: true });
    }
  }
}

function installPrebuilt({ dir, manifest }) {
  const { builtOn, commit: builtFrom, compiler, canceller } = manifest;
  reporter.say(`using the prebuilt ${target()} binaries (${manifest.version} ${builtFrom}, built on ${builtOn})`);
  const origin = { kind: 'prebuilt', target: target(), version: manifest.version, commit: builtFrom, builtOn, compiler, canceller };
  return { dir: newInstallDirectory(dir, installedFiles), origin };
}

function cannotBuild({ reason, runtimePackages = [] }, { missing, problems }) {
  const lines = [`cannot build from source (${reason}): this machine lacks what the build needs.`];
  if (runtimePackages.length) {
    lines.push('To use the prebuilt binaries, install the runtime libraries they need; on Debian or Ubuntu:',
      `  sudo apt-get install ${runtimePackages.join(' ')}`, 'Or, to build from source:');
  }
  if (missing.length) {
    lines.push('Missing build dependencies. On Debian or Ubuntu install them with:', `  sudo apt-get install ${missing.join(' ')}`);
  }
  lines.push(...problems, `Then install ${name} again.`);
  return new InstallError(lines.join('\n'));
}

async function installFromSource(choice) {
  const prerequisites = checkPrerequisites();
  if (prerequisites.missing.length || prerequisites.problems.length) throw cannotBuild(choice, prerequisites);

  const logDir = fs.mkdtempSync(path.join(os.tmpdir(), `${name}-build-`));
  const log = path.join(logDir, 'build.log');
  reporter.say(`building from source (${choice.reason}). This takes a few minutes; the whole output goes to ${log}`);
  const startedAt = Date.now();
  fs.rmSync(staging, { recursive: true, force: true });
  try {
    const failed = await buildFromSource({
      root, buildDir: staging, log,
      onOutput: (chunk) => reporter.buildOutput(chunk),
      onStep: (done, total) => reporter.progress(done, total, startedAt),
    });
    if (failed) {
      throw new InstallError(`the build failed (${failed}). Its last lines:\n\n${logTail(log)}\n\nThe whole output: ${log}`);
    }
    const origin = { kind: 'source', version, reason: choice.reason, ...buildDescription(staging) };
    const dir = newInstallDirectory(staging, treeFiles);
    fs.copyFileSync(log, path.join(buildDir, 'install.log'));
    fs.rmSync(logDir, { recursive: true, force: true });
    reporter.say(`built from source in ${duration(Date.now() - startedAt)} (its output: build/install.log)`);
    return { dir, origin };
  } finally {
    fs.rmSync(staging, { recursive: true, force: true });
  }
}

async function main() {
  if (fs.existsSync(path.join(root, '.git'))) {
    console.log(`${name}: a checkout builds with "make build"; nothing to do at install`);
    return;
  }
  fs.mkdirSync(buildDir, { recursive: true });
  const choice = choose(process.env);
  const { dir, origin } = choice.prebuilt ? installPrebuilt(choice.prebuilt) : await installFromSource(choice);
  commit(dir, origin);
}

main().catch((error) => {
  reporter.fail(error instanceof InstallError ? error.message : error.stack);
  process.exit(1);
});
