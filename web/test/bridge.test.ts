// The bridge: the envelope it posts, the native sentence of a refusal, the
// answers with "home" reaching the store, and the room pages' replies.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { afterEach, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { BridgeError, call, installQuarrowReply, observeStateAnswers, request, send, WINDOW_CLOSED } from '../src/bridge/bridge';
import { METHODS } from '../src/bridge/methods';

// The project's folder: the tests run from web/test-build.
const project = join(dirname(fileURLToPath(import.meta.url)), '..', '..');

type Handler = (message: unknown) => Promise<unknown>;
const host = globalThis as unknown as { webkit?: unknown; quarrow?: { reply: (id: unknown, a: unknown) => void } };

function withHandler(handler: Handler, quarrow?: (message: unknown) => void) {
  const posted: unknown[] = [];
  host.webkit = {
    messageHandlers: {
      orvello: {
        postMessage: (message: unknown) => {
          posted.push(message);
          return handler(message);
        },
      },
      ...(quarrow ? { quarrow: { postMessage: quarrow } } : {}),
    },
  };
  return posted;
}

afterEach(() => {
  delete host.webkit;
});

describe('call', () => {
  test('posts version 1 with the method and its parameters, and resolves with the answer', async () => {
    const posted = withHandler(async () => ({ status: 'adapter_acknowledged' }));
    const answer = await call('command', {
      deviceId: 'device_1',
      action: 'power',
      value: true,
      requestId: '00000000-0000-4000-8000-000000000000',
    });
    assert.deepEqual(answer, { status: 'adapter_acknowledged' });
    assert.deepEqual(posted, [
      {
        v: 1,
        method: 'command',
        params: { deviceId: 'device_1', action: 'power', value: true, requestId: '00000000-0000-4000-8000-000000000000' },
        answer: 'text',
      },
    ]);
  });

  test('sends an empty parameter object when none is given', async () => {
    const posted = withHandler(async () => ({}));
    await call('ready');
    assert.deepEqual(posted, [{ v: 1, method: 'ready', params: {}, answer: 'text' }]);
  });

  test('an answer handed over as its JSON text resolves as the value it writes, and a state reaches the store', async () => {
    const seen: unknown[] = [];
    const stop = observeStateAnswers((answer) => seen.push(answer));
    const cases: [string, unknown][] = [
      ['{"status":"adapter_acknowledged"}', { status: 'adapter_acknowledged' }],
      ['{"home":{"name":"Flat"},"devices":[{"id":"a"}],"stateStamp":4}', { home: { name: 'Flat' }, devices: [{ id: 'a' }], stateStamp: 4 }],
      ['"Flat"', 'Flat'],
      ['[]', []],
      ['null', null],
    ];
    for (const [text, value] of cases) {
      withHandler(async () => text);
      assert.deepEqual(await call('snapshot'), value, text);
    }
    stop();
    assert.deepEqual(seen, [cases[1][1]]);
  });

  test('a refusal rejects with the native sentence unchanged, whatever form it arrives in', async () => {
    const cases: [unknown, string][] = [
      [new Error('Enable an available device with that supported control first.'), 'Enable an available device with that supported control first.'],
      ['Select a current device.', 'Select a current device.'],
      [{ message: 'Invalid widget dimensions.' }, 'Invalid widget dimensions.'],
      [undefined, WINDOW_CLOSED],
    ];
    for (const [reason, sentence] of cases) {
      withHandler(() => Promise.reject(reason));
      await assert.rejects(call('snapshot'), (error: unknown) => {
        assert.ok(error instanceof BridgeError);
        assert.equal((error as Error).message, sentence);
        return true;
      });
    }
  });

  test('send asks for no answer and reads none: no state reaches the store, a refusal still rejects', async () => {
    const seen: unknown[] = [];
    const stop = observeStateAnswers((answer) => seen.push(answer));
    const posted = withHandler(async () => '{"home":{"name":"Flat"}}');
    assert.equal(await send('device.edit', { id: 'ha_lamp', enabled: true }), undefined);
    assert.deepEqual(posted, [{ v: 1, method: 'device.edit', params: { id: 'ha_lamp', enabled: true }, answer: 'none' }]);
    withHandler(() => Promise.reject(new Error('Device not found.')));
    await assert.rejects(send('device.edit', { id: 'gone', enabled: true }), { message: 'Device not found.' });
    stop();
    assert.deepEqual(seen, []);
  });

  test('without the host the call is refused with the closed-window sentence', async () => {
    await assert.rejects(call('ready'), { message: WINDOW_CLOSED });
  });

  test('answers that carry "home" reach the observers; other answers do not', async () => {
    const seen: unknown[] = [];
    const stop = observeStateAnswers((answer) => seen.push(answer));
    withHandler(async (message) =>
      (message as { method: string }).method === 'ready' ? { home: { name: 'Flat' } } : { found: [] },
    );
    await call('ready');
    await call('services.discover', { service: 'hue' });
    stop();
    assert.deepEqual(seen, [{ home: { name: 'Flat' } }]);
  });
});

describe('the method map', () => {
  test('names exactly the methods the native side answers: its window methods and its page actions', () => {
    const source = (path: string) => readFileSync(join(project, path), 'utf8');
    const windowMethods = [...source('app/web/window_methods.cpp').matchAll(/method == "([^"]+)"/g)].map((m) => m[1]);
    const pageActions = [...source('app/dispatch/page_actions.cpp').matchAll(/Entry\{"([^"]+)",/g)].map((m) => m[1]);
    assert.ok(windowMethods.length >= 17 && pageActions.length >= 55, 'the native lists were not found');
    const native = [...new Set([...windowMethods, ...pageActions])].sort();
    assert.deepEqual(Object.keys(METHODS).sort(), native);
  });
});

describe('room messages', () => {
  test('a request posts its type and call id and settles with the host reply, an error answer rejecting', async () => {
    const posted: Record<string, unknown>[] = [];
    withHandler(async () => ({}), (message) => posted.push(message as Record<string, unknown>));
    installQuarrowReply();
    const saved = request('savePlan', { config: { rooms: [] } });
    const refused = request('openDevice', { id: 'x' });
    assert.equal(posted.length, 2);
    assert.equal(posted[0].type, 'savePlan');
    assert.deepEqual(posted[0].config, { rooms: [] });
    const [first, second] = posted.map((m) => m.callId);
    assert.equal(typeof first, 'number');
    assert.notEqual(first, second);
    // Answers may come in any order; a reply for an unknown call changes nothing.
    host.quarrow!.reply(second, { error: 'This floor-plan item is not linked to a current device.' });
    host.quarrow!.reply(999, { ok: true });
    host.quarrow!.reply(first, { ok: true });
    assert.deepEqual(await saved, { ok: true });
    await assert.rejects(refused, { message: 'This floor-plan item is not linked to a current device.' });
  });
});
