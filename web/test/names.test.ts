// Names from outside: direction controls taken out (so a name cannot show
// as something else, nor reorder the text beside it), long ones cut.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { h } from 'preact';
import { renderToString } from 'preact-render-to-string';

import { Activity } from '../src/main/activity/activity_section';
import { Devices } from '../src/main/devices/devices';
import { Overview } from '../src/main/overview/overview';
import { Rooms } from '../src/main/rooms/rooms_section';
import { formProblem, GROUP_MEMBERS, SCENE_MEMBERS } from '../src/main/scenes/scenes';
import { Scenes } from '../src/main/scenes/scenes_section';
import { QuickPanel } from '../src/menu/panel';
import { Editor } from '../src/rooms/editor/editor';
import { RoomView } from '../src/rooms/view_app';
import { homeNameProblem } from '../src/main/settings/settings';
import { displayName, planName, planProblem } from '../src/shared/plan/plan';
import { createStore, deviceName, deviceRoom, type Store } from '../src/state/store';
import { checkedName, graphemes, NAME_LIMIT, type NameFault, nameProblem } from '../src/shared/text';
import { LONGEST, nameOr, plainName, shortened, shownName } from '../src/ui/name';
import { drawn, storeWith, textOf } from './drawn';

describe('names from outside', () => {
  test('overrides, embeddings and isolates are removed; scripts and marks stay', () => {
    const cases: [string, string][] = [
      ['\u202Eexe.txt', 'exe.txt'],
      ['Lamp \u202Dlrt\u202C', 'Lamp lrt'],
      ['\u202Bembedded\u202A\u202C', 'embedded'],
      ['\u2066a\u2067b\u2068c\u2069', 'abc'],
      ['مصباح المطبخ', 'مصباح المطبخ'],
      ['שלום\u200F!', 'שלום\u200F!'],
      ['Fan 👨‍👩‍👧', 'Fan 👨‍👩‍👧'],
    ];
    for (const [stored, shown] of cases) assert.equal(plainName(stored), shown, JSON.stringify(stored));
    assert.equal(deviceName({ id: 'x', name: '\u202Egnp.exe' }), 'gnp.exe');
    assert.equal(deviceName({ id: 'device_02ea6c138b', name: '\u202E\u202C' }), 'Device', 'nothing left of the name: "Device"');
    assert.equal(deviceRoom({ id: 'x', room: '\u2067\u2069' }), 'Home');
  });

  test('a long name is cut between characters with an ellipsis; a short one is kept', () => {
    assert.equal(shortened('Kitchen', 10), 'Kitchen');
    assert.equal(shortened('x'.repeat(10), 10), 'x'.repeat(10));
    assert.equal(shortened('abcdefghij', 4), 'abcd…');
    // A flag (two code points, four units) across the limit is left out whole.
    assert.equal(shortened('abc🇳🇴def', 5), 'abc…');
    assert.equal(shortened('ab😀cd', 3), 'ab…');
    const huge = shownName('\u202E'.repeat(3) + 'n'.repeat(100_000));
    assert.equal(huge.length, LONGEST + 1);
    assert.ok(huge.endsWith('…') && !huge.includes('\u202E'));
  });
});

// Names as entered: one rule for every form that names a device, a camera
// or a room, as the camera helper and the native side hold it, on the table
// their tests read too.
interface NameRow {
  name: string;
  text: string;
  fault: NameFault | null;
  kept?: string;
}
const project = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const table = JSON.parse(readFileSync(join(project, 'tests/core/runtime/fixtures/names.json'), 'utf8')) as {
  limit: number;
  sentences: Record<NameFault, string>;
  rows: NameRow[];
};

describe('names as entered', () => {
  test('characters are counted as the web view\'s ICU counts them, whatever Unicode the test runtime knows', () => {
    const counts = JSON.parse(readFileSync(join(project, 'tests/core/runtime/fixtures/graphemes.json'), 'utf8')) as {
      rows: { name: string; text: string; count: number }[];
    };
    assert.ok(counts.rows.length >= 20, 'the table of counts was not read');
    for (const row of counts.rows) assert.equal(graphemes(row.text), row.count, row.name);
    // U+10D69, a Garay mark that Unicode 16 brought: a character of its own
    // to the web view (Unicode 15), a mark joining the letter before to newer
    // engines.
    assert.equal(graphemes('a' + '\u{10D69}'.repeat(41)), 42);
    assert.equal(checkedName('a' + '\u{10D69}'.repeat(80)).fault, 'long');
  });

  test('trimmed, then blank, holding a control character or too long, in that order, as the shared table says', () => {
    assert.ok(table.rows.length >= 77, 'the table of names was not read');
    assert.equal(table.limit, NAME_LIMIT);
    for (const row of table.rows) {
      const checked = checkedName(row.text);
      assert.equal(checked.fault, row.fault, row.name);
      if (row.fault === null) assert.equal(checked.name, row.kept, row.name);
      if (row.fault === 'blank') assert.equal(checked.name, '', row.name);
    }
  });

  test('each fault has the shared sentence; an optional name may be blank', () => {
    for (const row of table.rows) {
      for (const what of ['camera name', 'room']) {
        const sentence = row.fault && table.sentences[row.fault].replace('{what}', what);
        assert.equal(nameProblem(row.text, what), sentence, row.name);
        assert.equal(nameProblem(row.text, what, true), row.fault === 'blank' ? null : sentence, row.name);
      }
    }
  });
});

// The names of the home, a group, a scene and a floor-plan room: the same
// rule, each within its own limit, refused with the sentence of what is
// wrong before the page sends anything; one stored before the rule held
// shows as it is, or a fallback where it shows nothing.
describe('names of the home, groups, scenes and rooms', () => {
  // The table's verdict for `row` under `limit`: a row kept or too long in
  // the table is too long past `limit` characters of its trimmed text.
  function sentenceAt(row: NameRow, what: string, limit: number): string | null {
    if (row.fault === 'blank' || row.fault === 'control') return table.sentences[row.fault].replace('{what}', what);
    const { name } = checkedName(row.text, Infinity);
    return graphemes(name) <= limit ? null : `Enter a ${what} of at most ${limit} characters.`;
  }

  test('each follows the rule within its own limit, with the sentence naming it', () => {
    const yes = () => true;
    for (const row of table.rows) {
      assert.equal(homeNameProblem(row.text), sentenceAt(row, 'home name', 80), row.name);
      assert.equal(formProblem(row.text, 'group name', ['a', 'b'], GROUP_MEMBERS, yes), sentenceAt(row, 'group name', 50), row.name);
      assert.equal(formProblem(row.text, 'scene name', ['a'], SCENE_MEMBERS, yes), sentenceAt(row, 'scene name', 50), row.name);
      const plan = { rooms: [{ id: 'r', name: row.text, rect: [0, 0, 4, 4] }] };
      assert.equal(planProblem(plan), sentenceAt(row, 'room name', 100), row.name);
    }
    // The other names of a plan keep their length alone.
    const furnished = { rooms: [{ id: 'r', rect: [0, 0, 4, 4] }], furniture: [{ name: '\u2800\t' }] };
    assert.equal(planProblem(furnished), null);
  });

  test('a room named before the rule held keeps its name through every edit and is renamed by the rule', () => {
    const stored = {
      rooms: [
        { id: 'r1', name: 'Eve\u2028ning', rect: [0, 0, 4, 4] },
        { id: 'r2', name: '\u2800', rect: [4, 0, 1, 1] },
      ],
    };
    const withRoom = (id: string, change: Record<string, unknown>) => ({
      rooms: stored.rooms.map((room) => (room.id === id ? { ...room, ...change } : room)),
    });
    assert.equal(planProblem(stored, stored), null);
    assert.equal(planProblem(withRoom('r1', { rect: [1, 1, 4, 4] }), stored), null, 'another edit');
    assert.equal(planProblem(withRoom('r2', { name: 'Attic' }), stored), null, 'one renamed, the other kept');
    assert.equal(planProblem(withRoom('r2', { name: '\u200b' }), stored), 'Enter a room name; it cannot be blank.');
    assert.equal(planProblem(withRoom('r2', { id: 'r3' }), stored), 'Enter a room name; it cannot be blank.', 'another room');
    assert.equal(planProblem(stored), 'Enter a room name without control characters, such as tabs or line breaks.', 'an import');
  });

  test('a stored name that shows nothing, or only controls, shows a fallback; one with controls shows without them', () => {
    for (const blank of ['', '\u200b', '\u2800', ' \u3164 ', '\u202e', '\u0000', '\u2028', '\u0007\t\u0000']) {
      assert.equal(nameOr(blank, 'Unnamed group'), 'Unnamed group', JSON.stringify(blank));
      assert.equal(displayName({ id: 'r1', name: blank }, 'Room'), 'r1', JSON.stringify(blank));
      assert.equal(planName({ name: blank }, '', 'Floor plan'), 'Floor plan', JSON.stringify(blank));
      assert.equal(deviceName({ id: 'lamp_1', name: blank }), 'Device', JSON.stringify(blank));
      assert.equal(deviceRoom({ id: 'lamp_1', room: blank }), 'Home', JSON.stringify(blank));
      const store = createStore();
      store.update({ stateStamp: 1, home: { name: blank } });
      assert.equal(store.homeName.value, '', JSON.stringify(blank));
      assert.equal(planName({ name: blank }, store.homeName.value, 'Floor plan'), 'Floor plan');
    }
    // Controls are left out; those that break or space a line read as a
    // space.
    const cases: [string, string][] = [
      ['Kit\u0000chen', 'Kitchen'],
      ['Eve\u2028ning\u0000', 'Eve ning'],
      ['Living\troom', 'Living room'],
      ['Hall\r\nway', 'Hall  way'],
      ['Bell\u0007 \u0085\u2029', 'Bell   '],
      ['Study\u007F\u009B', 'Study'],
    ];
    for (const [stored, shown] of cases) {
      assert.equal(nameOr(stored, 'Unnamed scene'), shown, JSON.stringify(stored));
      assert.equal(shownName(stored), shown, JSON.stringify(stored));
      assert.equal(deviceName({ id: 'lamp_1', name: stored }), shown, JSON.stringify(stored));
    }
    assert.equal(nameOr(7, 'Unnamed scene'), 'Unnamed scene');
    // The table the native side shows names by too.
    const shown = JSON.parse(readFileSync(join(project, 'tests/core/runtime/fixtures/shown_names.json'), 'utf8')) as {
      rows: { name: string; text: string; shown: string | null }[];
    };
    assert.ok(shown.rows.length >= 15, 'the table of shown names was not read');
    for (const row of shown.rows) assert.equal(nameOr(row.text, 'Unnamed group'), row.shown ?? 'Unnamed group', row.name);
    const store = createStore();
    store.update({ stateStamp: 1, home: { name: '\u202eEve\u2028ning' } });
    assert.equal(store.homeName.value, 'Eve ning');
  });
});

describe('names the rule refuses, stored before it held, in every place they show', () => {
  // A home restored from a backup whose names the rule of names refuses
  // (the restore checks their lengths alone), as the state carries it.
  const uuid = (n: number) => `0000000${n}-0000-4000-8000-000000000000`;
  const light = (id: string, name: string, room: string) => ({
    id,
    name,
    room,
    kind: 'light',
    provider: 'homeassistant',
    enabled: true,
    available: true,
    capabilities: { power: { type: 'boolean' } },
    state: { power: false },
  });
  const members = ['lamp_1', 'lamp_2'];
  const steps = [{ deviceId: 'lamp_1', action: 'power', value: true }];
  const rect = (x: number) => [x, 0, 4, 4];
  const state = {
    devices: [light('lamp_1', '\u202E\u0000\u202C', '\u2028'), light('lamp_2', 'Desk\u0000lamp', 'Kit\u0000chen')],
    home: {
      name: 'Lake\u0000 house',
      groups: [
        { id: uuid(1), name: '\u0000', members },
        { id: uuid(2), name: 'Kit\u0000chen', members },
        { id: uuid(3), name: '\u2028', members },
        { id: uuid(4), name: '', members },
      ],
      scenes: [
        { id: uuid(5), name: '\u0000', steps },
        { id: uuid(6), name: 'Eve\u0007ning', steps },
      ],
    },
    roomPlan: {
      name: '\u0000',
      rooms: [
        { id: 'kitchen', name: '\u0000', rect: rect(0) },
        { id: 'hall', name: 'Kit\u0000chen', rect: rect(4) },
        { id: 'den', name: '\u2028', rect: rect(8) },
      ],
    },
    activity: [
      { id: 'request_1', name: '\u0000', action: 'power', status: 'failed', at: 1_700_000_000 },
      { id: 'request_2', name: 'Desk\u0000lamp', action: 'power', status: 'failed', at: 1_700_000_000 },
    ],
  };
  // Any control character, in the text or an attribute.
  const CONTROL = /[\p{Cc}\p{Zl}\p{Zp}]/u;

  test('each place shows the fallback, or the name without its controls, never nothing', () => {
    const plan = (view: typeof Editor | typeof RoomView) => (store: Store) =>
      renderToString(h(view, { store, initial: state.roomPlan }));
    const places: [string, (store: Store) => string, string[]][] = [
      ['the groups and scenes', (store) => drawn(Scenes, store), ['Unnamed group', 'Device, Desklamp', 'Kitchen', 'Unnamed scene', 'Evening']],
      ['Activity', (store) => drawn(Activity, store), ['Device', 'Desklamp']],
      ['the overview', (store) => drawn(Overview, store), ['Device', 'Home · Off', 'Desklamp', 'Kitchen · Off']],
      ['Rooms', (store) => drawn(Rooms, store), ['Home', 'Kitchen']],
      ['Devices', (store) => drawn(Devices, store), ['Home', 'Kitchen']],
      ['the quick panel', (store) => drawn(QuickPanel, store), ['Lake house', 'kitchen', 'Kitchen', 'den', 'Device', 'Desklamp']],
      ['the floor-plan editor', plan(Editor), ['Room kitchen', 'Room Kitchen', 'Room den', 'Unnamed scene', 'Evening']],
      ['the room view', plan(RoomView), ['Room kitchen', 'Room Kitchen', 'Room den']],
    ];
    for (const [place, draw, shown] of places) {
      const html = draw(storeWith(state));
      const text = `${textOf(html)} ${[...html.matchAll(/aria-label="([^"]*)"/g)].map(([, label]) => label).join(' ')}`;
      assert.ok(!CONTROL.test(html), `${place} shows a control character: ${JSON.stringify(text)}`);
      for (const name of shown) assert.ok(text.includes(name), `${place} does not show "${name}": ${JSON.stringify(text)}`);
      assert.ok(!text.includes('lamp_1'), `${place} shows a device's id for its name: ${JSON.stringify(text)}`);
    }
  });
});
