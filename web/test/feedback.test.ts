// A sent command's note shows how the application settled it, and nothing
// else: a tile reads its device's own record, the Activity list and the
// runs of groups and scenes the snapshot's "sentCommands". No page keeps a
// clock or judges a note by the state at hand, so a line the application
// settled "not confirmed" stays so on every page, whatever the device
// reports afterwards.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import type { DeviceRecord } from '../src/bridge/methods';
import { activityLines } from '../src/main/activity/activity';
import { memberResults, resultSummary, settledResults } from '../src/main/scenes/scenes';
import { controlsFor, statusLine } from '../src/shared/tiles/controls';
import {
  commandNote,
  lineNote,
  type OwnCommand,
  recordCommands,
  shownValue,
  tileCommands,
  tileNote,
} from '../src/shared/tiles/feedback';
import { homeAssistantLight, lgTelevision } from './records';

const SENT = { status: 'adapter_acknowledged', text: 'Request sent; checking device feedback.', error: false };

// A command as a device's record tells it: each made later than the one
// before.
let ordered = 0;
const told = (action: string, value: unknown, outcome: string, more: Record<string, unknown> = {}) => ({
  order: ++ordered,
  action,
  value,
  outcome,
  ...(outcome === 'checking' ? { message: SENT.text } : {}),
  ...more,
});
// The light as its record reaches a tile: the state it reports and the
// commands its record tells.
const light = (state: Record<string, unknown>, sentCommands?: Record<string, unknown>): DeviceRecord => ({
  ...homeAssistantLight,
  state,
  ...(sentCommands ? { sentCommands } : {}),
});
// What a tile made anew says of `device`'s last command: "word text".
const noteOf = (device: DeviceRecord) => tileNote(device, tileCommands(device).latest);
const note = (device: DeviceRecord) => noteOf(device) ?? { word: '', text: '', error: false };

describe('a tile’s note after a command was sent', () => {
  test('reads confirmed as the application settled it, with the value reported in the control’s own scale', () => {
    const cases: [string, string, unknown, string][] = [
      ['switched on', 'power', true, 'The device reported On.'],
      // 82 % is 209 of 255 on the server, which reads back as 81.96 %.
      ['a slider', 'brightness', (209 / 255) * 100, 'The device reported 82%.'],
      // 2700 K is 370 mired, which reads back as 2702.7 K.
      ['a colour temperature', 'kelvin', 1e6 / 370, 'The device reported 2703 K.'],
      ['a colour in capitals', 'color', '#FF8800', 'The device reported #FF8800.'],
    ];
    for (const [name, action, reported, text] of cases)
      assert.deepEqual(
        note(light({}, { r1: told(action, reported, 'confirmed', { reported }) })),
        { word: 'Confirmed', text, error: false },
        name,
      );
  });

  test('is not judged by the state at hand: it tells the answer until the application settles it, then how', () => {
    const sent = { word: 'Sent', text: SENT.text, error: false };
    // The device already reports On while the application still checks.
    assert.deepEqual(note(light({ power: true }, { r1: told('power', true, 'checking') })), sent);
    assert.deepEqual(note(light({ power: false }, { r1: told('power', true, 'checking') })), sent);
    // The time ran out without a report of On: not confirmed, and a later
    // report of On (31 s) changes nothing.
    const unconfirmed = told('power', true, 'unconfirmed', { reported: false });
    for (const power of [false, true])
      assert.deepEqual(note(light({ power }, { r1: unconfirmed })), {
        word: 'Sent, not confirmed',
        text: 'The device reported Off.',
        error: false,
      });
    assert.deepEqual(note(light({ power: false }, { r1: told('power', true, 'unconfirmed') })), {
      word: 'Sent, not confirmed',
      text: '',
      error: false,
    });
  });

  test('tells the latest command of all, a command not sent with its answer, and nothing while one is sent', () => {
    const cases: [string, Record<string, unknown>, string, boolean][] = [
      ['the brightness after the switch', { r1: told('power', true, 'unconfirmed'), r2: told('brightness', 60, 'checking') }, `Sent ${SENT.text}`, false],
      // Request ids sort otherwise than the commands were made.
      ['the switch after the brightness', { r2: told('brightness', 60, 'checking'), r1: told('power', true, 'confirmed', { reported: true }) }, 'Confirmed The device reported On.', false],
      ['refused by the bridge', { r1: told('power', true, 'confirmed', { reported: true }), r2: told('brightness', 60, 'failed', { status: 'failed', message: 'The bridge refused.' }) }, 'Failed The bridge refused.', true],
      ['its route failed', { r1: told('power', true, 'failed', { status: 'outcome_unknown', message: 'Check the device before sending another request.' }) }, 'Not confirmed Check the device before sending another request.', false],
      ['being sent after a confirmed one', { r1: told('power', true, 'confirmed', { reported: true }), r2: told('brightness', 60, 'sending') }, ' ', false],
      ['none told', {}, ' ', false],
    ];
    for (const [name, sentCommands, shown, error] of cases) {
      const { word, text, error: isError } = note(light({ power: true, brightness: 40 }, sentCommands));
      assert.equal(`${word} ${text}`, shown, name);
      assert.equal(isError, error, name);
    }
  });

  test('a record entry of another shape is no command, and a repeat keeps its answer', () => {
    const odd = { a: { action: 'power', outcome: 'checking' }, b: { order: 1, outcome: 'checking' }, c: told('power', true, 'guessing'), d: 'checking' };
    assert.deepEqual(recordCommands(light({}, odd)), []);
    assert.deepEqual(recordCommands(light({}, ['x'] as unknown as Record<string, unknown>)), []);
    const repeat = { status: 'outcome_unknown', text: 'Check the device before sending another request.', error: false };
    assert.deepEqual(commandNote(repeat, null).word, 'Not confirmed');
  });
});

describe('the Activity list of sent commands', () => {
  test('each sent command reads as the application settled it; unknown and other entries read as stored', () => {
    const at = 1_900_000_000; // seconds, as the activity entries hold it
    const items = [
      { id: 'checking', name: 'Kitchen', action: 'power', at, status: 'adapter_acknowledged' },
      { id: 'confirmed', name: 'Kitchen', action: 'power', at, status: 'adapter_acknowledged' },
      { id: 'other', name: 'Kitchen', action: 'brightness', at, status: 'adapter_acknowledged' },
      { id: 'unknown', name: 'Kitchen', action: 'power', at, status: 'adapter_acknowledged' },
      { id: 'refused', name: 'Kitchen', action: 'power', at, status: 'failed' },
    ];
    const asked = { deviceId: homeAssistantLight.id, action: 'power', value: true };
    const sent = {
      checking: { outcome: 'checking', ...asked },
      confirmed: { outcome: 'confirmed', reported: true, ...asked },
      other: { outcome: 'unconfirmed', reported: 60, ...asked, action: 'brightness', value: 10 },
      refused: { outcome: 'checking', ...asked },
    };
    assert.deepEqual(
      activityLines(items, undefined, sent).map((line) => [line.key, line.status]),
      [
        // However long ago it was sent: the page keeps no clock.
        ['0:checking', 'Sent'],
        ['1:confirmed', 'Confirmed'],
        ['2:other', 'Sent, not confirmed'],
        ['3:unknown', 'Sent'],
        ['4:refused', 'Failed'],
      ],
    );
  });

  test('after a restart a line shows the outcome it settled to, and one that never settled is not confirmed', () => {
    const at = 1_900_000_000;
    const items = [
      { id: 'settled', name: 'Alpha lamp', action: 'power', at, status: 'adapter_acknowledged' },
      { id: 'never', name: 'Alpha lamp', action: 'power', at, status: 'adapter_acknowledged' },
    ];
    // As a model built again tells them: only the outcome.
    const sent = { settled: { outcome: 'confirmed', reported: true }, never: { outcome: 'unconfirmed' } };
    assert.deepEqual(
      activityLines(items, undefined, sent).map((line) => line.status),
      ['Confirmed', 'Sent, not confirmed'],
    );
  });
});

describe('a command not confirmed in its time', () => {
  test('stays not confirmed on every page when its device reports the value asked for at 31 s', () => {
    const at = 1_900_000_000;
    // The application settled it when its 30 s ran out; the light reports
    // On a second later.
    const settled = { outcome: 'unconfirmed', deviceId: homeAssistantLight.id, action: 'power', value: true };
    const sent = { r1: settled };
    const now = light({ power: true }, { r1: told('power', true, 'unconfirmed') });
    const pages: [string, () => string][] = [
      ['a tile', () => note(now).word],
      [
        'the Activity list',
        () => activityLines([{ id: 'r1', name: 'Kitchen', action: 'power', at, status: 'adapter_acknowledged' }], undefined, sent)[0].status,
      ],
      [
        'a group’s line',
        () => {
          const answer = { results: [{ ...SENT, message: SENT.text, requestId: 'r1' }] };
          const lines = memberResults(answer, [now.id], new Map([[now.id, now]]), [], [{ action: 'power', value: true }]);
          return settledResults(lines, new Map([[now.id, now]]), sent)[0].text;
        },
      ],
    ];
    for (const [page, shown] of pages) assert.equal(shown(), 'Sent, not confirmed', page);
  });

  test('tells what its device reported then, which stays true once the device reports otherwise', () => {
    const at = 1_900_000_000;
    // Settled with Off reported within the 30 s; the light reports On now.
    const settled = { outcome: 'unconfirmed', reported: false, deviceId: homeAssistantLight.id, action: 'power', value: true };
    const now = light({ power: true }, { r1: { ...settled, order: 1 } });
    assert.deepEqual(note(now), { word: 'Sent, not confirmed', text: 'The device reported Off.', error: false }, 'a tile');
    const answer = { results: [{ ...SENT, message: SENT.text, requestId: 'r1' }] };
    const lines = memberResults(answer, [now.id], new Map([[now.id, now]]), [], [{ action: 'power', value: true }]);
    const [line] = settledResults(lines, new Map([[now.id, now]]), { r1: settled });
    assert.deepEqual([line.outcome, line.text], ['unconfirmed', 'Reported Off'], 'a group’s line');
    // A confirmed note as well: the device may be switched at the wall later.
    const confirmed = light({ power: false }, { r1: { ...settled, order: 1, outcome: 'confirmed', reported: true } });
    assert.deepEqual(note(confirmed), { word: 'Confirmed', text: 'The device reported On.', error: false });
    assert.equal(
      activityLines([{ id: 'r1', name: 'Kitchen', action: 'power', at, status: 'adapter_acknowledged' }], undefined, { r1: settled })[0].status,
      'Sent, not confirmed',
    );
  });
});

describe('a press that its device never reports', () => {
  // A Fire TV's key: the application settles its command by its answer.
  const fireTv: DeviceRecord = {
    id: 'firetv_den',
    name: 'Den Fire TV',
    kind: 'media',
    available: true,
    enabled: true,
    capabilities: { power: { type: 'boolean' }, key: { type: 'enum', choices: ['home', 'back'], reported: false } },
    state: { power: true },
  };
  const accepted = { status: 'adapter_acknowledged', text: 'The Fire TV accepted the command.', error: false };
  const answered = { outcome: 'answered', deviceId: fireTv.id, action: 'key', value: 'home' };

  test('reads sent with its answer’s words on a tile, in Activity and in a scene’s line, never checked nor unconfirmed', () => {
    const record = { ...fireTv, sentCommands: { r1: told('key', 'home', 'answered', { message: accepted.text }) } };
    assert.deepEqual(noteOf(record), { word: 'Sent', text: 'The Fire TV accepted the command.', error: false }, 'a tile');
    assert.deepEqual(
      shownValue(controlsFor(record).find((c) => c.action === 'key')!, tileCommands(record).byAction.get('key')),
      { value: undefined, unconfirmed: false, pending: false },
      'its control, never marked',
    );

    const at = 1_900_000_000;
    const entry = { id: 'r1', name: 'Den Fire TV', action: 'key', at, status: 'adapter_acknowledged' };
    assert.equal(activityLines([entry], undefined, { r1: answered })[0].status, 'Sent', 'Activity');
    assert.equal(activityLines([entry], undefined, { r1: { outcome: 'answered' } })[0].status, 'Sent', 'Activity after a restart');

    const byId = new Map([[fireTv.id, fireTv]]);
    const run = (message: string) =>
      settledResults(
        memberResults({ results: [{ status: 'adapter_acknowledged', message, requestId: 'r1' }] }, [fireTv.id], byId, ['Key'], [{ action: 'key', value: 'home' }]),
        byId,
        { r1: answered },
      );
    const [line] = run(accepted.text);
    assert.deepEqual([line.outcome, line.text], ['done', 'The Fire TV accepted the command.'], 'a scene’s line');
    assert.equal(resultSummary([line]), '1 of 1 done');
    assert.deepEqual(
      run('').map((l) => [l.outcome, l.text]),
      [['done', 'Done']],
      'an answer without words',
    );
  });
});

describe('what a tile’s controls show while and after a command', () => {
  const asked = (value: unknown, pending = false) => ({ value, unconfirmed: true, pending });
  const reported = (value: unknown) => ({ value, unconfirmed: false, pending: false });
  const record = (device: DeviceRecord, state: Record<string, unknown>, sentCommands?: Record<string, unknown>) => ({
    ...device,
    state: { ...device.state, ...state },
    ...(sentCommands ? { sentCommands } : {}),
  });
  // What each control of a tile of `device` shows, by action (`own`: the
  // tile's own command, the page holding `state`).
  const shows = (device: DeviceRecord, own: OwnCommand | null = null, state?: unknown) => {
    const commands = tileCommands(device, own, state);
    return Object.fromEntries(
      controlsFor(device).map((control) => [control.action, shownValue(control, commands.byAction.get(control.action))]),
    );
  };

  test('while being sent or checked the value asked, marked, then what the device reports, whatever the outcome, for every kind of control', () => {
    // The control, the value asked, and the value the device keeps
    // reporting instead.
    const kinds: [string, DeviceRecord, string, unknown, unknown][] = [
      ['a switch', homeAssistantLight, 'power', true, false],
      ['a slider', homeAssistantLight, 'brightness', 91, 40],
      ['a colour', homeAssistantLight, 'color', '#804020', '#ffffff'],
      ['a choice', lgTelevision, 'input', 'HDMI_1', 'HDMI_2'],
    ];
    for (const [kind, device, action, value, other] of kinds) {
      const at = (state: unknown, outcome: string, more: Record<string, unknown> = {}) =>
        record(device, { [action]: state }, { r1: told(action, value, outcome, more) });
      const stages: [string, DeviceRecord, { value: unknown; unconfirmed: boolean; pending: boolean }][] = [
        ['being sent', at(other, 'sending'), asked(value, true)],
        ['being checked', at(other, 'checking'), asked(value)],
        // A read begun before the answer brings the value asked: the mark
        // stays with the note until the command settles.
        ['being checked, reported already', at(value, 'checking'), asked(value)],
        ['confirmed', at(value, 'confirmed', { reported: value }), reported(value)],
        ['not confirmed', at(other, 'unconfirmed', { reported: other }), reported(other)],
        ['not confirmed, nothing reported', at(other, 'unconfirmed'), reported(other)],
        ['settled by its answer', at(other, 'answered'), reported(other)],
        ['not sent', at(other, 'failed', { status: 'failed' }), reported(other)],
      ];
      for (const [stage, now, expected] of stages) assert.deepEqual(shows(now)[action], expected, `${kind}, ${stage}`);
    }
  });

  // Held at the server: the switch off, 60 %, green and the fan at Low.
  // Every tile made from these records, in whichever view, shows them.
  test('four held commands show on a tile made anew from the records alone, and as they settle', () => {
    const lamp = record(homeAssistantLight, { power: true, brightness: 28, color: '#ffffff' }, {
      r1: told('power', false, 'checking'),
      r2: told('brightness', 60, 'checking'),
      r3: told('color', '#00ff00', 'checking'),
    });
    const climate: DeviceRecord = {
      id: 'device_ac',
      name: 'Bedroom AC',
      kind: 'climate',
      available: true,
      enabled: true,
      capabilities: { fan: { type: 'enum', choices: ['low', 'high'] } },
      state: { fan: 'high' },
      sentCommands: { r4: told('fan', 'low', 'checking') },
    };
    const held = shows(lamp);
    assert.deepEqual([held.power, held.brightness, held.color], [asked(false), asked(60), asked('#00ff00')]);
    assert.deepEqual(shows(climate).fan, asked('low'));
    for (const device of [lamp, climate]) assert.deepEqual(note(device), { word: 'Sent', text: SENT.text, error: false });
    // Their time ran out (34 s): each reads as Activity does, the controls
    // what the devices report.
    const settle = (device: DeviceRecord) => ({
      ...device,
      sentCommands: Object.fromEntries(
        Object.entries(device.sentCommands as Record<string, Record<string, unknown>>).map(([id, entry]) => [
          id,
          { ...entry, outcome: 'unconfirmed', message: undefined },
        ]),
      ),
    });
    const late = shows(settle(lamp));
    assert.deepEqual([late.power, late.brightness, late.color], [reported(true), reported(28), reported('#ffffff')]);
    assert.deepEqual(shows(settle(climate)).fan, reported('high'));
    for (const device of [lamp, climate]) assert.equal(note(settle(device)).word, 'Sent, not confirmed');
  });

  test('a command to another control of the device changes nothing a control shows', () => {
    // Switched on, then brightness 91 and 60; the light reports off at 40 %
    // until the server applies them.
    const light = (sentCommands: Record<string, unknown>, state: Record<string, unknown> = {}) =>
      record(homeAssistantLight, { power: false, brightness: 40, ...state }, sentCommands);
    const on = told('power', true, 'checking');
    const cases: [string, DeviceRecord, Record<string, unknown>][] = [
      ['the brightness being sent', light({ r1: on, r2: told('brightness', 91, 'sending') }), { power: asked(true), brightness: asked(91, true) }],
      ['all three being checked', light({ r1: on, r2: told('brightness', 91, 'checking'), r3: told('brightness', 60, 'checking') }), { power: asked(true), brightness: asked(60) }],
      [
        'the brightness confirmed first',
        light({ r1: on, r2: told('brightness', 91, 'confirmed', { reported: 60 }), r3: told('brightness', 60, 'confirmed', { reported: 60 }) }, { brightness: 60 }),
        { power: asked(true), brightness: reported(60) },
      ],
      ['the brightness not sent', light({ r1: on, r2: told('brightness', 91, 'checking'), r3: told('brightness', 60, 'failed') }), { power: asked(true), brightness: reported(40) }],
      [
        'the switch not confirmed, the brightness still checked',
        light({ r1: told('power', true, 'unconfirmed', { reported: false }), r3: told('brightness', 60, 'checking') }),
        { power: reported(false), brightness: asked(60) },
      ],
    ];
    for (const [name, device, expected] of cases) {
      const shown = shows(device);
      assert.deepEqual({ power: shown.power, brightness: shown.brightness }, expected, name);
      assert.deepEqual(shown.color, reported(undefined), `${name}: the colour`);
    }
  });

  test('a newer command to the same control takes the place of the older, whichever settles first', () => {
    const light = (power: boolean, sentCommands: Record<string, unknown>) => record(homeAssistantLight, { power }, sentCommands);
    const cases: [string, () => DeviceRecord, unknown][] = [
      ['the newer being sent', () => light(true, { r1: told('power', true, 'checking'), r2: told('power', false, 'sending') }), asked(false, true)],
      ['both being checked', () => light(true, { r1: told('power', true, 'checking'), r2: told('power', false, 'checking') }), asked(false)],
      ['the older confirmed', () => light(true, { r1: told('power', true, 'confirmed', { reported: true }), r2: told('power', false, 'checking') }), asked(false)],
      ['the newer confirmed, the older still checked', () => light(false, { r2: told('power', true, 'checking'), r1: told('power', false, 'confirmed', { reported: false }) }), reported(false)],
    ];
    for (const [name, device, expected] of cases) assert.deepEqual(shows(device()).power, expected, name);
  });

  test('the view that sent a command shows it until a state tells it, and then only what the state tells', () => {
    const before = { stamp: 1 };
    const after = { stamp: 2 };
    const own = { requestId: 'mine', action: 'power', value: false };
    const answered = (status: string, text: string): OwnCommand => ({ ...own, answer: { status, text, error: status === 'failed' }, answeredIn: before });
    const bare = record(homeAssistantLight, { power: true });
    const cases: [string, DeviceRecord, OwnCommand, unknown, unknown, string][] = [
      ['pressed, no state yet', bare, own, before, asked(false, true), ' '],
      ['answered, in the state the answer came with', bare, answered('adapter_acknowledged', SENT.text), before, asked(false), `Sent ${SENT.text}`],
      ['refused by the bridge, in that state', bare, answered('failed', 'The bridge refused.'), before, reported(true), 'Failed The bridge refused.'],
      // A state made after the answer tells nothing of it: it is gone (a
      // state tells every command it has not forgotten).
      ['answered, a later state tells nothing', bare, answered('adapter_acknowledged', SENT.text), after, reported(true), ' '],
      [
        'the record tells it: the record wins',
        record(homeAssistantLight, { power: false }, { mine: told('power', false, 'confirmed', { reported: false }) }),
        answered('adapter_acknowledged', SENT.text),
        before,
        reported(false),
        'Confirmed The device reported Off.',
      ],
    ];
    for (const [name, device, mine, state, expected, shownNote] of cases) {
      assert.deepEqual(shows(device, mine, state).power, expected, name);
      const { word, text } = tileNote(device, tileCommands(device, mine, state).latest) ?? { word: '', text: '' };
      assert.equal(`${word} ${text}`, shownNote, `${name}: the note`);
    }
  });
});

describe('the line of a tile whose device cannot be used', () => {
  // What the status line says: "word — text".
  const line = (device: DeviceRecord) => {
    const commands = tileCommands(device);
    const why = device.available === true ? '' : statusLine(device);
    const shown = lineNote(tileNote(device, commands.latest), commands.latest, why);
    return shown ? [shown.word, shown.text].filter(Boolean).join(' — ') : '';
  };
  const refusal =
    'The LG television at that address shows another certificate than when it was paired. If the television was replaced or reset, enter its address on the LG television card in Connections and choose Pair.';
  const accepted = 'The LG television accepted the change.';
  const television = (more: Partial<DeviceRecord>, sentCommands: Record<string, unknown>): DeviceRecord => ({
    ...lgTelevision,
    ...more,
    sentCommands,
  });
  const refused = { available: false, message: refusal, state: {} };

  test('says why over the note of a command that has ended, and keeps the note of one still under way', () => {
    const cases: [string, DeviceRecord, string][] = [
      ['refused for its certificate after a press was answered', television(refused, { r1: told('mute', true, 'answered', { message: accepted }) }), refusal],
      ['after a press was confirmed', television(refused, { r1: told('volume', 20, 'confirmed', { reported: 20 }) }), refusal],
      ['after a press that failed', television(refused, { r1: told('volume', 20, 'failed', { status: 'failed', message: 'The LG television refused the change.' }) }), refusal],
      ['a press still being checked', television(refused, { r1: told('volume', 20, 'checking') }), `Sent — ${SENT.text}`],
      ['a press still being sent: nothing yet, why stands', television(refused, { r1: told('volume', 20, 'sending') }), refusal],
      ['gone from Home Assistant, no command', light({}, undefined), ''],
      ['available: the note of its press', television({}, { r1: told('mute', true, 'answered', { message: accepted }) }), `Sent — ${accepted}`],
      ['unavailable without a sentence: the note stays', television({ available: false }, { r1: told('mute', true, 'answered', { message: accepted }) }), `Sent — ${accepted}`],
    ];
    for (const [name, device, expected] of cases) assert.equal(line(device), expected, name);
    const gone = { ...light({}), available: false, message: 'Home Assistant no longer lists this device.' };
    assert.equal(line(gone), 'Home Assistant no longer lists this device.');
    assert.equal(line({ ...gone, message: 'Home Assistant reports it unavailable.' }), 'Home Assistant reports it unavailable.');
  });
});
