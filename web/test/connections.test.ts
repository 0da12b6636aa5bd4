// The Connections section's logic: the cards in words, the companions'
// status sentences, and the Smart Life sign-in's polling, which stops once
// the account is linked or the user cancels.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import {
  ADDRESS_PORT_RULE,
  addressPortProblem,
  applianceState,
  cardOf,
  type CardSaid,
  cardSaidNow,
  companionLines,
  fireTvNote,
  fireTvParams,
  type FireTvSaid,
  fireTvSaid,
  fireTvSaidNow,
  pairedName,
  pairedTelevision,
  pairingSaidNow,
  POLL_SECONDS,
  SmartLifeSignIn,
  summary,
  tapoAccounts,
  televisionPaired,
  televisionParams,
} from '../src/main/connections/connections';
import type { DeviceRecord } from '../src/bridge/methods';
import { companionState } from '../src/main/companion';
import { fakeTimers } from './fake_timers';

describe('connection cards', () => {
  test('each integration card says its state and details', () => {
    const cases: [string, Record<string, unknown>, string, string[]][] = [
      ['homeassistant', { connected: false }, 'Not connected', []],
      ['homeassistant', { connected: true, url: 'http://ha.local:8123', name: 'Home', version: '2024.6' }, 'Connected', ['Home 2024.6', 'http://ha.local:8123']],
      ['hue', { connected: true, host: '192.0.2.4' }, 'Connected', ['Hue Bridge', '192.0.2.4']],
      ['smartlife', { connected: true, userCode: 'abc', account: 'sam@example.com' }, 'Connected', ['Account: sam@example.com', 'User Code: abc']],
      ['homekit', { connected: true, count: 1, from: 'Phone' }, 'Connected', ['1 device in the catalogue', 'From Phone']],
      ['homekit', { connected: true, count: 1500 }, 'Connected', ['1,500 devices in the catalogue']],
      ['homekit', { connected: 'yes', count: 3 }, 'Not connected', []],
    ];
    for (const [id, card, state, lines] of cases) {
      const said = summary(id, card);
      assert.equal(said.state, state, id);
      assert.deepEqual(said.lines, lines, id);
    }
  });

  test('a card missing or malformed in the snapshot reads as empty', () => {
    assert.deepEqual(cardOf(undefined, 'hue'), {});
    assert.deepEqual(cardOf({ hue: 'connected' }, 'hue'), {});
    assert.deepEqual(cardOf({ hue: [1] }, 'hue'), {});
    assert.deepEqual(cardOf({ hue: { connected: true } }, 'hue'), { connected: true });
  });

  test('appliance cards as the refresh builds them', () => {
    const cases: [string, Record<string, unknown>, string][] = [
      ['firetv', {}, 'Not reported yet'],
      ['firetv', { configured: true, connected: false }, 'Set up, not reachable'],
      // The card's "message" is its fixed connection line, not its state.
      ['firetv', { configured: true, connected: false, message: 'Local remote connection' }, 'Set up, not reachable'],
      ['firetv', { configured: false, connected: false, message: 'Local Wi-Fi connection' }, 'Not set up'],
      ['firetv', { configured: true, connected: true, message: 'Local remote connection' }, 'Connected'],
      ['lg', { connected: true, attention: true }, 'Needs attention'],
      ['alexa', { connected: false, saved: true, phase: 'expired' }, 'Needs a fresh sign-in'],
      ['alexa', { connected: false, saved: true, phase: 'signing_in' }, 'Signing in'],
      ['tapo', { connected: false, configured: true }, 'Account saved'],
    ];
    for (const [id, card, state] of cases) assert.equal(applianceState(id, card), state, `${id} ${JSON.stringify(card)}`);
  });

  test('the companions are named and their status sentences kept as sent', () => {
    assert.deepEqual(companionLines({ alexa: 'Runtime files missing', cameras: 'Ready', other: 'x' }), [
      { id: 'cameras', name: 'Camera helper', status: 'Ready', ready: true },
      { id: 'alexa', name: 'Alexa bridge', status: 'Runtime files missing', ready: false },
    ]);
    assert.deepEqual(companionLines({ cameras: 5 }), []);
    assert.deepEqual(companionLines(null), []);
  });

  test('the LG television is paired by its address, with a name and MAC address only when given', () => {
    const cases: [{ address: string; name: string; mac: string }, Record<string, string> | null][] = [
      [{ address: ' 192.0.2.50 ', name: '', mac: '' }, { ip: '192.0.2.50' }],
      [
        { address: 'tv.local', name: ' Living room ', mac: 'a0:b1:c2:d3:e4:f5' },
        { ip: 'tv.local', name: 'Living room', mac: 'a0:b1:c2:d3:e4:f5' },
      ],
      // Nothing that shows: the television's own default.
      [{ address: 'tv.local', name: '\u3000\u200B ', mac: '' }, { ip: 'tv.local' }],
      [{ address: '  ', name: 'Living room', mac: '' }, null],
    ];
    for (const [form, params] of cases)
      assert.deepEqual(televisionParams(form), params && { params }, JSON.stringify(form));
  });

  test('a Fire TV or LG television name is refused before the helper is asked, in its sentences', () => {
    const controls = (what: string) => `Enter a ${what} without control characters, such as tabs or line breaks.`;
    const cases: [string, string | null, string | null][] = [
      // name, the Fire TV's problem, the television's
      ['\u0000', controls('device name'), controls('television name')],
      ['a\u0007b', controls('device name'), controls('television name')],
      ['Bedroom\tTV', controls('device name'), controls('television name')],
      [
        'x'.repeat(81),
        'Enter a device name of at most 80 characters.',
        'Enter a television name of at most 80 characters.',
      ],
      ['Den 👨‍👩‍👧', null, null],
    ];
    for (const [name, fireTv, television] of cases) {
      assert.equal(fireTvParams({ address: '192.0.2.60', name })?.problem ?? null, fireTv, JSON.stringify(name));
      assert.equal(televisionParams({ address: '192.0.2.50', name, mac: '' })?.problem ?? null, television);
    }
    assert.deepEqual(fireTvParams({ address: ' 192.0.2.60', name: '\u00a0Bedroom\n' }), {
      params: { ip: '192.0.2.60', name: 'Bedroom' },
    });
    assert.deepEqual(fireTvParams({ address: '192.0.2.60', name: '   ' }), { params: { ip: '192.0.2.60' } });
    assert.equal(fireTvParams({ address: ' ', name: 'Bedroom' }), null);
  });

  test('the LG pairing names the television as names from outside show: without direction controls', () => {
    const cases: [unknown, string | null][] = [
      [{ device: { name: 'Living room TV' } }, 'Living room TV'],
      // An override would show the name reversed, and the note's text with it.
      [{ device: { name: '\u202EVT moor gniviL' } }, 'VT moor gniviL'],
      [{ device: { name: 'تلفاز\u2067 ABC\u2069' } }, 'تلفاز ABC'],
      [{ device: { name: '\u202E ' } }, null],
      [{ device: { name: 7 } }, null],
      [{ connected: true }, null],
    ];
    for (const [answer, name] of cases) assert.equal(pairedTelevision(answer), name, JSON.stringify(answer));
  });

  test('a Fire TV enrolment or retry shows the helper\'s sentence, else whether it is connected', () => {
    const prompt =
      'The Fire TV asks whether to allow this computer. Accept the prompt on the television (choose "Always allow"), then choose Retry.';
    const cases: [unknown, string][] = [
      [{ id: 'firetv_0123456789abcdef', connected: false, message: prompt }, prompt],
      [{ id: 'firetv_0123456789abcdef', connected: true }, 'The Fire TV is connected.'],
      [{ connected: false, message: '' }, 'The Fire TV is not connected yet.'],
      [null, 'The Fire TV is not connected yet.'],
    ];
    for (const [answer, note] of cases) assert.equal(fireTvNote(answer), note, JSON.stringify(answer));
  });

  test('a Fire TV\'s sentence stays while that device is listed in the state the answer gave it', () => {
    const id = 'firetv_0123456789abcdef';
    const prompt =
      'The Fire TV asks whether to allow this computer. Accept the prompt on the television (choose "Always allow"), then choose Retry.';
    const asking = { id, connected: false, message: prompt };
    const connected = { id, connected: true };
    // A new record of the device each time (the store keeps an unchanged
    // record as the same object).
    const record = (available: boolean, extra: object = {}): DeviceRecord => ({ id, provider: 'firetv', available, ...extra });
    const other: DeviceRecord = { id: 'firetv_fedcba9876543210', provider: 'firetv', available: true };
    const stale = record(false);
    const notConnected = record(false);
    // The answer, the devices when it came, then the devices of each push
    // and whether the sentence shows after it.
    const cases: [string, unknown, DeviceRecord[], [DeviceRecord[], boolean][]][] = [
      ['asked, then still asking', asking, [notConnected], [[[notConnected], true], [[record(false, { name: 'Den' })], true]]],
      ['asked, then the last one removed', asking, [notConnected], [[[], false], [[notConnected], false]]],
      ['asked, then another one removed', asking, [notConnected, other], [[[notConnected], true]]],
      ['asked, then accepted: its row reads "Connected"', asking, [notConnected], [[[record(true)], false]]],
      // An enrolment answers before the state that lists the new device.
      ['enrolled, not listed yet', asking, [], [[[], true], [[notConnected], true], [[], false]]],
      ['enrolled and accepted before it was listed', asking, [], [[[record(true)], false]]],
      // A retry answers before the state that has it connected.
      ['connected by a retry', connected, [stale], [[[stale], true], [[record(true)], true], [[record(false)], false]]],
      ['an answer that names no device', { connected: true }, [], [[[], true], [[record(false)], true]]],
    ];
    for (const [name, answer, before, pushes] of cases) {
      let said: FireTvSaid | null = fireTvSaid(answer, before);
      said = fireTvSaidNow(said, before);
      assert.equal(said?.text, fireTvNote(answer), `${name}: as answered`);
      pushes.forEach(([devices, shown], index) => {
        said = fireTvSaidNow(said, devices);
        assert.equal(said !== null, shown, `${name}: push ${index + 1}`);
      });
    }
  });

  test('a note of the LG card stays while the card reads as it did when the note was said', () => {
    const paired = { connected: true };
    const cases: [string, boolean, Record<string, unknown>, Record<string, unknown>[], boolean][] = [
      ['paired, the card still as before the answer', true, { connected: false }, [], true],
      ['paired, the card then connected', true, { connected: false }, [paired], true],
      ['paired, then asking to be paired again', true, { connected: false }, [paired, { connected: true, attention: true }], false],
      ['paired, then forgotten elsewhere', true, paired, [{ connected: false }], false],
      ['forgotten, the card then not connected', false, paired, [{ connected: false }], true],
      ['forgotten, then paired again', false, paired, [{ connected: false }, { ...paired }], false],
    ];
    for (const [name, state, card, pushes, shown] of cases) {
      let said: CardSaid<string> | null = { text: 'note', state, seen: card };
      for (const now of [card, ...pushes]) said = cardSaidNow(said, now, televisionPaired);
      assert.equal(said !== null, shown, name);
    }
  });

  test('a pairing of the LG television reads paired from the state that shows it so, whichever of that state and the answer comes first', () => {
    const before = { connected: false };
    const paired = { connected: true };
    const note = 'Paired with Lounge.';
    // The states a view is handed, each with whether the pairing is under
    // way in it; `answeredAfter`: how many of them came before the answer
    // (which says the note of the card then).
    const pushes: [Record<string, unknown>, boolean][] = [
      [before, true],
      [{ ...before }, true],
      [paired, true],
      [{ ...paired }, false],
      [{ ...paired }, false],
    ];
    const shown = (answeredAfter: number) => {
      let said: CardSaid<string> | null = null;
      const read: (string | null)[] = [];
      pushes.forEach(([card, pairing], index) => {
        if (index === answeredAfter) said = { text: note, state: true, seen: card };
        said = pairingSaidNow(said, card, pairing, note);
        read.push(said?.text ?? null);
      });
      return read;
    };
    for (const answeredAfter of [2, 3, 4]) {
      const read = shown(answeredAfter);
      assert.deepEqual(read.slice(2), [note, note, note], `answered after ${answeredAfter} states: from the paired state on`);
    }
    // An answer that came before the state: said of the card as it stood.
    assert.deepEqual(shown(1).slice(1), [note, note, note, note]);
    // Not paired, or not pairing: nothing is said.
    assert.equal(pairingSaidNow(null, before, true, note), null);
    assert.equal(pairingSaidNow(null, { connected: true, attention: true }, true, note), null, 'asking to be paired again');
    assert.equal(pairingSaidNow(null, paired, false, note), null, 'paired, no pairing under way');
    // A forgetting said before gives way to the pairing's note.
    const forgotten: CardSaid<string> = { text: 'The television was forgotten.', state: false, seen: before };
    assert.equal(pairingSaidNow(forgotten, paired, true, note)?.text, note);
    // The name the state's record gives, else the answer's.
    assert.equal(pairedName('Lounge', { device: { name: 'LG television' } }), 'Lounge');
    assert.equal(pairedName(null, { device: { name: 'Den' } }), 'Den');
    assert.equal(pairedName(' ', {}), null);
  });

  test('the Tapo card offers an account form unless the helper says it takes no accounts, and then gives its sentence', () => {
    const helperSentence =
      'Tapo camera accounts and Tapo camera controls are not supported by this build of the camera helper.';
    const cases: [Record<string, unknown>, boolean, string | null][] = [
      [{ connected: false, configured: false, message: 'Account connection' }, true, null],
      [{ accountsSupported: true }, true, null],
      [{}, true, null],
      [{ accountsSupported: false, helperMessage: helperSentence }, false, helperSentence],
      [{ accountsSupported: false }, false, 'Tapo camera accounts are not supported by this build.'],
    ];
    for (const [card, offered, sentence] of cases)
      assert.deepEqual(tapoAccounts(card), { offered, sentence }, JSON.stringify(card));
  });

  test('a companion this build does not include says so in words, and is neither ready nor waited for', () => {
    assert.deepEqual(companionLines({ cameras: 'Ready', alexa: 'Runtime not packaged' })[1], {
      id: 'alexa',
      name: 'Alexa bridge',
      status: 'Not included in this build',
      ready: false,
    });
    assert.deepEqual(companionState({ alexa: 'Runtime not packaged' }, 'alexa'), {
      ready: false,
      included: false,
      sentence: 'Not included in this build',
    });
    for (const status of ['Starting', 'Runtime files missing', 'Connecting'])
      assert.equal(companionState({ alexa: status }, 'alexa').included, true, status);
  });
});

function signIn(polls: (() => Promise<{ connected?: boolean; info?: object }>)[], begin?: () => Promise<object>) {
  const timers = fakeTimers();
  const asked: [string, string][] = [];
  const flow = new SmartLifeSignIn({
    begin: (code) => (begin ? begin() : Promise.resolve({ token: `token-${code}`, qr: 'data:image/png;base64,AAAA' })),
    poll: (token, code) => {
      asked.push([token, code]);
      const next = polls.shift();
      return next ? next() : Promise.resolve({ connected: false });
    },
    later: timers.later,
    sentenceOf: (error) => (error as Error).message,
  });
  return { flow, timers, asked };
}

describe('the Smart Life sign-in', () => {
  test('shows the QR code, polls every few seconds with the token and User Code, and stops once linked', async () => {
    const info = { connected: true, userCode: 'u1', account: 'sam' };
    const { flow, timers, asked } = signIn([
      async () => ({ connected: false }),
      async () => {
        throw new Error('The network is down.'); // no answer yet: asked again
      },
      async () => ({ connected: true, info }),
    ]);
    await flow.begin('u1');
    assert.deepEqual(flow.state, { step: 'waiting', qr: 'data:image/png;base64,AAAA', token: 'token-u1', userCode: 'u1' });
    await timers.advance(POLL_SECONDS * 1000 - 1);
    assert.equal(asked.length, 0, 'not before the interval');
    for (let i = 0; i < 3; i++) await timers.advance(POLL_SECONDS * 1000);
    assert.deepEqual(asked, [['token-u1', 'u1'], ['token-u1', 'u1'], ['token-u1', 'u1']]);
    assert.deepEqual(flow.state, { step: 'connected', info });
    assert.equal(timers.pending, 0, 'nothing more is planned');
    await timers.advance(60_000);
    assert.equal(asked.length, 3);
  });

  test('cancelling stops the polling, and an answer still on its way is dropped', async () => {
    let answer!: (value: { connected: boolean }) => void;
    const { flow, timers, asked } = signIn([() => new Promise((resolve) => (answer = resolve))]);
    await flow.begin('u1');
    await timers.advance(POLL_SECONDS * 1000);
    assert.equal(asked.length, 1);
    flow.cancel();
    answer({ connected: true });
    await timers.advance(0);
    assert.deepEqual(flow.state, { step: 'idle' });
    await timers.advance(60_000);
    assert.equal(asked.length, 1);
    assert.equal(timers.pending, 0);
  });

  test('a refused User Code shows the native sentence and polls nothing', async () => {
    const { flow, timers, asked } = signIn([], () => Promise.reject(new Error('Tuya did not accept this User Code.')));
    await flow.begin('wrong');
    assert.deepEqual(flow.state, { step: 'failed', sentence: 'Tuya did not accept this User Code.' });
    await timers.advance(60_000);
    assert.equal(asked.length, 0);
  });

  test('a refused User Code goes once the code is edited, also when the edit came while it was on its way', async () => {
    const refusal = 'Tuya did not accept this User Code.';
    const refuse = () => Promise.reject(new Error(refusal));
    const shown = (flow: SmartLifeSignIn) => (flow.state.step === 'failed' ? flow.state.sentence : null);

    const after = signIn([], refuse).flow;
    await after.begin('wrong');
    assert.equal(shown(after), refusal);
    after.edited();
    assert.deepEqual(after.state, { step: 'idle' });

    let reject!: (error: Error) => void;
    const during = signIn([], () => new Promise((_, no) => (reject = no))).flow;
    const begun = during.begin('wrong');
    during.edited();
    reject(new Error(refusal));
    await begun;
    assert.deepEqual(during.state, { step: 'idle' });

    // An edit before the code is sent again does not hide that refusal.
    const again = signIn([], refuse).flow;
    again.edited();
    await again.begin('wrong');
    assert.equal(shown(again), refusal);
  });

  test('a new sign-in replaces the one waiting: only the new token is polled', async () => {
    const { flow, timers, asked } = signIn([]);
    await flow.begin('first');
    await flow.begin('second');
    await timers.advance(POLL_SECONDS * 1000);
    assert.deepEqual(asked, [['token-second', 'second']]);
    assert.equal(timers.pending, 1);
  });
});

describe('a typed Home Assistant or Hue Bridge address', () => {
  test('a port outside 1 to 65535 is refused in words; no port or a fitting one is left to the native checks', () => {
    const cases: [string, boolean][] = [
      ['homeassistant.local:8123', true],
      ['http://homeassistant.local:65535/lovelace', true],
      ['192.168.1.20', true],
      ['https://[fd00::2]:443', true],
      ['fd00::2', true], // an IPv6 address without brackets names no port
      ['  http://ha.example.com:65536  ', false],
      ['192.168.1.20:70000', false],
      ['https://192.168.1.20:0/', false],
      ['[fd00::2]:99999', false],
      ['homeassistant.local:', false],
      ['homeassistant.local:80a', false],
      ['http://user@house.local:123456', false],
    ];
    for (const [typed, fine] of cases) assert.equal(addressPortProblem(typed), fine ? null : ADDRESS_PORT_RULE, typed);
  });
});
