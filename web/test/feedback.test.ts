// A sent command's note settles on what its device reports: confirmed once
// the device reports the value asked for, "Sent, not confirmed" when it has
// not within the time for feedback (a fake clock moves it), the same rule
// for a tile, a group's or a scene's lines and the Activity list.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import type { DeviceRecord } from '../src/bridge/methods';
import { activityLines } from '../src/main/activity/activity';
import {
  type Asked,
  commandNote,
  FEEDBACK_SECONDS,
  feedbackOf,
  nextFeedbackDeadline,
  stateText,
  wakeAt,
} from '../src/shared/tiles/feedback';
import { fakeTimers } from './fake_timers';
import { homeAssistantLight } from './records';

const WINDOW = FEEDBACK_SECONDS * 1000;
const SENT = { status: 'adapter_acknowledged', text: 'Request sent; checking device feedback.', error: false };

// The light with the state it reports.
const light = (state: Record<string, unknown>): DeviceRecord => ({ ...homeAssistantLight, state });

const before = light({ power: false, brightness: 40, kelvin: 3000, color: '#ffffff' });
const ask = (action: string, value: unknown, at = 0): Asked => ({
  deviceId: homeAssistantLight.id,
  action,
  value,
  at,
  before: stateText(before.state),
});
const note = (asked: Asked, device: DeviceRecord | undefined, now: number) =>
  commandNote(SENT, feedbackOf(asked, device, now));

describe('a tile’s note after a command was sent', () => {
  test('settles as confirmed once the device reports what was asked, in its own scale', () => {
    const cases: [string, Asked, Record<string, unknown>, string][] = [
      ['switched on', ask('power', true), { power: true, brightness: 40 }, 'The device reports On.'],
      // 82 % is 209 of 255 on the server, which reads back as 81.96 %.
      ['a slider', ask('brightness', 82), { power: true, brightness: (209 / 255) * 100 }, 'The device reports 82%.'],
      // 2700 K is 370 mired, which reads back as 2702.7 K.
      ['a colour temperature', ask('kelvin', 2700), { kelvin: 1e6 / 370 }, 'The device reports 2703 K.'],
      ['a colour in capitals', ask('color', '#ff8800'), { color: '#FF8800' }, 'The device reports #FF8800.'],
    ];
    for (const [name, asked, state, text] of cases)
      assert.deepEqual(note(asked, light(state), 1000), { word: 'Confirmed', text, error: false }, name);
  });

  test('keeps checking until the time for feedback runs out, then says sent, not confirmed', async () => {
    const timers = fakeTimers();
    const asked = ask('power', true, timers.now);
    let woken = 0;
    // The device never reports the change: its record stays as it was.
    const told = () => [{ asked, feedback: feedbackOf(asked, before, timers.now) }];
    wakeAt(nextFeedbackDeadline(told()), timers.now, timers.later, () => woken++);
    assert.deepEqual(note(asked, before, timers.now), { word: 'Sent', text: SENT.text, error: false });

    await timers.advance(WINDOW - 1);
    assert.equal(woken, 0, 'not before the time for feedback');
    assert.equal(told()[0].feedback.outcome, 'checking');
    await timers.advance(1);
    assert.equal(woken, 1, 'the view is drawn again when the time runs out, without a push');
    assert.deepEqual(note(asked, before, timers.now), { word: 'Sent, not confirmed', text: '', error: false });
    assert.equal(nextFeedbackDeadline(told()), null, 'nothing more to wait for');

    // A report of what was asked that comes later still confirms it.
    assert.equal(note(asked, light({ power: true }), timers.now).word, 'Confirmed');
  });

  test('a new state that is not the one asked for is not confirmed at once; a refusal or a repeat keeps its answer', () => {
    const asked = ask('power', true);
    assert.deepEqual(note(asked, light({ power: false, brightness: 55 }), 1000), {
      word: 'Sent, not confirmed',
      text: 'The device reports Off.',
      error: false,
    });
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
    const asked = { deviceId: homeAssistantLight.id, action: 'power', value: true, before: { power: false } };
    const sent = {
      checking: { outcome: 'checking', ...asked },
      confirmed: { outcome: 'confirmed', reported: true, ...asked },
      other: { outcome: 'unconfirmed', reported: 60, ...asked, action: 'brightness', value: 10 },
      refused: { outcome: 'checking', ...asked },
    };
    const statuses = (now: number) => activityLines(items, undefined, { sent, now }).map((line) => [line.key, line.status]);

    assert.deepEqual(statuses(at * 1000 + 1000), [
      ['0:checking', 'Sent'],
      ['1:confirmed', 'Confirmed'],
      ['2:other', 'Sent, not confirmed'],
      ['3:unknown', 'Sent'],
      ['4:refused', 'Failed'],
    ]);
    // The time runs out for the one still checking.
    assert.deepEqual(statuses(at * 1000 + WINDOW), [
      ['0:checking', 'Sent, not confirmed'],
      ['1:confirmed', 'Confirmed'],
      ['2:other', 'Sent, not confirmed'],
      ['3:unknown', 'Sent'],
      ['4:refused', 'Failed'],
    ]);
    const lines = activityLines(items, undefined, { sent, now: at * 1000 });
    assert.equal(nextFeedbackDeadline(lines.flatMap((l) => (l.told ? [l.told] : []))), at * 1000 + WINDOW);
  });

  test('after a restart a line shows the outcome it settled to, and one that never settled is not confirmed', () => {
    const at = 1_900_000_000;
    const items = [
      { id: 'settled', name: 'Alpha lamp', action: 'power', at, status: 'adapter_acknowledged' },
      { id: 'never', name: 'Alpha lamp', action: 'power', at, status: 'adapter_acknowledged' },
    ];
    // As a model built again tells them: only the outcome.
    const sent = { settled: { outcome: 'confirmed', reported: true }, never: { outcome: 'unconfirmed' } };
    const lines = activityLines(items, undefined, { sent, now: (at + 3600) * 1000 });
    assert.deepEqual(
      lines.map((line) => line.status),
      ['Confirmed', 'Sent, not confirmed'],
    );
  });
});
