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
import { controlsFor } from '../src/shared/tiles/controls';
import {
  answered,
  type Asked,
  type Asking,
  awaitsSettling,
  commandNote,
  commandsFeedback,
  type Feedback,
  NO_COMMANDS,
  type PageState,
  sending,
  shownValue,
  type TileCommands,
  tileFeedback,
} from '../src/shared/tiles/feedback';
import { homeAssistantLight, lgTelevision } from './records';

const SENT = { status: 'adapter_acknowledged', text: 'Request sent; checking device feedback.', error: false };

// The light as its record reaches a tile: the state it reports and how its
// commands settled.
const light = (state: Record<string, unknown>, sentCommands?: Record<string, unknown>): DeviceRecord => ({
  ...homeAssistantLight,
  state,
  ...(sentCommands ? { sentCommands } : {}),
});
const ask = (action: string): Asked => ({ requestId: 'r1', action });
const note = (asked: Asked, device: DeviceRecord, seen: { requestId: string; feedback: Feedback } | null = null) =>
  commandNote(SENT, tileFeedback(device, asked, seen));

describe('a tile’s note after a command was sent', () => {
  test('reads confirmed as the application settled it, with the value reported in the control’s own scale', () => {
    const cases: [string, Asked, unknown, string][] = [
      ['switched on', ask('power'), true, 'The device reported On.'],
      // 82 % is 209 of 255 on the server, which reads back as 81.96 %.
      ['a slider', ask('brightness'), (209 / 255) * 100, 'The device reported 82%.'],
      // 2700 K is 370 mired, which reads back as 2702.7 K.
      ['a colour temperature', ask('kelvin'), 1e6 / 370, 'The device reported 2703 K.'],
      ['a colour in capitals', ask('color'), '#FF8800', 'The device reported #FF8800.'],
    ];
    for (const [name, asked, reported, text] of cases)
      assert.deepEqual(
        note(asked, light({}, { r1: { outcome: 'confirmed', reported } })),
        { word: 'Confirmed', text, error: false },
        name,
      );
  });

  test('is not judged by the state at hand: it keeps the answer until the application settles it, then stays', () => {
    const asked = ask('power');
    // The device already reports On while the application still checks.
    assert.deepEqual(note(asked, light({ power: true }, { r1: { outcome: 'checking' } })), {
      word: 'Sent',
      text: SENT.text,
      error: false,
    });
    assert.deepEqual(note(asked, light({ power: false })), { word: 'Sent', text: SENT.text, error: false }, 'not told yet');
    // The time ran out without a report of On: not confirmed, and a later
    // report of On (31 s) changes nothing.
    const unconfirmed = light({ power: false }, { r1: { outcome: 'unconfirmed', reported: false } });
    assert.deepEqual(note(asked, unconfirmed), {
      word: 'Sent, not confirmed',
      text: 'The device reported Off.',
      error: false,
    });
    const seen = { requestId: 'r1', feedback: tileFeedback(unconfirmed, asked, null)! };
    assert.equal(note(asked, light({ power: true }, { r1: { outcome: 'unconfirmed', reported: false } })).word, 'Sent, not confirmed');
    // Newer commands of the device took its place in the record: the tile
    // keeps what it saw.
    assert.equal(note(asked, light({ power: true }, { r2: { outcome: 'confirmed', reported: true } }), seen).word, 'Sent, not confirmed');
    assert.deepEqual(note(asked, light({ power: false }, { r1: { outcome: 'unconfirmed' } })), {
      word: 'Sent, not confirmed',
      text: '',
      error: false,
    });
  });

  test('never reads as being checked once the application has settled it, however the page learns it', () => {
    const asked = ask('power');
    const confirmed = { outcome: 'confirmed', reported: true };
    const sawChecking = { requestId: 'r1', feedback: { outcome: 'checking' } as Feedback };
    const sawConfirmed = { requestId: 'r1', feedback: { outcome: 'confirmed', reported: 'On' } as Feedback };
    const cases: [string, DeviceRecord, { requestId: string; feedback: Feedback } | null, PageState | undefined, string][] = [
      // Switched on at the tile, then three brightness commands from
      // elsewhere, all four settled by one read: the record tells each.
      [
        'settled with three others in one read',
        light({ power: true }, { r1: confirmed, r2: confirmed, r3: confirmed, r4: confirmed }),
        sawChecking,
        { sent: {}, newer: true },
        'Confirmed The device reported On.',
      ],
      // The record's 30 s for it ended while the page was not pushed (a
      // hidden quick panel): the page's recent commands tell it.
      ['told by the page’s recent commands only', light({ power: true }), sawChecking, { sent: { r1: confirmed }, newer: true }, 'Confirmed The device reported On.'],
      ['seen being checked, told by nothing any more', light({ power: true }), sawChecking, { sent: {}, newer: true }, 'Sent '],
      ['seen being checked, without the page’s state', light({ power: true }), sawChecking, undefined, 'Sent '],
      ['seen settled, told by nothing any more', light({ power: false }), sawConfirmed, { sent: {}, newer: true }, 'Confirmed The device reported On.'],
      // The panel was hidden before any state told of the command, and
      // shown once it was forgotten: that state was made after the answer.
      ['never seen, a state made after the answer tells nothing', light({ power: true }), null, { sent: {}, newer: true }, 'Sent '],
      // The state that tells of it is still on its way: the answer stands.
      ['never seen, the state the answer came with', light({ power: false }), null, { sent: {}, newer: false }, `Sent ${SENT.text}`],
    ];
    for (const [name, device, seen, page, shown] of cases) {
      const { word, text } = commandNote(SENT, tileFeedback(device, asked, seen, page));
      assert.equal(`${word} ${text}`, shown, name);
    }
  });

  test('a refusal or a repeat keeps its answer', () => {
    const failed = { status: 'failed', text: 'The bridge refused.', error: true };
    assert.deepEqual(commandNote(failed, null), { word: 'Failed', text: 'The bridge refused.', error: true });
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
    const now = light({ power: true }, { r1: { outcome: 'unconfirmed' } });
    const pages: [string, () => string][] = [
      ['a tile', () => note(ask('power'), now).word],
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
    const now = light({ power: true }, { r1: settled });
    assert.deepEqual(note(ask('power'), now), { word: 'Sent, not confirmed', text: 'The device reported Off.', error: false }, 'a tile');
    const answer = { results: [{ ...SENT, message: SENT.text, requestId: 'r1' }] };
    const lines = memberResults(answer, [now.id], new Map([[now.id, now]]), [], [{ action: 'power', value: true }]);
    const [line] = settledResults(lines, new Map([[now.id, now]]), { r1: settled });
    assert.deepEqual([line.outcome, line.text], ['unconfirmed', 'Reported Off'], 'a group’s line');
    // A confirmed note as well: the device may be switched at the wall later.
    const confirmed = light({ power: false }, { r1: { ...settled, outcome: 'confirmed', reported: true } });
    assert.deepEqual(note(ask('power'), confirmed), { word: 'Confirmed', text: 'The device reported On.', error: false });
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
    const record = { ...fireTv, sentCommands: { r1: { outcome: 'answered' } } };
    const note = commandNote(accepted, tileFeedback(record, ask('key'), null));
    assert.deepEqual(note, { word: 'Sent', text: 'The Fire TV accepted the command.', error: false }, 'a tile');
    // Newer commands of the device took its place in the record: the tile
    // keeps what it saw.
    const seen = { requestId: 'r1', feedback: tileFeedback(record, ask('key'), null)! };
    assert.deepEqual(commandNote(accepted, tileFeedback({ ...fireTv, sentCommands: {} }, ask('key'), seen)), note);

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
  // A television that keeps reporting volume 12, and a light that stays at
  // 78 %, whatever they are asked.
  const television = lgTelevision;
  const told = (device: DeviceRecord, sentCommands?: Record<string, unknown>): DeviceRecord => ({
    ...device,
    ...(sentCommands ? { sentCommands } : {}),
  });
  // The tile's control of `action` as it shows the record, the command
  // `asking` being the tile's last.
  const shown = (device: DeviceRecord, action: string, asking: Asking | null) => {
    const control = controlsFor(device).find((c) => c.action === action)!;
    const asked = asking?.requestId ? { requestId: asking.requestId, action: asking.action } : null;
    return shownValue(control, asking, tileFeedback(device, asked, null));
  };

  test('a slider shows the value asked only while its command is sent or checked, then what the device reports', () => {
    const volume = { action: 'volume', value: 71 };
    const sent = { ...volume, requestId: 'r1' };
    const asked71 = { value: 71, unconfirmed: true };
    const reported12 = { value: 12, unconfirmed: false };
    const cases: [string, DeviceRecord, string, Asking | null, { value: unknown; unconfirmed: boolean }][] = [
      ['being sent', television, 'volume', volume, asked71],
      ['answered, its record not told yet', told(television), 'volume', sent, asked71],
      ['being checked', told(television, { r1: { outcome: 'checking' } }), 'volume', sent, asked71],
      ['not confirmed', told(television, { r1: { outcome: 'unconfirmed', reported: 12 } }), 'volume', sent, reported12],
      ['not confirmed, nothing reported', told(television, { r1: { outcome: 'unconfirmed' } }), 'volume', sent, reported12],
      ['settled by its answer', told(television, { r1: { outcome: 'answered' } }), 'volume', sent, reported12],
      ['refused, or not confirmed by the user', television, 'volume', null, reported12],
      [
        'confirmed',
        told({ ...television, state: { power: true, volume: 71 } }, { r1: { outcome: 'confirmed', reported: 71 } }),
        'volume',
        sent,
        { value: 71, unconfirmed: false },
      ],
      ['another control while it is checked', told(television, { r1: { outcome: 'checking' } }), 'power', sent, { value: true, unconfirmed: false }],
      [
        'a light that stays at 78 %',
        told(
          { ...homeAssistantLight, state: { power: true, brightness: 78 } },
          { r1: { outcome: 'unconfirmed', reported: 78 } },
        ),
        'brightness',
        { action: 'brightness', value: 40, requestId: 'r1' },
        { value: 78, unconfirmed: false },
      ],
    ];
    for (const [name, device, action, asking, expected] of cases)
      assert.deepEqual(shown(device, action, asking), expected, name);
  });
});

describe('each control of a tile shows its own latest command', () => {
  // A tile's commands after it sent each of `sent` in turn (action, value,
  // and the request id its answer gave, or null when it was not sent), the
  // page holding `before` when each answer came.
  const before = { stamp: 1 };
  const sentInTurn = (sent: [string, unknown, string | null][]): TileCommands =>
    sent.reduce(
      (commands, [action, value, requestId]) => answered(sending(commands, action, value), action, requestId, before),
      NO_COMMANDS,
    );
  // What each control of `device` shows, by action, for the tile's
  // `commands` (`page`: the page's state, while the tile reads it).
  const shows = (
    device: DeviceRecord,
    commands: TileCommands,
    seen: ReadonlyMap<string, Feedback> = new Map(),
    page?: { state: unknown; sent: unknown },
  ) => {
    const told = commandsFeedback(device, commands, seen, page);
    return Object.fromEntries(
      controlsFor(device).map((control) => [
        control.action,
        shownValue(control, commands.byAction.get(control.action), told.byAction.get(control.action)),
      ]),
    );
  };
  const asked = (value: unknown) => ({ value, unconfirmed: true });
  const reported = (value: unknown) => ({ value, unconfirmed: false });
  const record = (device: DeviceRecord, state: Record<string, unknown>, sentCommands?: Record<string, unknown>) => ({
    ...device,
    state: { ...device.state, ...state },
    ...(sentCommands ? { sentCommands } : {}),
  });

  test('while being sent or checked the value asked, then what the device reports, whatever the outcome, for every kind of control', () => {
    // The control, the value asked, and the value the device keeps
    // reporting instead.
    const kinds: [string, DeviceRecord, string, unknown, unknown][] = [
      ['a switch', homeAssistantLight, 'power', true, false],
      ['a slider', homeAssistantLight, 'brightness', 91, 40],
      ['a colour', homeAssistantLight, 'color', '#804020', '#ffffff'],
      ['a choice', lgTelevision, 'input', 'HDMI_1', 'HDMI_2'],
    ];
    for (const [kind, device, action, value, other] of kinds) {
      const sent = sentInTurn([[action, value, 'r1']]);
      const at = (state: unknown, sentCommands?: Record<string, unknown>) => record(device, { [action]: state }, sentCommands);
      const stages: [string, DeviceRecord, TileCommands, { value: unknown; unconfirmed: boolean }][] = [
        ['being sent', at(other), sending(NO_COMMANDS, action, value), asked(value)],
        ['answered, its record not told yet', at(other), sent, asked(value)],
        ['being checked', at(other, { r1: { outcome: 'checking' } }), sent, asked(value)],
        // The device reports it before the refresh that confirms it ended.
        ['being checked, reported already', at(value, { r1: { outcome: 'checking' } }), sent, reported(value)],
        ['confirmed', at(value, { r1: { outcome: 'confirmed', reported: value } }), sent, reported(value)],
        ['not confirmed', at(other, { r1: { outcome: 'unconfirmed', reported: other } }), sent, reported(other)],
        ['not confirmed, nothing reported', at(other, { r1: { outcome: 'unconfirmed' } }), sent, reported(other)],
        ['settled by its answer', at(other, { r1: { outcome: 'answered' } }), sent, reported(other)],
        ['refused, failed or not confirmed by the user', at(other), sentInTurn([[action, value, null]]), reported(other)],
      ];
      for (const [stage, now, commands, expected] of stages)
        assert.deepEqual(shows(now, commands)[action], expected, `${kind}, ${stage}`);
    }
  });

  test('a colour the device reports in capitals is the colour asked', () => {
    const sent = sentInTurn([['color', '#804020', 'r1']]);
    const now = record(homeAssistantLight, { color: '#804020'.toUpperCase() }, { r1: { outcome: 'checking' } });
    assert.deepEqual(shows(now, sent).color, reported('#804020'.toUpperCase()));
  });

  test('a command to another control of the device changes nothing a control shows', () => {
    // Switched on at the tile, then brightness 91 and 60 from the same
    // tile; the light reports off at 40 % until the server applies them.
    const light = (sentCommands: Record<string, unknown>, state: Record<string, unknown> = {}) =>
      record(homeAssistantLight, { power: false, brightness: 40, ...state }, sentCommands);
    const checking = { outcome: 'checking' };
    const three = sentInTurn([
      ['power', true, 'r1'],
      ['brightness', 91, 'r2'],
      ['brightness', 60, 'r3'],
    ]);
    const cases: [string, DeviceRecord, TileCommands, Record<string, unknown>][] = [
      ['the brightness being sent', light({ r1: checking }), sending(sentInTurn([['power', true, 'r1']]), 'brightness', 91), { power: asked(true), brightness: asked(91) }],
      ['all three being checked', light({ r1: checking, r2: checking, r3: checking }), three, { power: asked(true), brightness: asked(60) }],
      [
        'the brightness confirmed first',
        light({ r1: checking, r2: { outcome: 'confirmed', reported: 60 }, r3: { outcome: 'confirmed', reported: 60 } }, { brightness: 60 }),
        three,
        { power: asked(true), brightness: reported(60) },
      ],
      [
        'the brightness refused',
        light({ r1: checking, r2: checking }),
        sentInTurn([['power', true, 'r1'], ['brightness', 91, 'r2'], ['brightness', 60, null]]),
        { power: asked(true), brightness: reported(40) },
      ],
      [
        'the switch not confirmed, the brightness still checked',
        light({ r1: { outcome: 'unconfirmed', reported: false }, r2: checking, r3: checking }),
        three,
        { power: reported(false), brightness: asked(60) },
      ],
      [
        'all four applied in one read',
        light({ r1: { outcome: 'confirmed', reported: true }, r2: { outcome: 'confirmed' }, r3: { outcome: 'confirmed' } }, { power: true, brightness: 60 }),
        three,
        { power: reported(true), brightness: reported(60) },
      ],
    ];
    for (const [name, device, commands, expected] of cases) {
      const shown = shows(device, commands);
      assert.deepEqual({ power: shown.power, brightness: shown.brightness }, expected, name);
      assert.deepEqual(shown.color, reported(undefined), `${name}: the colour`);
    }
  });

  test('a newer command to the same control takes the place of the older, whichever settles first', () => {
    const checking = { outcome: 'checking' };
    const onThenOff = sentInTurn([['power', true, 'r1'], ['power', false, 'r2']]);
    const light = (power: boolean, sentCommands: Record<string, unknown>) => record(homeAssistantLight, { power }, sentCommands);
    const cases: [string, DeviceRecord, TileCommands, unknown][] = [
      ['the newer being sent', light(true, { r1: checking }), sending(sentInTurn([['power', true, 'r1']]), 'power', false), asked(false)],
      ['both being checked', light(true, { r1: checking, r2: checking }), onThenOff, asked(false)],
      ['the older confirmed', light(true, { r1: { outcome: 'confirmed', reported: true }, r2: checking }), onThenOff, asked(false)],
      ['the newer confirmed, the older still told checking', light(false, { r1: checking, r2: { outcome: 'confirmed', reported: false } }), onThenOff, reported(false)],
      // The newer not sent: the older one is no longer the control's
      // latest, and what the device reports shows.
      ['the newer refused', light(true, { r1: checking }), sentInTurn([['power', true, 'r1'], ['power', false, null]]), reported(true)],
    ];
    for (const [name, device, commands, expected] of cases) assert.deepEqual(shows(device, commands).power, expected, name);
  });

  test('the note tells the latest command of all; a control stays settled once seen so, however the page learns it', () => {
    const sent = sentInTurn([['power', true, 'r1'], ['brightness', 91, 'r2']]);
    const light = (sentCommands?: Record<string, unknown>) =>
      record(homeAssistantLight, { power: false, brightness: 40 }, sentCommands);
    const told = commandsFeedback(light({ r1: { outcome: 'unconfirmed', reported: false }, r2: { outcome: 'checking' } }), sent, new Map());
    assert.deepEqual(told.latest, { outcome: 'checking' }, 'the note tells the brightness');
    assert.equal(commandNote(SENT, told.latest).word, 'Sent');
    assert.deepEqual([...told.seen.keys()], ['r1', 'r2']);
    assert.ok(awaitsSettling(sent, told.seen), 'the brightness is still checked');

    // Both settled, then forgotten by the record: what the tile saw stands
    // and it no longer reads the page's state.
    const settled = commandsFeedback(light({ r1: { outcome: 'unconfirmed' }, r2: { outcome: 'unconfirmed' } }), sent, told.seen);
    assert.ok(!awaitsSettling(sent, settled.seen));
    assert.deepEqual(shows(light(), sent, settled.seen), shows(light(), NO_COMMANDS));
    // Never seen, and a state made after the answers tells nothing of them:
    // they settled; in the state the answers came with they are still on
    // their way.
    const page = (state: unknown) => ({ state, sent: {} });
    assert.deepEqual(shows(light(), sent, new Map(), page({ stamp: 2 })), shows(light(), NO_COMMANDS));
    assert.deepEqual(shows(light(), sent, new Map(), page(before)).power, asked(true));
    // Seen being checked, then neither the record nor the page tells it.
    const checking = commandsFeedback(light({ r1: { outcome: 'checking' }, r2: { outcome: 'checking' } }), sent, new Map());
    assert.deepEqual(shows(light(), sent, checking.seen).power, reported(false));
  });
});
