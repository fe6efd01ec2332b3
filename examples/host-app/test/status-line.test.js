// The status is one redrawn line on a terminal and paced plain lines elsewhere.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { StatusLine, formatStatus } = require('../src/status-line');

const status = {
  systemDbfs: -20.04, micDbfs: -Infinity, cleanDbfs: -41.5, echoReductionDb: 18.26,
  route: 'speaker', relayRecords: 42, relayDbfs: -25.04, watchdog: 'armed',
};

function sink(isTTY) {
  const out = { isTTY, columns: 200, text: '', write(s) { this.text += s; } };
  return out;
}

test('status: the fields, with -inf for silence and n/a before any echo', () => {
  assert.equal(formatStatus(status),
    'sys -20.0 dBFS | mic -inf | clean -41.5 | echo reduction 18.3 dB | route speaker | relay 42 -25.0 | watchdog armed');
  assert.match(formatStatus({ ...status, echoReductionDb: null }), /echo reduction n\/a \|/);
});

test('status: on a terminal each update redraws one line', () => {
  const out = sink(true);
  const line = new StatusLine(out);
  line.update(status);
  line.update(status);
  assert.equal(out.text.split('\r').length, 3);
  assert.ok(!out.text.includes('\n'));
  line.say('panic.shutdown received');
  assert.ok(out.text.endsWith('\r\x1b[Kpanic.shutdown received\n'));
});

test('status: elsewhere plain lines, at most one a second', () => {
  const out = sink(false);
  let now = 0;
  const line = new StatusLine(out, { now: () => now });
  line.update(status);
  now = 500;
  line.update(status);
  now = 1000;
  line.update(status);
  line.say('note');
  assert.equal(out.text.split('\n').filter(Boolean).length, 3);
  assert.ok(!/[\r\x1b]/.test(out.text));
});
