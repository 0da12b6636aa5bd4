// The floor plan: the native rules as mirrored by the editor, every editing
// operation giving plans those rules accept, and undo and redo.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { moved, resized } from '../src/rooms/editor/drag';
import { record, redo, startHistory, undo } from '../src/rooms/editor/history';
import {
  addDoor,
  addFurniture,
  addLight,
  addRoom,
  addScene,
  addUnit,
  defaultPlan,
  type FloorPlan,
  freshId,
  invalidList,
  linkTo,
  moveRoom,
  moveToRoom,
  ownPlanName,
  placeAt,
  planName,
  planProblem,
  readPlan,
  removeEntry,
  SENTENCES,
  setRect,
  updateEntry,
} from '../src/shared/plan/plan';

const room = (id: string, extra: Record<string, unknown> = {}) => ({ id, name: id, rect: [0, 0, 4, 4], ...extra });
const light = (id: string, extra: Record<string, unknown> = {}) => ({
  id,
  room: 'r',
  pos: [1, 1],
  type: 'ceiling',
  ...extra,
});
const unit = (id: string, extra: Record<string, unknown> = {}) => ({ id, room: 'r', pos: [1, 0], wall: 'north', ...extra });
const plan = (extra: Record<string, unknown> = {}) => ({ name: 'Home', rooms: [room('r')], ...extra });
const many = (count: number, make: (i: number) => unknown) => Array.from({ length: count }, (_, i) => make(i));

describe('the plan rules', () => {
  test('each rule refuses with the native sentence, first rule first, and the bounds pass', () => {
    const cases: [string, unknown, string | null][] = [
      ['the default plan', defaultPlan(), null],
      ['a plan with one room and nothing else', { rooms: [room('r')] }, null],
      ['unknown keys anywhere', plan({ colour: 'blue', rooms: [room('r', { colour: 'red' })] }), null],
      ['a credential key on a light', plan({ lights: [light('l', { password: 'x' })] }), SENTENCES.credentials],
      ['a credential key deep inside, in capitals', plan({ extra: [{ deep: { RTSPURL: '' } }] }), SENTENCES.credentials],
      ['a key with a token inside it', plan({ accessToken: 1 }), SENTENCES.credentials],
      ['a key that folds to a credential word', plan({ coo\u212Aie: 1 }), SENTENCES.credentials],
      ['the credential rule before every other', { rooms: [], session_Cookie: 1 }, SENTENCES.credentials],
      ['"password" as a value', plan({ note: 'password' }), null],
      ['no rooms', { name: 'x' }, SENTENCES.roomCount],
      ['rooms empty', { rooms: [] }, SENTENCES.roomCount],
      ['rooms holding text', { rooms: ['r'] }, SENTENCES.roomCount],
      ['81 rooms', { rooms: many(81, (i) => room(`r${i}`)) }, SENTENCES.roomCount],
      ['80 rooms', { rooms: many(80, (i) => room(`r${i}`)) }, null],
      ['a list that is an object', plan({ lights: { id: 'l' } }), invalidList('lights')],
      ['251 lights', plan({ lights: many(251, (i) => light(`l${i}`)) }), invalidList('lights')],
      ['250 lights', plan({ lights: many(250, (i) => light(`l${i}`)) }), null],
      ['101 climate units', plan({ acs: many(101, (i) => unit(`a${i}`)) }), invalidList('acs')],
      ['1001 pieces of furniture', plan({ furniture: many(1001, () => ({})) }), invalidList('furniture')],
      ['501 openings', plan({ openings: many(501, () => ({})) }), invalidList('openings')],
      ['101 scenes', plan({ scenes: many(101, (i) => ({ id: `s${i}` })) }), invalidList('scenes')],
      ['a room and a light of one id', plan({ lights: [light('r')] }), SENTENCES.identifier],
      ['a scene with a room id', plan({ scenes: [{ id: 'r' }] }), SENTENCES.identifier],
      ['two rooms of one id', { rooms: [room('k'), room('k', { rect: [4, 0, 4, 4] })] }, SENTENCES.identifier],
      ['furniture and an opening sharing a room id', plan({ furniture: [{ id: 'r' }], openings: [{ id: 'r' }] }), null],
      ['a room without an id', { rooms: [{ rect: [0, 0, 1, 1] }] }, SENTENCES.identifier],
      ['an empty id', { rooms: [room('')] }, SENTENCES.identifier],
      ['an id of 100 characters', { rooms: [room('x'.repeat(100))] }, null],
      ['an id of 101 characters', { rooms: [room('x'.repeat(101))] }, SENTENCES.identifier],
      ['an id of 100 emoji', { rooms: [room('\u{1F3E0}'.repeat(100))] }, null],
      ['a name of 100 characters', { rooms: [room('r', { name: 'n'.repeat(100) })] }, null],
      ['a name of 101 characters on furniture', plan({ furniture: [{ name: 'n'.repeat(101) }] }), SENTENCES.nameLength],
      ['a name that is a number', { rooms: [room('r', { name: 7 })] }, null],
      ['a width of 0', { rooms: [room('r', { rect: [0, 0, 0, 4] })] }, SENTENCES.roomRect],
      ['a negative height', { rooms: [room('r', { rect: [0, 0, 4, -1] })] }, SENTENCES.roomRect],
      ['five numbers', { rooms: [room('r', { rect: [0, 0, 4, 4, 4] })] }, SENTENCES.roomRect],
      ['a Boolean in the rect', { rooms: [room('r', { rect: [0, true, 4, 4] })] }, SENTENCES.roomRect],
      ['500.5 in the rect', { rooms: [room('r', { rect: [500.5, 0, 4, 4] })] }, SENTENCES.roomRect],
      ['the rect at its limits', { rooms: [room('r', { rect: [-500, -500, 500, 500] })] }, null],
      ['a light in no room of the plan', plan({ lights: [light('l', { room: 'elsewhere' })] }), SENTENCES.placement],
      ['a light without a position', plan({ lights: [light('l', { pos: undefined })] }), SENTENCES.placement],
      ['a light whose position is text', plan({ lights: [light('l', { pos: '1,1' })] }), SENTENCES.placement],
      ['a climate unit at 501', plan({ acs: [unit('a', { pos: [501, 0] })] }), SENTENCES.placement],
      ['a light without a type', plan({ lights: [light('l', { type: undefined })] }), SENTENCES.fixture],
      ['a light of type "lamp"', plan({ lights: [light('l', { type: 'lamp' })] }), SENTENCES.fixture],
      ['a climate unit on the wall "up"', plan({ acs: [unit('a', { wall: 'up' })] }), SENTENCES.wall],
      ['a light linked to a device', plan({ lights: [light('l', { link: { service: 'orvello', id: 'd' } })] }), null],
    ];
    for (const [name, value, expected] of cases) assert.equal(planProblem(value), expected, name);
  });
});

// Every id of the rooms, lights, units and scenes, which must not repeat.
function checkedIds(value: FloorPlan): string[] {
  return [...value.rooms, ...value.lights, ...value.acs, ...value.scenes].map((entry) => entry.id);
}

describe('editing the plan', () => {
  test('building a home step by step gives plans the rules accept at every step', () => {
    let home = defaultPlan();
    const steps: [string, (p: FloorPlan) => FloorPlan][] = [
      ['a room', (p) => addRoom(p)],
      ['a third room', (p) => addRoom(p)],
      ['a light in the second room', (p) => addLight(p, 'room2')],
      ['a linked light', (p) => updateEntry(addLight(p, 'room1'), 'lights', 'light2', { link: linkTo('device_kitchen') })],
      ['a climate unit', (p) => addUnit(p, 'room3')],
      ['its wall', (p) => updateEntry(p, 'acs', 'ac1', { wall: 'east' })],
      ['a sofa', (p) => addFurniture(p, 'room2')],
      ['a door between two rooms', (p) => addDoor(p, 'room1', 'room2')],
      ['a door to the outside', (p) => addDoor(p, 'room3')],
      ['a scene', (p) => addScene(p)],
      ['a room moved with what is in it', (p) => moveRoom(p, 'room2', 2.5, -1)],
      ['a room resized', (p) => setRect(p, 'rooms', 'room3', [8, 0, 6.5, 3])],
      ['a light dragged into another room', (p) => placeAt(p, 'lights', 'light1', [1, 1])],
      ['a unit put in another room', (p) => moveToRoom(p, 'acs', 'ac1', 'room1')],
      ['a light taken away', (p) => removeEntry(p, 'lights', 'light2')],
      ['a room taken away', (p) => removeEntry(p, 'rooms', 'room2')],
      ['a room far out', (p) => moveRoom(p, 'room3', 10000, -10000)],
    ];
    for (const [name, step] of steps) {
      home = step(home);
      assert.equal(planProblem(home), null, name);
      const ids = checkedIds(home);
      assert.equal(new Set(ids).size, ids.length, `${name}: ids repeat`);
    }
    assert.deepEqual(home.rooms.map((r) => r.id), ['room1', 'room3']);
    assert.deepEqual(home.lights.map((l) => [l.id, l.room]), [['light1', 'room1']]);
    assert.deepEqual(home.acs.map((a) => [a.id, a.room, a.wall]), [['ac1', 'room1', 'east']]);
    assert.deepEqual(home.scenes[0].lights, [{ id: 'light1', power: true }]);
  });

  test('a room takes along what is placed in it, moving and going away', () => {
    let home = addDoor(addFurniture(addUnit(addLight(addRoom(defaultPlan()), 'room2'), 'room2'), 'room2'), 'room2', 'room1');
    home = addScene(addLight(home, 'room1'));
    const moved = moveRoom(home, 'room2', 1, 2);
    assert.deepEqual(moved.rooms[1].rect, [5, 2, 4, 4]);
    assert.deepEqual(moved.lights[0].pos, [home.lights[0].pos[0] + 1, home.lights[0].pos[1] + 2]);
    assert.deepEqual(moved.acs[0].pos, [home.acs[0].pos[0] + 1, home.acs[0].pos[1] + 2]);
    assert.deepEqual(moved.furniture[0].rect!.slice(0, 2), [home.furniture[0].rect![0] + 1, home.furniture[0].rect![1] + 2]);
    assert.deepEqual(moved.lights[1], home.lights[1], 'the other room keeps its light');
    assert.equal(home.openings[0].orientation, 'vertical');
    assert.deepEqual(home.openings[0].pos, [4, 2], 'the door sits on the shared wall');

    const gone = removeEntry(home, 'rooms', 'room2');
    assert.equal(planProblem(gone), null);
    assert.deepEqual(gone.lights.map((l) => l.id), ['light2']);
    assert.deepEqual([gone.acs.length, gone.furniture.length, gone.openings.length], [0, 0, 0]);
    assert.deepEqual(gone.scenes[0].lights, [{ id: 'light2', power: true }]);
    assert.equal(planProblem(removeEntry(defaultPlan(), 'rooms', 'room1')), SENTENCES.roomCount, 'the last room stays');
  });

  test('the edits that break a rule are the ones the editor refuses with its sentence', () => {
    const home = addLight(defaultPlan(), 'room1');
    const cases: [string, FloorPlan, string | null][] = [
      ['a room name of 101 characters', updateEntry(home, 'rooms', 'room1', { name: 'n'.repeat(101) }), 'Enter a room name of at most 100 characters.'],
      ['a light name of 101 characters', updateEntry(home, 'lights', 'light1', { name: 'n'.repeat(101) }), SENTENCES.nameLength],
      ['a room size of 0', updateEntry(home, 'rooms', 'room1', { rect: [0, 0, 0, 4] }), SENTENCES.roomRect],
      ['a key naming a token', updateEntry(home, 'lights', 'light1', { apiToken: 'x' }), SENTENCES.credentials],
      ['the 81st room', addRoom({ ...home, rooms: many(80, (i) => room(`r${i}`, { rect: [i, 0, 1, 1] })) as FloorPlan['rooms'] }), SENTENCES.roomCount],
    ];
    for (const [name, edited, expected] of cases) assert.equal(planProblem(edited), expected, name);
    assert.equal(planProblem(home), null, 'the plan edited stays as it was');
  });

  test('fresh ids skip every id the plan uses, furniture and openings included', () => {
    const home = readPlan({ rooms: [room('room1')], furniture: [{ id: 'light1' }], openings: [{ id: 'light2' }] });
    assert.equal(freshId(home, 'light'), 'light3');
    assert.equal(addLight(home, 'room1').lights[0].id, 'light3');
  });

  test("the default plan goes by the home's name, and so does a plan without a name of its own", () => {
    const cases: [unknown, string, string][] = [
      [defaultPlan().name, 'Lake house', 'Lake house'],
      [undefined, 'Lake house', 'Lake house'],
      ['   ', 'Lake house', 'Lake house'],
      ['Ground floor', 'Lake house', 'Ground floor'],
      [defaultPlan().name, '', 'Floor plan'],
    ];
    for (const [name, home, shown] of cases) assert.equal(planName({ name }, home, 'Floor plan'), shown, String(name));
    assert.equal(ownPlanName(defaultPlan()), '', "the editor's field leaves the instruction out");
    assert.equal(ownPlanName({ name: 'Ground floor' }), 'Ground floor');
  });

  test('a plan from the host has its lists completed and every other key kept; no "rooms" list reads as the default', () => {
    const read = readPlan({ name: 'Flat', rooms: [room('a'), 'junk'], lights: 'none', custom: { keep: true } });
    assert.deepEqual(read, {
      name: 'Flat',
      rooms: [room('a')],
      lights: [],
      acs: [],
      furniture: [],
      openings: [],
      scenes: [],
      custom: { keep: true },
    });
    for (const value of [undefined, null, [], { rooms: 'r' }, { name: 'x' }]) assert.deepEqual(readPlan(value), defaultPlan());
  });
});

describe('dragging and arrow keys', () => {
  test('a piece moves on its own grid, a room or furniture resizes to at least a cell, and the rest stays put', () => {
    const home = readPlan({
      rooms: [room('r', { rect: [0, 0, 4, 4] })],
      lights: [light('l', { pos: [1, 1] })],
      furniture: [{ id: 'f', room: 'r', kind: 'sofa', rect: [1, 1, 2, 1] }],
      openings: [{ id: 'o', from: 'r', type: 'door', pos: [2, 0], orientation: 'horizontal' }],
      scenes: [{ id: 's', name: 'Evening', lights: [] }],
    });
    const at = (next: FloorPlan, list: 'rooms' | 'lights' | 'furniture' | 'openings', id: string) =>
      (next[list] as Record<string, unknown>[]).find((e) => e.id === id);
    const cases: [string, FloorPlan, string, unknown][] = [
      ['a room by whole half-metre cells', moved(home, { list: 'rooms', id: 'r' }, 0.7, 1.2), 'r', [0.5, 1, 4, 4]],
      ['a room takes its light along', moved(home, { list: 'rooms', id: 'r' }, 1, 0), 'l', [2, 1]],
      ['a light by quarter metres', moved(home, { list: 'lights', id: 'l' }, 0.3, 0.1), 'l', [1.25, 1]],
      ['a door by tenths', moved(home, { list: 'openings', id: 'o' }, 0.33, 0), 'o', [2.3, 0]],
      ['furniture by cells', moved(home, { list: 'furniture', id: 'f' }, -0.4, 0), 'f', [0.5, 1, 2, 1]],
      ['a room resized', resized(home, { list: 'rooms', id: 'r' }, 1.1, -0.2), 'r', [0, 0, 5, 4]],
      ['never below a cell', resized(home, { list: 'furniture', id: 'f' }, -5, -5), 'f', [1, 1, 0.5, 0.5]],
    ];
    for (const [name, next, id, expected] of cases) {
      const entry = at(next, id === 'r' ? 'rooms' : id === 'l' ? 'lights' : id === 'f' ? 'furniture' : 'openings', id)!;
      assert.deepEqual(entry.rect ?? entry.pos, expected, name);
      assert.equal(planProblem(next), null, name);
    }
    for (const [name, next] of [
      ['a light cannot be resized', resized(home, { list: 'lights', id: 'l' }, 1, 1)],
      ['a scene has no place', moved(home, { list: 'scenes', id: 's' }, 1, 1)],
      ['a piece that is gone', moved(home, { list: 'lights', id: 'gone' }, 1, 1)],
    ] as const)
      assert.equal(next, home, name);
  });
});

describe('undo and redo', () => {
  test('step back and forth through the edits; a new edit drops what could be redone', () => {
    let history = startHistory('a');
    history = record(history, 'b');
    history = record(history, 'c');
    history = undo(history);
    assert.equal(history.present, 'b');
    history = undo(history);
    assert.equal(history.present, 'a');
    assert.equal(undo(history), history, 'nothing before the start');
    history = redo(history);
    assert.equal(history.present, 'b');
    history = record(history, 'd');
    assert.deepEqual([history.past, history.present, history.future], [['a', 'b'], 'd', []]);
    assert.equal(redo(history), history, 'nothing to redo');
    assert.equal(record(history, history.present), history, 'the same document is no step');
  });

  test('only the newest steps are kept', () => {
    let history = startHistory(0);
    for (let i = 1; i <= 10; i++) history = record(history, i, 4);
    assert.deepEqual(history.past, [6, 7, 8, 9]);
    for (let i = 0; i < 10; i++) history = undo(history);
    assert.equal(history.present, 6);
  });
});
