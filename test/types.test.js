// The package's declarations as a TypeScript host sees them: a host file using every export
// compiles under --strict, and each wrong use planted in it is an error.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');

const root = path.resolve(__dirname, '..');
const hostFile = path.join(__dirname, 'types', 'host.ts');
const tsc = path.join(root, 'node_modules', 'typescript', 'bin', 'tsc');

// An application directory that finds the package by name, as an installed one would.
function compile(source) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'types-host-'));
  try {
    fs.mkdirSync(path.join(dir, 'node_modules'));
    fs.symlinkSync(root, path.join(dir, 'node_modules', 'mac-system-audio'));
    fs.writeFileSync(path.join(dir, 'host.ts'), source);
    fs.writeFileSync(path.join(dir, 'tsconfig.json'), JSON.stringify({
      compilerOptions: {
        strict: true, noEmit: true, target: 'es2022', module: 'nodenext', moduleResolution: 'nodenext',
        types: ['node'], typeRoots: [path.join(root, 'node_modules', '@types')],
      },
      files: ['host.ts'],
    }));
    return spawnSync(process.execPath, [tsc, '-p', dir], { encoding: 'utf8', timeout: 120000 });
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

test('a host using every export compiles with tsc --strict', () => {
  const result = compile(fs.readFileSync(hostFile, 'utf8'));
  assert.equal(result.status, 0, result.stdout + result.stderr);
});

test('every planted wrong use is a type error', () => {
  const source = fs.readFileSync(hostFile, 'utf8');
  const planted = source.split('\n').filter((line) => line.trim().startsWith('// @ts-expect-error')).length;
  assert.ok(planted >= 5);
  const result = compile(source.replaceAll('@ts-expect-error', 'planted:'));
  assert.notEqual(result.status, 0);
  const errors = result.stdout.split('\n').filter((line) => /host\.ts\(\d+,\d+\): error TS/.test(line));
  assert.equal(errors.length, planted, result.stdout);
});
