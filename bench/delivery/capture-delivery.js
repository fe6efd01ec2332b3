#!/usr/bin/env node
// Capture delivery through the fake platform: buffers handed to the fake engine's native audio
// thread at a fixed rate, where the tap converts them and queues them to JavaScript. Latency
// runs from the hand-over to the data callback; a rate is sustained when the sender keeps
// pace and the latency of the last fifth is no worse than that of the first fifth by 1 ms.
// The process's CPU time per buffer (every thread: sender, audio thread, callbacks) is the
// figure that the machine's other load disturbs least.
//   node capture-delivery.js FAKE_ADDON.node OUT.json
'use strict';

const fs = require('node:fs');
const path = require('node:path');

const [addonPath, outPath] = process.argv.slice(2);
const addon = require(path.resolve(addonPath));
const fake = addon.fakePlatform;

const RATES = [100, 1000, 10000];
const HIGHER_RATES = [20000, 50000, 100000]; // tried while the rate below was sustained
const FRAMES = 48; // 1 ms of 48 kHz stereo per buffer, the same at every rate
const MIN_BUFFERS = 500;
const MIN_SECONDS = 2;
const DRIFT_ALLOWANCE_MS = 1;

const nowNs = () => process.hrtime.bigint();
const samples = [0, 1].map((c) => Array.from({ length: FRAMES }, (_, i) => Math.sin(i / 7 + c) * 0.5));

function percentile(sorted, p) {
  return sorted[Math.min(sorted.length, Math.max(1, Math.ceil(p * sorted.length))) - 1];
}
const medianOf = (values) => percentile([...values].sort((a, b) => a - b), 0.5);

async function measure(rate) {
  const total = Math.max(MIN_BUFFERS, Math.round(rate * MIN_SECONDS));
  const sent = new Array(total);
  const arrived = new Array(total);
  let received = 0;
  let drained;
  const allArrived = new Promise((resolve) => { drained = resolve; });

  fake.reset();
  const capture = new addon.Capture();
  const started = capture.start({ bufferMillis: 1, channels: 2 }, () => {
    arrived[received++] = nowNs();
    if (received === total) drained();
  }, () => {}, (message) => { throw new Error(`capture start failed: ${message}`); });
  if (!started) throw new Error('capture did not start');

  const cpuAtBegin = process.cpuUsage();
  const begin = nowNs();
  let next = 0;
  let deliverNs = 0n;
  await new Promise((resolve) => {
    const tick = () => {
      const elapsedS = Number(nowNs() - begin) / 1e9;
      const due = Math.min(total, Math.floor(elapsedS * rate) + 1);
      while (next < due) {
        sent[next] = nowNs();
        if (!fake.deliver({ node: 'output', samples })) throw new Error('the fake refused a buffer');
        deliverNs += nowNs() - sent[next];
        next++;
      }
      if (next >= total) return resolve();
      const waitMs = (next / rate) * 1000 - Number(nowNs() - begin) / 1e6;
      setTimeout(tick, Math.max(0, waitMs));
    };
    tick();
  });
  const sendSeconds = Number(nowNs() - begin) / 1e9;
  const outstandingAtEnd = total - received;
  const timeout = setTimeout(() => drained(), 10000);
  await allArrived;
  clearTimeout(timeout);
  const cpu = process.cpuUsage(cpuAtBegin);
  capture.stop();

  const latencies = [];
  for (let i = 0; i < received; i++) latencies.push(Number(arrived[i] - sent[i]) / 1e6);
  const fifth = Math.max(1, Math.floor(latencies.length / 5));
  const firstMedian = medianOf(latencies.slice(0, fifth));
  const lastMedian = medianOf(latencies.slice(-fifth));
  const sorted = [...latencies].sort((a, b) => a - b);
  const achievedRate = total / sendSeconds;
  return {
    rate, buffers: total, received, achievedRate, outstandingAtEnd,
    p50Ms: percentile(sorted, 0.5), p99Ms: percentile(sorted, 0.99), maxMs: sorted[sorted.length - 1],
    firstFifthMedianMs: firstMedian, lastFifthMedianMs: lastMedian,
    deliverCallUs: Number(deliverNs / BigInt(total)) / 1e3,
    cpuUsPerBuffer: (cpu.user + cpu.system) / total,
    sustained: received === total && achievedRate >= 0.95 * rate &&
      lastMedian <= firstMedian + DRIFT_ALLOWANCE_MS,
  };
}

(async () => {
  const results = [];
  for (const rate of RATES) results.push(await measure(rate));
  for (const rate of HIGHER_RATES) {
    if (!results[results.length - 1].sustained) break;
    results.push(await measure(rate));
  }
  results.forEach((r) => console.log(JSON.stringify(r)));
  const sustained = results.filter((r) => r.sustained).map((r) => r.rate);
  const report = { framesPerBuffer: FRAMES, channels: 2, rates: results,
    highestSustainedRate: sustained.length ? Math.max(...sustained) : null };
  fs.writeFileSync(outPath, `${JSON.stringify(report, null, 2)}\n`);
})().catch((e) => {
  console.error(e);
  process.exit(1);
});
