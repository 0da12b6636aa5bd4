// Names in the order a person reads them, in every view where the pages
// choose the order: the numbers in names by their value, letters by the
// locale's collation with case and accents aside, and the same order in
// each view.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import type { DeviceRecord } from '../src/bridge/methods';
import { shownCameras } from '../src/main/cameras/cameras';
import { entriesOf, groupByRoom, NO_FILTER } from '../src/main/devices/device_list';
import { candidates } from '../src/main/scenes/scenes';
import { panelDevices } from '../src/menu/layout';
import { collator, createStore } from '../src/state/store';
import { shapesOf } from './records';

// Stored names and the order they read in.
const CASES: [string, string[], string[]][] = [
  ['numbers by their value', ['Lamp 60', 'Lamp 6', 'Lamp 59', 'Lamp 100'], ['Lamp 6', 'Lamp 59', 'Lamp 60', 'Lamp 100']],
  ['a number before a letter after it', ['Lamp 10b', 'Lamp 9', 'Lamp 10a'], ['Lamp 9', 'Lamp 10a', 'Lamp 10b']],
  ['leading zeros by value', ['Desk 010', 'Desk 9', 'Desk 011'], ['Desk 9', 'Desk 010', 'Desk 011']],
  ['case and accents aside', ['lamp 2', 'Lámp 1', 'LAMP 3'], ['Lámp 1', 'lamp 2', 'LAMP 3']],
  ['letters by the collation, not by code', ['Zebra', 'Éclair', 'apple', 'Banana'], ['apple', 'Banana', 'Éclair', 'Zebra']],
  ['numbers inside words', ['Floor 2 room 10', 'Floor 2 room 9', 'Floor 10 room 1'], ['Floor 2 room 9', 'Floor 2 room 10', 'Floor 10 room 1']],
];

// Devices named `names`, given in that order, their ids unrelated to it.
const devicesNamed = (names: string[], extra: Partial<DeviceRecord> = {}): DeviceRecord[] =>
  names.map((name, index) => ({ id: `device_${String.fromCharCode(122 - index)}`, name, kind: 'light', ...extra }));
const namesOf = (devices: { name?: string }[]) => devices.map((device) => device.name as string);

describe('names in the order people read them', () => {
  test('the shared collator orders names as a person reads them', () => {
    for (const [name, stored, read] of CASES) assert.deepEqual([...stored].sort(collator.compare), read, name);
  });

  test('every view that orders devices or cameras by name gives that order', () => {
    for (const [name, stored, read] of CASES) {
      const devices = devicesNamed(stored, { room: 'Hall' });
      const store = createStore();
      store.update({ devices, stateStamp: 1 });
      const views: [string, string[]][] = [
        ['the overview and rooms', namesOf(store.devicesByRoom.value.get('Hall') ?? [])],
        ['devices', groupByRoom(entriesOf(shapesOf(devices), []), NO_FILTER)[0][1].map((entry) => entry.shape.name)],
        ['the quick panel', namesOf(panelDevices(shapesOf(devices)))],
        ['cameras', namesOf(shownCameras(devices))],
        ['a group\u2019s or scene\u2019s choice of devices', candidates(devices, () => null).map((entry) => entry.name)],
      ];
      for (const [view, shown] of views) assert.deepEqual(shown, read, `${name}: ${view}`);
    }
  });

  test('rooms read in the same order in every view', () => {
    const rooms = ['Room 10', 'Room 2', 'room 1', 'Attic'];
    const read = ['Attic', 'room 1', 'Room 2', 'Room 10'];
    const devices = rooms.map((room, index) => ({ id: `device_${index}`, name: 'Lamp', room, kind: 'light' }));
    const store = createStore();
    store.update({ devices, stateStamp: 1 });
    assert.deepEqual([...store.devicesByRoom.value.keys()], read, 'the overview and rooms');
    assert.deepEqual(
      groupByRoom(entriesOf(shapesOf(devices), []), NO_FILTER).map(([room]) => room),
      read,
      'devices',
    );
    assert.deepEqual(
      panelDevices(shapesOf(devices)).map((device) => device.room),
      read,
      'the quick panel',
    );
  });
});
