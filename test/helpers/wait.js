// Waiting in the JavaScript tests: poll for a state up to a generous deadline, never compare
// at once, so that the suites pass on a busy machine.
'use strict';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Polls condition (which may be async) until it gives a truthy value, and gives that value.
// After timeoutMs it fails with "timed out waiting for <what>"; what may be a function, so a
// costly description (a whole log) is made only then.
async function waitUntil(condition, what, { timeoutMs = 20000, intervalMs = 5 } = {}) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await condition();
    if (value) return value;
    if (Date.now() > deadline) {
      throw new Error(`timed out waiting for ${typeof what === 'function' ? what() : what}`);
    }
    await sleep(intervalMs);
  }
}

module.exports = { sleep, waitUntil };
