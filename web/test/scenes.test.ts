// Groups and scenes: which devices can be chosen and why not (shown before
// saving), the forms' limits, what a scene captures, and each member's
// result after a run.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import type { DeviceRecord } from '../src/bridge/methods';
import {
  candidates,
  capturedSettings,
  formProblem,
  GROUP_MEMBERS,
  groupIneligibility,
  memberResults,
  resultSummary,
  RunLines,
  settledResults,
  SCENE_MEMBERS,
  sceneIneligibility,
} from '../src/main/scenes/scenes';

const power = { power: { type: 'boolean' } };
const lamp: DeviceRecord = {
  id: 'lamp',
  name: 'Desk lamp',
  kind: 'light',
  available: true,
  enabled: true,
  capabilities: { ...power, brightness: { type: 'number', min: 0, max: 100 }, color: { type: 'color' } },
  state: { power: true, brightness: 80, color: '#ff8800' },
};

describe('group eligibility', () => {
  test('each rule of the native side is shown for the device it keeps out', () => {
    const cases: [string, DeviceRecord, string | null][] = [
      ['an enabled light', lamp, null],
      ['a switch', { ...lamp, kind: 'switch' }, null],
      ['climate', { ...lamp, kind: 'climate' }, null],
      ['media', { ...lamp, kind: 'media' }, null],
      ['not enabled', { ...lamp, enabled: undefined }, 'Not enabled in Orvello'],
      ['excluded', { ...lamp, excluded: true }, 'Excluded from the home'],
      ['no power control', { ...lamp, capabilities: { brightness: { type: 'number' } } }, 'Has no power control'],
      ['a sensor', { ...lamp, kind: 'sensor' }, 'Not a light, switch, climate or entertainment device'],
      ['a washer', { ...lamp, kind: 'washer' }, 'Not a light, switch, climate or entertainment device'],
      ['a pump by name', { ...lamp, kind: 'switch', name: 'Garden Pump Socket' }, 'Its name suggests a motor, pump, gate, lock or washer'],
      ['a lock inside a word', { ...lamp, name: 'Clock lamp' }, 'Its name suggests a motor, pump, gate, lock or washer'],
    ];
    for (const [name, device, reason] of cases) assert.equal(groupIneligibility(device), reason, name);
  });

  test('the editor lists the eligible devices first and leaves excluded ones out', () => {
    const list = candidates(
      [
        { ...lamp, id: 'b', name: 'Bench pump', kind: 'switch' },
        { ...lamp, id: 'a', name: 'Attic' },
        { ...lamp, id: 'x', name: 'Hidden', excluded: true },
        { ...lamp, id: 'c', name: 'Cellar', enabled: false },
        { ...lamp, id: 'd', name: 'den' },
      ],
      groupIneligibility,
    );
    assert.deepEqual(
      list.map((c) => [c.name, c.reason === null]),
      [
        ['Attic', true],
        ['den', true],
        ['Bench pump', false],
        ['Cellar', false],
      ],
    );
  });

  test('a group needs a name by the rule of names within 50 characters and 2 to 23 eligible devices', () => {
    const ids = (n: number) => Array.from({ length: n }, (_, i) => `d${i}`);
    const yes = () => true;
    const cases: [string, string, string[], boolean | string][] = [
      ['two devices', 'Lights', ids(2), true],
      ['twenty-three', 'Lights', ids(23), true],
      ['one device', 'Lights', ids(1), 'Choose 2 to 23 devices.'],
      ['twenty-four', 'Lights', ids(24), 'Choose 2 to 23 devices.'],
      ['same twice', 'Lights', ['d1', 'd1'], 'Choose each device once.'],
      ['empty name', '', ids(2), 'Enter a group name; it cannot be blank.'],
      ['a name of blank braille patterns, before the devices', '\u2800\u2800', ids(1), 'Enter a group name; it cannot be blank.'],
      ['a line separator inside', 'Eve\u2028ning', ids(2), 'Enter a group name without control characters, such as tabs or line breaks.'],
      ['50 emoji', '👍🏽'.repeat(50), ids(2), true],
      ['51 letters', 'a'.repeat(51), ids(2), 'Enter a group name of at most 50 characters.'],
    ];
    for (const [name, title, members, expected] of cases)
      assert.equal(formProblem(title, 'group name', members, GROUP_MEMBERS, yes) ?? true, expected, name);
    assert.equal(
      formProblem('Lights', 'group name', ['d1', 'd2'], GROUP_MEMBERS, (id) => id === 'd1'),
      'Some chosen devices cannot be part of it now.',
    );
    assert.equal(formProblem('Evening', 'scene name', ['d1'], SCENE_MEMBERS, yes), null);
  });
});

describe('scene capture', () => {
  test('a scene takes the values its controls accept, the descriptor value when the state has none', () => {
    assert.deepEqual(
      capturedSettings(lamp).map((s) => [s.action, s.value]),
      [
        ['power', true],
        ['brightness', 80],
        ['color', '#ff8800'],
      ],
    );
    const tooBright = { ...lamp, state: { power: true, brightness: 120, color: '#ff8800' } };
    assert.deepEqual(
      capturedSettings(tooBright).map((s) => s.action),
      ['power', 'color'],
    );
    const fromDescriptor = { ...lamp, state: {}, capabilities: { mode: { type: 'enum', choices: ['cool', 'heat'], value: 'heat' } } };
    assert.deepEqual(capturedSettings(fromDescriptor).map((s) => s.value), ['heat']);
  });

  test('a device is offered for a scene only when available, enabled and with settings to capture', () => {
    const cases: [string, DeviceRecord, string | null][] = [
      ['ready', lamp, null],
      ['unavailable', { ...lamp, available: false }, 'Not available'],
      ['not enabled', { ...lamp, enabled: false }, 'Not enabled in Orvello'],
      ['nothing reported', { ...lamp, state: {} }, 'Reports no settings to capture'],
      ['a broken control list', { ...lamp, capabilities: { power: { type: 'boolean' }, odd: 3 } as never }, 'Reports no settings to capture'],
    ];
    for (const [name, device, reason] of cases) assert.equal(sceneIneligibility(device), reason, name);
  });
});

describe('run results', () => {
  test('each member gets its own result in order, named by its device', () => {
    const byId = new Map<string, DeviceRecord>([
      ['a', { id: 'a', name: 'Hall' }],
      ['b', { id: 'b', name: 'Porch' }],
      ['c', { id: 'c', name: 'Den' }],
    ]);
    const answer = {
      results: [
        { status: 'adapter_acknowledged', message: '' },
        { status: 'failed', message: 'Device is no longer eligible for this group.' },
        { status: 'outcome_unknown', message: 'The device did not confirm the change.' },
      ],
    };
    const results = memberResults(answer, ['a', 'b', 'c', 'gone'], byId);
    assert.deepEqual(
      results.map((r) => [r.name, r.outcome, r.text]),
      [
        ['Hall', 'checking', 'Request sent; checking device feedback.'],
        ['Porch', 'failed', 'Device is no longer eligible for this group.'],
        ['Den', 'unconfirmed', 'The device did not confirm the change.'],
        ['A removed device', 'failed', 'No result came back for this device.'],
      ],
    );
    assert.equal(resultSummary(results), '0 of 4 done, 1 being checked, 1 not confirmed, 2 failed');
  });

  test('a scene step is named by its device and setting', () => {
    const results = memberResults({ results: [{ status: 'confirmed' }] }, ['a'], new Map([['a', { id: 'a', name: 'Hall' }]]), ['Brightness']);
    assert.deepEqual(results, [{ name: 'Hall · Brightness', outcome: 'done', text: 'Done', deviceId: 'a', asked: undefined, requestId: undefined }]);
  });

  test('each line reads as the application settled its command, not as the message it was sent with', () => {
    const hall = (state: Record<string, unknown>): DeviceRecord => ({
      id: 'hall',
      name: 'Hall',
      capabilities: { power: { type: 'boolean' }, brightness: { type: 'number', min: 0, max: 100, unit: '%' } },
      state,
    });
    const checking = { status: 'adapter_acknowledged', message: 'Request sent; checking device feedback.', requestId: 'r1' };
    const run = (asked: { action: string; value: unknown }) =>
      memberResults({ results: [checking] }, ['hall'], new Map([['hall', hall({})]]), [], [asked]);
    const off = { action: 'power', value: false };
    const cases: [string, { action: string; value: unknown }, unknown, string, string][] = [
      ['still checking', off, { outcome: 'checking', ...off }, 'checking', checking.message],
      ['confirmed', off, { outcome: 'confirmed', reported: false, ...off }, 'done', 'Off'],
      ['a number in its unit', { action: 'brightness', value: 40 }, { outcome: 'confirmed', reported: 40.2, action: 'brightness', value: 40 }, 'done', '40%'],
      ['another state reported', off, { outcome: 'unconfirmed', reported: true, ...off }, 'unconfirmed', 'Reported On'],
      ['nothing reported in time', off, { outcome: 'unconfirmed', ...off }, 'unconfirmed', 'Sent, not confirmed'],
      // Its answer can come before the push that tells of it.
      ['a command the application does not tell of yet', off, undefined, 'checking', checking.message],
    ];
    // The device reports something else now: only the settled outcome counts.
    const devices = new Map([['hall', hall({ power: true, brightness: 10 })]]);
    for (const [name, asked, told, outcome, text] of cases) {
      const [line] = settledResults(run(asked), devices, told === undefined ? {} : { r1: told });
      assert.deepEqual([line.outcome, line.text], [outcome, text], name);
    }
    const failed = memberResults({ results: [{ status: 'failed', message: 'No.' }] }, ['hall'], new Map(), [], [off]);
    assert.deepEqual(settledResults(failed, devices, {}), failed, 'a failure stays');
  });

  test('a group with a silent member never reads all done while one is still being checked', () => {
    const device = (id: string, name: string): DeviceRecord => ({ id, name, capabilities: { power: { type: 'boolean' } }, state: { power: true } });
    const byId = new Map([
      ['hall', device('hall', 'Hall')],
      ['lamp', device('lamp', 'Lamp 0001')],
    ]);
    const acknowledged = (requestId: string) => ({ status: 'adapter_acknowledged', message: 'Request sent; checking device feedback.', requestId });
    const on = { action: 'power', value: true };
    const lines = memberResults({ results: [acknowledged('g-hall'), acknowledged('g-lamp')] }, ['hall', 'lamp'], byId, [], [on, on]);
    const confirmed = { outcome: 'confirmed', reported: true, ...on };
    const cases: [string, Record<string, unknown>, string][] = [
      ['neither told of yet', {}, '0 of 2 done, 2 being checked'],
      ['both being checked', { 'g-hall': { outcome: 'checking', ...on }, 'g-lamp': { outcome: 'checking', ...on } }, '0 of 2 done, 2 being checked'],
      ['the hall confirmed, the lamp silent', { 'g-hall': confirmed, 'g-lamp': { outcome: 'checking', ...on } }, '1 of 2 done, 1 being checked'],
      ['the lamp’s time ran out', { 'g-hall': confirmed, 'g-lamp': { outcome: 'unconfirmed', ...on } }, '1 of 2 done, 1 not confirmed'],
      ['both confirmed', { 'g-hall': confirmed, 'g-lamp': confirmed }, '2 of 2 done'],
    ];
    for (const [name, sent, summary] of cases) assert.equal(resultSummary(settledResults(lines, byId, sent)), summary, name);
  });

  test('a group’s or a scene’s line being checked stays so until the application settles it, however long', () => {
    const hall = (state: Record<string, unknown>): DeviceRecord => ({ id: 'hall', name: 'Hall', capabilities: { power: { type: 'boolean' } }, state });
    const checking = { status: 'adapter_acknowledged', message: 'Request sent; checking device feedback.', requestId: 'r1' };
    const asked = { action: 'power', value: false };
    const results = memberResults({ results: [checking] }, ['hall'], new Map([['hall', hall({ power: true })]]), [], [asked]);
    // The device already reports what was asked: the page does not judge it.
    const reports = new Map([['hall', hall({ power: false })]]);
    const line = (sent: unknown) => {
      const [settled] = settledResults(results, reports, sent);
      return [settled.outcome, settled.text];
    };
    assert.deepEqual(line({ r1: { outcome: 'checking', deviceId: 'hall', ...asked } }), ['checking', checking.message]);
    assert.deepEqual(line({ r1: { outcome: 'unconfirmed', deviceId: 'hall', ...asked } }), ['unconfirmed', 'Sent, not confirmed']);
    assert.equal(
      resultSummary(settledResults(results, reports, { r1: { outcome: 'unconfirmed', ...asked } })),
      '0 of 1 done, 1 not confirmed',
    );
  });

  test('a card keeps every line it has shown settled once the application no longer tells of its commands', () => {
    const device = (id: string, name: string): DeviceRecord => ({ id, name, capabilities: { power: { type: 'boolean' } }, state: { power: true } });
    const byId = new Map([
      ['fan', device('fan', 'Fan')],
      ['kitchen', device('kitchen', 'Kitchen')],
      ['porch', device('porch', 'Porch')],
    ]);
    const acknowledged = (requestId: string) => ({ status: 'adapter_acknowledged', message: 'Request sent; checking device feedback.', requestId });
    const on = { action: 'power', value: true };
    const card = new RunLines(
      memberResults({ results: [acknowledged('a-fan'), acknowledged('a-kitchen'), acknowledged('a-porch')] }, ['fan', 'kitchen', 'porch'], byId, [], [on, on, on]),
    );
    const shown = (sent: unknown) => {
      const lines = card.shown(byId, sent);
      return [resultSummary(lines), ...lines.map((line) => line.text)];
    };
    assert.deepEqual(
      shown({
        'a-fan': { outcome: 'confirmed', reported: true, ...on },
        'a-kitchen': { outcome: 'unconfirmed', reported: false, ...on },
        'a-porch': { outcome: 'checking', ...on },
      }),
      ['1 of 3 done, 1 being checked, 1 not confirmed', 'On', 'Reported Off', 'Request sent; checking device feedback.'],
    );
    // Another group's runs pushed the fan's and the kitchen's commands out
    // of "sentCommands"; the porch is still being checked.
    const later = { 'a-porch': { outcome: 'checking', ...on }, 'b-fan': { outcome: 'confirmed', reported: false, deviceId: 'fan', action: 'power', value: false } };
    const settled = ['1 of 3 done, 1 being checked, 1 not confirmed', 'On', 'Reported Off', 'Request sent; checking device feedback.'];
    assert.deepEqual(shown(later), settled);
    assert.deepEqual(shown({}), settled, 'nothing told of the run any more');
    // The porch settles later; the others stay as shown.
    assert.deepEqual(shown({ 'a-porch': { outcome: 'confirmed', reported: true, ...on } }), ['2 of 3 done, 1 not confirmed', 'On', 'Reported Off', 'On']);
    assert.deepEqual(shown({}), ['2 of 3 done, 1 not confirmed', 'On', 'Reported Off', 'On']);
  });

  test('a group’s lines stay confirmed when a scene then turns a member back on', () => {
    const device = (id: string, name: string, on: boolean): DeviceRecord => ({
      id,
      name,
      capabilities: { power: { type: 'boolean' } },
      state: { power: on },
    });
    // Fan and Kitchen were on; the group turned both off, and both reported
    // Off; then a scene turned Kitchen on.
    const wereOn = new Map([
      ['fan', device('fan', 'Fan', true)],
      ['kitchen', device('kitchen', 'Kitchen', true)],
    ]);
    const acknowledged = (requestId: string) => ({ status: 'adapter_acknowledged', message: 'Request sent; checking device feedback.', requestId });
    const off = { action: 'power', value: false };
    const results = memberResults({ results: [acknowledged('g-fan'), acknowledged('g-kitchen')] }, ['fan', 'kitchen'], wereOn, [], [off, off]);
    const sent = {
      'g-fan': { outcome: 'confirmed', reported: false, deviceId: 'fan', ...off },
      'g-kitchen': { outcome: 'confirmed', reported: false, deviceId: 'kitchen', ...off },
      scene: { outcome: 'confirmed', reported: true, deviceId: 'kitchen', action: 'power', value: true },
    };
    const now = new Map([
      ['fan', device('fan', 'Fan', false)],
      ['kitchen', device('kitchen', 'Kitchen', true)],
    ]);
    const settled = settledResults(results, now, sent);
    assert.deepEqual(settled.map((line) => [line.outcome, line.text]), [['done', 'Off'], ['done', 'Off']]);
    assert.equal(resultSummary(settled), '2 of 2 done');
  });
});
