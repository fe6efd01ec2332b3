// The message protocol end to end: malformed messages, authentication with app.hello, the
// helper.hello reply, and the gating of hotkey.configure and app.state.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { TOKEN, sleep, withVigil: withVigilOptions } = require('./vigil-harness.js');

const withVigil = (body) => withVigilOptions(undefined, body);

test('malformed messages log "invalid json message" and keep the connection', async (t) => {
  const cases = [
    { name: 'array', payload: '[1,2]', logged: true },
    { name: 'bare string', payload: '"app.hello"', logged: true },
    { name: 'not JSON', payload: '{"type":', logged: true },
    { name: 'object without type', payload: '{"sessionToken":"x"}', logged: true },
    { name: 'type a number', payload: '{"type":5}', logged: true },
    { name: 'type with other case', payload: '{"type":"App.Hello"}', logged: false },
    { name: 'unknown type', payload: '{"type":"app.unknown"}', logged: false },
  ];
  await withVigil(async (vigil) => {
    const client = await vigil.connectAs(1);
    let silentReplies = 0;
    client.on('message', () => { silentReplies += 1; });
    for (const c of cases) {
      await t.test(c.name, async () => {
        const before = vigil.messages().length;
        client.send(c.payload);
        await vigil.settle(client);
        const added = vigil.messages().slice(before);
        assert.deepEqual(added, [...(c.logged ? ['invalid json message'] : []), 'app.hello rejected token mismatch']);
      });
    }
    assert.equal(silentReplies, 0);
    await client.hello(TOKEN);
  });
});

test('app.hello: accepted, rejected and stale cases', async (t) => {
  const cases = [
    { name: 'good', hello: { sessionToken: TOKEN, protocolVersion: 1, pid: 321 }, line: 'app.hello accepted pid=321', reply: true },
    { name: 'version 1.7 truncates to 1', hello: { sessionToken: TOKEN, protocolVersion: 1.7, pid: 5 }, line: 'app.hello accepted pid=5', reply: true },
    { name: 'missing pid is 0', hello: { sessionToken: TOKEN, protocolVersion: 1 }, line: 'app.hello accepted pid=0', reply: true },
    { name: 'token mismatch', hello: { sessionToken: `${TOKEN}x`, protocolVersion: 1, pid: 1 }, line: 'app.hello rejected token mismatch' },
    { name: 'token prefix', hello: { sessionToken: TOKEN.slice(0, -1), protocolVersion: 1, pid: 1 }, line: 'app.hello rejected token mismatch' },
    { name: 'token missing', hello: { protocolVersion: 1, pid: 1 }, line: 'app.hello rejected token mismatch' },
    { name: 'token a number', hello: { sessionToken: 5, protocolVersion: 1 }, line: 'app.hello rejected token mismatch' },
    { name: 'version missing', hello: { sessionToken: TOKEN, pid: 1 }, line: 'app.hello rejected protocolVersion=0' },
    { name: 'version 2', hello: { sessionToken: TOKEN, protocolVersion: 2 }, line: 'app.hello rejected protocolVersion=2' },
    { name: 'version true counts as 1', hello: { sessionToken: TOKEN, protocolVersion: true, pid: 9 }, line: 'app.hello accepted pid=9', reply: true },
  ];
  await withVigil(async (vigil) => {
    let generation = 0;
    for (const c of cases) {
      await t.test(c.name, async () => {
        generation += 1;
        const client = await vigil.connectAs(generation);
        const replies = [];
        client.on('helper.hello', (m) => replies.push(m));
        const seen = vigil.messages().filter((m) => m === c.line).length;
        client.send({ type: 'app.hello', ...c.hello });
        await vigil.waitForLog(c.line, { count: seen + 1 });
        await vigil.settle(client);
        await sleep(20);
        assert.equal(replies.length, c.reply ? 1 : 0);
        await client.close();
        await vigil.waitForLog(`socket client disconnected generation=${generation}`);
      });
    }
    assert.ok(!vigil.log().includes(TOKEN), 'the token never appears in the log');
  });
});

test('helper.hello has exactly its four members', async () => {
  await withVigil(async (vigil) => {
    const client = await vigil.connectAs(1);
    const reply = await client.hello(TOKEN);
    assert.deepEqual(reply, { type: 'helper.hello', protocolVersion: 1, helperVersion: '1', status: 'ready' });
  });
});

test('a re-hello with a wrong token keeps the connection authenticated; a good one is accepted again', async () => {
  await withVigil(async (vigil) => {
    const client = await vigil.authenticated(1, { pid: 11 });
    client.send({ type: 'app.hello', sessionToken: 'wrong', protocolVersion: 1, pid: 12 });
    await vigil.waitForLog('app.hello rejected token mismatch');
    client.configureHotkey('after-rejected', 'Cmd+Shift+Q');
    await vigil.waitForLog('hotkey.configure queued id=after-rejected accelerator=Cmd+Shift+Q');
    await client.hello(TOKEN, { pid: 13 });
    await vigil.waitForLog('app.hello accepted pid=13');
  });
});

test('hotkey.configure before app.hello is dropped and not replayed after it', async () => {
  await withVigil(async (vigil) => {
    const client = await vigil.connectAs(1);
    client.configureHotkey('early', 'Cmd+Shift+E');
    await vigil.waitForLog('hotkey.configure ignored before authentication');
    await client.hello(TOKEN);
    client.configureHotkey('late', 'Cmd+Shift+L');
    await vigil.waitForLog('hotkey.configure queued id=late accelerator=Cmd+Shift+L');
    assert.ok(!vigil.messages().some((m) => m.includes('early') && !m.includes('ignored')));
  });
});

test('app.state: nothing unauthenticated or for other states; normal-quit ends vigil with 0', async () => {
  await withVigil(async (vigil) => {
    const client = await vigil.connectAs(1);
    client.normalQuit();
    client.send({ type: 'panic.shutdownAck', id: 'x', snapshotPersisted: true });
    await vigil.settle(client);
    await sleep(100);
    assert.equal(vigil.child.exitCode, null);
    assert.ok(!vigil.messages().includes('normal quit received'));

    await client.hello(TOKEN);
    client.send({ type: 'app.state', state: 'busy' });
    client.send({ type: 'app.state' });
    await vigil.settle(client);
    await sleep(100);
    assert.equal(vigil.child.exitCode, null);

    client.normalQuit();
    const { code, signal } = await vigil.child.exited;
    assert.equal(signal, null);
    assert.equal(code, 0);
    assert.ok(vigil.messages().includes('normal quit received'));
  });
});

test('control characters in a value never forge a log line: every value is escaped', async () => {
  await withVigil(async (vigil) => {
    const client = await vigil.authenticated(1);
    client.configureHotkey('a\n1 force kill pid=1 id=forged\r\u001b[31m', 'Ctrl+\tAlt+V\\');
    await vigil.waitForLog(/^hotkey\.configure queued id=/);
    assert.ok(vigil.messages().includes(
      'hotkey.configure queued id=a\\n1 force kill pid=1 id=forged\\r\\x1b[31m accelerator=Ctrl+\\tAlt+V\\\\'), vigil.log());
    assert.ok(!vigil.messages().some((m) => m.startsWith('1 force kill')));
  });
});
