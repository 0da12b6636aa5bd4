// The store: boot data, complete documents replacing each other, the host's
// calls, and the derived views the sections read.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { effect } from '@preact/signals';

import { createStore, hostCalls } from '../src/state/store';

const lamp = { id: 'device_a', name: 'Lamp', room: 'Kitchen', kind: 'light', available: true };
const fan = { id: 'device_b', name: 'fan', room: 'Bedroom', kind: 'light', available: true };
const sensor = { id: 'device_c', name: 'Attic', kind: 'sensor', available: true };
const gone = { id: 'device_d', name: 'Old plug', room: 'Kitchen', excluded: true };

describe('store', () => {
  test('boot data gives the state and the first section; a later document replaces it whole', () => {
    const store = createStore();
    store.boot({ home: { name: 'Flat', preferences: { appearance: 'dark' } }, devices: [lamp], section: 'cameras' });
    assert.equal(store.section.value, 'cameras');
    assert.equal(store.homeName.value, 'Flat');
    assert.equal(store.theme.value, 'dark');
    assert.deepEqual(store.devices.value.map((d) => d.id), ['device_a']);

    hostCalls(store).update({ home: { name: 'Home' }, devices: [fan] });
    assert.equal(store.homeName.value, 'Home');
    assert.deepEqual(store.devices.value.map((d) => d.id), ['device_b']);
    assert.equal(store.theme.value, 'light', 'no appearance any more: the desktop decides');
    assert.equal(store.section.value, 'cameras', 'a push does not move the page');
  });

  test('values that are not state documents are ignored', () => {
    const store = createStore();
    store.update({ home: { name: 'Flat' } });
    for (const value of [null, 'text', 3, [1], undefined]) store.update(value);
    assert.equal(store.homeName.value, 'Flat');
  });

  test('the sources not read since the start: the same set while they stay the same, whatever else a push changes', () => {
    const store = createStore();
    assert.deepEqual([...store.unreadSources.value], []);
    store.update({ devices: [lamp], unreadSources: ['homeassistant', 'wiz', 3] });
    const unread = store.unreadSources.value;
    assert.deepEqual([...unread], ['homeassistant', 'wiz']);
    store.update({ devices: [fan], unreadSources: ['wiz', 'homeassistant'] });
    assert.equal(store.unreadSources.value, unread, 'the same sources: the same set');
    store.update({ devices: [fan], unreadSources: ['wiz'] });
    assert.deepEqual([...store.unreadSources.value], ['wiz']);
    store.update({ devices: [fan] });
    assert.deepEqual([...store.unreadSources.value], [], 'a state without the member tells of no source unread');
  });

  test('malformed lists and records do not reach the derived views', () => {
    const store = createStore();
    store.update({ devices: [lamp, { name: 'no id' }, 'text', null], warnings: ['Camera helper: stopped', 5] });
    assert.deepEqual(store.devices.value.map((d) => d.id), ['device_a']);
    assert.deepEqual(store.warnings.value, ['Camera helper: stopped']);
    store.update({ devices: { not: 'a list' }, warnings: null });
    assert.deepEqual(store.devices.value, []);
    assert.deepEqual(store.warnings.value, []);
  });

  test('a new document keeps every unchanged record as the same object, and an unchanged list as the same list', () => {
    const store = createStore();
    store.update({ devices: [lamp, fan, sensor], cameras: [gone] });
    const [firstLamp, firstFan] = store.devices.value;
    const cameras = store.cameras.value;
    const byRoom = store.devicesByRoom.value;
    const shapes = store.deviceShapes.value;

    store.update({ devices: [{ ...lamp }, { ...fan, state: { power: true } }, { ...sensor }], cameras: [{ ...gone }] });
    const [nextLamp, nextFan] = store.devices.value;
    assert.equal(nextLamp, firstLamp, 'the lamp did not change');
    assert.equal(store.device(lamp.id), firstLamp);
    assert.notEqual(nextFan, firstFan, 'the fan did');
    assert.equal(store.device(fan.id), nextFan);
    assert.deepEqual(nextFan.state, { power: true });
    assert.equal(store.cameras.value, cameras);
    assert.equal(store.deviceShapes.value, shapes, 'a new state of a device: the same shapes');
    assert.equal(store.devicesByRoom.value, byRoom, 'and the same rooms');

    const devices = store.devices.value;
    store.update(JSON.parse(JSON.stringify({ devices: store.devices.value, cameras: [gone] })));
    assert.equal(store.devices.value, devices, 'nothing changed: the same list');
    store.update({ devices: JSON.parse(JSON.stringify(devices)), home: { name: 'Renamed' } });
    assert.equal(store.devicesByRoom.value, byRoom, 'the rooms are not worked out again for a new home name');
    // A record that loses a key, or gains one, is a change.
    store.update({ devices: [{ id: lamp.id, name: lamp.name }, fan, sensor] });
    assert.notEqual(store.devices.value[0], nextLamp);
    assert.notEqual(store.devicesByRoom.value, byRoom, 'the lamp lost its room');
  });

  test('a change gives the members and records that changed; what it does not name stays as it was', () => {
    const store = createStore();
    const calls = hostCalls(store);
    calls.update({
      home: { name: 'Flat' },
      devices: [lamp, fan, sensor],
      cameras: [gone],
      warnings: ['Hub: late'],
      stateStamp: 1,
    });
    const [firstLamp, , firstSensor] = store.devices.value;
    const home = store.home.value;
    const byRoom = store.devicesByRoom.value;
    const members = store.document.value;
    assert.equal('stateStamp' in store.document.value, false, 'the stamp is not part of the state');

    calls.change({ base: 1, stamp: 2, records: { devices: [{ id: fan.id, set: { state: { power: true } } }] } });
    assert.equal(store.document.value, members, 'a change of records alone leaves the other members as they were');
    calls.change({ base: 2, stamp: 3, set: { activity: [1] } });
    const [nextLamp, nextFan, nextSensor] = store.devices.value;
    assert.equal(nextLamp, firstLamp);
    assert.equal(nextSensor, firstSensor);
    assert.deepEqual(nextFan.state, { power: true });
    assert.equal(store.device(fan.id), nextFan);
    assert.equal(store.home.value, home, 'the home was not in the change: the same object');
    assert.deepEqual(store.document.value.activity, [1]);
    assert.deepEqual(store.warnings.value, ['Hub: late']);
    assert.equal(store.devicesByRoom.value, byRoom, 'the rooms as they were');

    // A whole list, dropped members, a record found by its id wherever it
    // stands in its list.
    calls.change({
      base: 3,
      stamp: 4,
      set: { devices: [sensor, lamp] },
      drop: ['warnings', 7],
      records: { cameras: [{ id: gone.id, set: { name: 'Older plug' } }] },
    });
    assert.deepEqual(store.devices.value.map((d) => d.id), ['device_c', 'device_a']);
    assert.equal(store.devices.value[0], firstSensor, 'an equal record is kept as it was');
    assert.equal(store.device(fan.id), undefined, 'the fan is gone');
    assert.deepEqual(store.warnings.value, []);
    assert.deepEqual(store.cameras.value.map((c) => c.name), ['Older plug']);
    assert.deepEqual(store.cameraShapes.value.map((c) => c.name), ['Older plug']);
    calls.change({ base: 4, stamp: 5, records: { devices: [{ id: lamp.id, set: { name: 'Lamp 2' } }] } });
    assert.deepEqual(store.devices.value.map((d) => d.name), ['Attic', 'Lamp 2']);
    assert.deepEqual(store.deviceShapes.value.map((d) => d.name), ['Attic', 'Lamp 2']);
    for (const value of [null, 'text', [1], { set: { devices: [] } }, { base: 5, stamp: 5, set: { devices: [] } }])
      calls.change(value);
    assert.deepEqual(store.devices.value.map((d) => d.id), ['device_c', 'device_a']);

    // The sent commands, by request id: one settles, one is forgotten, one
    // is new, the others stay as they were.
    const kept = { outcome: 'confirmed', reported: true };
    calls.change({ base: 5, stamp: 6, set: { sentCommands: { r1: { outcome: 'checking' }, r2: kept, r3: kept } } });
    const before = store.document.value.sentCommands as Record<string, unknown>;
    calls.change({
      base: 6,
      stamp: 7,
      entries: { sentCommands: { set: { r1: kept, r4: { outcome: 'checking' } }, drop: ['r2'] } },
    });
    assert.deepEqual(store.document.value.sentCommands, { r1: kept, r3: kept, r4: { outcome: 'checking' } });
    assert.equal((store.document.value.sentCommands as Record<string, unknown>).r3, before.r3);
    assert.deepEqual(before, { r1: { outcome: 'checking' }, r2: kept, r3: kept }, 'the state before was changed in place');
  });

  test('a push that changes a few of 2,000 devices looks at those records alone and tells their views alone', () => {
    const store = createStore();
    const calls = hostCalls(store);
    // Each record tells how often its id was read.
    let reads = 0;
    const counted = (record: Record<string, unknown> & { id: string }) => {
      const { id, ...rest } = record;
      return Object.defineProperty(rest, 'id', { get: () => (reads++, id), enumerable: true }) as { id: string };
    };
    const light = (i: number) => ({ id: `light_${i}`, name: `Lamp ${i}`, room: `Room ${i % 25}`, available: true });
    calls.update({ devices: Array.from({ length: 2000 }, (_, i) => counted(light(i))), stateStamp: 1 });
    const shapes = store.deviceShapes.value;
    const byRoom = store.devicesByRoom.value;
    const first = new Map(shapes.map((shape) => [shape.id, store.device(shape.id)]));
    // A view of each record: how often each was told its record changed.
    const told = new Map<string, number>();
    const views = shapes.map(({ id }) =>
      effect(() => {
        store.device(id);
        told.set(id, (told.get(id) ?? 0) + 1);
      }),
    );
    const whole = effect(() => void store.deviceShapes.value);

    const cases: [string, number[]][] = [
      ['one light switched on', [1500]],
      ['three lights reported', [0, 999, 1999]],
      ['the first again', [0]],
    ];
    const named = new Set<string>();
    let stamp = 1;
    for (const [name, changed] of cases) {
      reads = 0;
      const before = new Map(told);
      calls.change({
        base: stamp,
        stamp: ++stamp,
        records: { devices: changed.map((i) => ({ id: `light_${i}`, set: { state: { power: true, stamp } } })) },
      });
      assert.ok(reads <= 2 * changed.length, `${name}: ${reads} reads of the devices' ids`);
      for (const i of changed) named.add(`light_${i}`);
      for (const [id, count] of told) {
        const now = changed.some((i) => id === `light_${i}`);
        assert.equal(count - before.get(id)!, now ? 1 : 0, `${name}: ${id} told ${count - before.get(id)!} times`);
        if (now) assert.deepEqual(store.device(id)!.state, { power: true, stamp }, name);
        else if (!named.has(id)) assert.equal(store.device(id), first.get(id), `${name}: ${id} kept`);
      }
      assert.equal(store.deviceShapes.value, shapes, `${name}: the same shapes`);
      assert.equal(store.devicesByRoom.value, byRoom, `${name}: the same rooms`);
    }

    // A device renamed: the shapes and rooms are made again, each other
    // device keeping its shape object.
    calls.change({ base: stamp, stamp: ++stamp, records: { devices: [{ id: 'light_50', set: { name: 'Aaa' } }] } });
    const renamed = store.deviceShapes.value;
    assert.notEqual(renamed, shapes);
    assert.deepEqual(
      renamed.filter((shape, index) => shape !== shapes[index]).map((shape) => shape.id),
      ['light_50'],
    );
    assert.deepEqual(store.devicesByRoom.value.get('Room 0')!.slice(0, 2).map((shape) => shape.name), ['Aaa', 'Lamp 0']);
    // A device added or removed: the views are made anew.
    calls.update({ devices: [light(1), light(2)], stateStamp: 100 });
    assert.deepEqual(store.deviceShapes.value.map((shape) => shape.id), ['light_1', 'light_2']);
    assert.equal(store.device('light_3'), undefined);
    calls.change({ base: 100, stamp: 101, set: { devices: [light(2)] } });
    assert.deepEqual(store.deviceShapes.value.map((shape) => shape.id), ['light_2']);
    for (const stop of [...views, whole]) stop();
  });

  test('a change is laid on copies: records by what changed in them, sent commands and Activity lines by id', () => {
    const line = (id: string, status = 'adapter_acknowledged') => ({ id, name: 'Lamp', action: 'power', at: 1, status });
    const lines = (...ids: string[]) => ids.map((id) => line(id));
    const checking = { outcome: 'checking' };
    const confirmed = { outcome: 'confirmed', reported: true };
    const told = { ...lamp, busy: true, sentCommands: { r1: checking, r2: confirmed } };
    const document = {
      home: { name: 'Flat' },
      devices: [told, fan, sensor],
      cameras: [gone],
      activity: lines('r4', 'r3', 'r2', 'r1'),
      sentCommands: { r1: { ...checking, deviceId: lamp.id }, r2: { ...confirmed, deviceId: lamp.id } },
    };
    const withDevices = (devices: unknown[]) => ({ ...document, devices });
    const withActivity = (activity: unknown[]) => ({ ...document, activity });
    // A change, and the document it makes (null: it does not fit).
    const cases: [string, Record<string, unknown>, Record<string, unknown> | null][] = [
      [
        "a record's members set and dropped",
        { records: { devices: [{ id: fan.id, set: { busy: true, name: 'Fan' }, drop: ['room'] }] } },
        withDevices([told, { id: fan.id, name: 'Fan', kind: 'light', available: true, busy: true }, sensor]),
      ],
      [
        "a record's command settled, one forgotten and one sent",
        {
          records: {
            devices: [
              { id: lamp.id, set: { busy: false }, entries: { sentCommands: { set: { r1: confirmed, r5: checking }, drop: ['r2'] } } },
            ],
          },
        },
        withDevices([{ ...told, busy: false, sentCommands: { r1: confirmed, r5: checking } }, fan, sensor]),
      ],
      [
        "a record's first command and another's last forgotten",
        {
          records: {
            devices: [
              { id: lamp.id, drop: ['sentCommands'] },
              { id: sensor.id, set: { sentCommands: { r5: checking } } },
            ],
          },
        },
        withDevices([{ ...lamp, busy: true }, fan, { ...sensor, sentCommands: { r5: checking } }]),
      ],
      [
        "a command's line added and the oldest dropped",
        { lines: { activity: { drop: ['r1'], add: [{ after: null, lines: lines('r5') }] } } },
        withActivity(lines('r5', 'r4', 'r3', 'r2')),
      ],
      [
        'lines added in two places and one changed',
        {
          lines: {
            activity: {
              drop: ['r2'],
              set: [line('r3', 'failed')],
              add: [
                { after: null, lines: lines('r6', 'r5') },
                { after: 'r3', lines: lines('r7') },
              ],
            },
          },
        },
        withActivity([line('r6'), line('r5'), line('r4'), line('r3', 'failed'), line('r7'), line('r1')]),
      ],
      ['Activity emptied', { lines: { activity: { drop: ['r4', 'r3', 'r2', 'r1'] } } }, withActivity([])],
      ['a record whose id the list lacks', { records: { devices: [{ id: 'device_x', set: { busy: true } }] } }, null],
      ['a record change without an id', { records: { devices: [{ set: { busy: true } }] } }, null],
      [
        'entries of a record without that object',
        { records: { devices: [{ id: fan.id, entries: { sentCommands: { drop: ['r1'] } } }] } },
        null,
      ],
      ['a dropped line the list lacks', { lines: { activity: { drop: ['r9'] } } }, null],
      ['a changed line the list lacks', { lines: { activity: { set: [line('r9')] } } }, null],
      ['a run after a line the list lacks', { lines: { activity: { add: [{ after: 'r9', lines: lines('r5') }] } } }, null],
      [
        'a run after a line it drops',
        { lines: { activity: { drop: ['r4'], add: [{ after: 'r4', lines: lines('r5') }] } } },
        null,
      ],
      ['a new line whose id the list holds', { lines: { activity: { add: [{ after: null, lines: lines('r3') }] } } }, null],
      ['a new line without an id', { lines: { activity: { add: [{ after: null, lines: [{ name: 'Lamp' }] }] } } }, null],
      ['lines of a member that is no list', { lines: { home: { drop: ['r1'] } } }, null],
      ['lines of a member the document lacks', { lines: { log: {} } }, null],
    ];
    for (const [name, change, expected] of cases) {
      const before = structuredClone(document);
      let asked = 0;
      const store = createStore({ askForState: async () => void asked++ });
      store.update({ ...document, stateStamp: 1 });
      const states = store.states.value;
      store.change({ ...change, base: 1, stamp: 2 });
      assert.deepEqual(document, before, `${name}: the document it was laid on changed`);
      if (expected === null) {
        assert.equal(asked, 1, `${name}: laid all the same`);
        assert.equal(store.states.value, states, `${name}: a state shown`);
        assert.deepEqual(store.whole(), document, `${name}: partly laid`);
        continue;
      }
      assert.equal(asked, 0, `${name}: not laid`);
      const next = store.whole();
      assert.deepEqual(next, expected, name);
      // A record or line the change does not name stays the very object it
      // was; one it names is a new one.
      const named = new Set(Object.values(change.records ?? {}).flatMap((list) => list.map((record: { id: string }) => record.id)));
      for (const [index, record] of document.devices.entries()) {
        const kept: boolean = (next.devices as unknown[])[index] === record && store.device(record.id) === record;
        assert.equal(kept, !named.has(record.id), `${name}: ${record.id} kept: ${kept}`);
      }
      const oldLines = new Map(document.activity.map((old) => [old.id, old]));
      for (const shown of next.activity as { id: string }[]) {
        const old = oldLines.get(shown.id);
        if (old && JSON.stringify(old) === JSON.stringify(shown)) assert.equal(shown, old, `${name}: line ${shown.id} copied`);
      }
    }
  });

  test('a change that does not fit the pushed state it names is not laid: the page asks for the whole state', async () => {
    const pushed = { devices: [lamp, fan], cameras: [gone], stateStamp: 5 };
    const cases: [string, Record<string, unknown> | null, Record<string, unknown>][] = [
      ['made against a push the page missed', pushed, { base: 4, stamp: 6, set: { devices: [] } }],
      ['made against a later push', pushed, { base: 6, stamp: 7, set: { devices: [] } }],
      ['a record whose id the list lacks', pushed, { base: 5, stamp: 6, records: { devices: [sensor] } }],
      ['a record without an id', pushed, { base: 5, stamp: 6, records: { devices: [{ name: 'Lamp' }] } }],
      ['records of a list the state lacks', pushed, { base: 5, stamp: 6, records: { scenes: [lamp] } }],
      ['entries of an object the state lacks', pushed, { base: 5, stamp: 6, entries: { sentCommands: { drop: ['r1'] } } }],
      ['a line of a list the state lacks', pushed, { base: 5, stamp: 6, lines: { activity: { drop: ['r1'] } } }],
      [
        "entries of a record's object it lacks",
        pushed,
        { base: 5, stamp: 6, records: { devices: [{ id: lamp.id, entries: { sentCommands: { drop: ['r1'] } } }] } },
      ],
      ['before any whole push', null, { base: 0, stamp: 1, set: { devices: [] } }],
    ];
    for (const [name, first, change] of cases) {
      let asked = 0;
      let answer: (value: unknown) => void = () => undefined;
      const store = createStore({
        askForState: () => {
          asked++;
          return new Promise((resolve) => (answer = resolve));
        },
      });
      const calls = hostCalls(store);
      if (first) calls.update(first);
      else store.boot({ devices: [lamp, fan], cameras: [gone] });
      const shown = store.states.value;
      const whole = store.whole();
      calls.change(change);
      calls.change({ ...change, stamp: (change.stamp as number) + 1 });
      assert.equal(store.states.value, shown, `${name}: laid all the same`);
      assert.deepEqual(store.whole(), whole, `${name}: laid in part`);
      assert.equal(asked, 1, `${name}: asked ${asked} times while an answer was awaited`);
      answer({});
      await Promise.resolve();
      await Promise.resolve();
      calls.change({ ...change, stamp: (change.stamp as number) + 2 });
      assert.equal(asked, 2, `${name}: did not ask again once answered`);
    }
  });

  test('in every order in which answers, whole pushes and changes reach it, the page ends with the host\'s state', () => {
    // The host's states, one after another: the sidebar collapsed (its
    // answer made after the first push), a light added before Attic, then
    // Attic switched on.
    const hall = { id: 'hall', name: 'Hall', kind: 'light', state: { power: false } };
    const attic = { id: 'attic', name: 'Attic', kind: 'light', state: { power: false } };
    const porch = { id: 'porch', name: 'Porch', kind: 'light', state: { power: false } };
    const desk = { id: 'desk', name: 'Desk', kind: 'light', state: { power: false } };
    const atticOn = { ...attic, state: { power: true } };
    const states = [
      { home: { name: 'Flat', preferences: {} }, devices: [hall, attic, porch] },
      { home: { name: 'Flat', preferences: { sidebarCollapsed: true } }, devices: [hall, attic, porch] },
      { home: { name: 'Flat', preferences: { sidebarCollapsed: true } }, devices: [hall, desk, attic, porch] },
      { home: { name: 'Flat', preferences: { sidebarCollapsed: true } }, devices: [hall, desk, atticOn, porch] },
    ];
    type Arrival = { name: string; push?: Record<string, unknown>; change?: Record<string, unknown>; answer?: unknown };
    // The pushes, which reach the page in the order they were made.
    const pushes: Arrival[] = [
      { name: 'whole 1', push: { ...states[0], stateStamp: 1 } },
      { name: 'change 2', change: { base: 1, stamp: 2, set: { home: states[1].home } } },
      { name: 'change 3', change: { base: 2, stamp: 3, set: { devices: states[2].devices } } },
      { name: 'change 4', change: { base: 3, stamp: 4, records: { devices: [{ id: 'attic', set: { state: atticOn.state } }] } } },
    ];
    // The answers, each stamped with the last push made before its state,
    // which may reach the page at any time.
    const answers: Arrival[] = [
      { name: 'ready at load', answer: { ...states[0], stateStamp: 0 } },
      { name: 'the sidebar saved', answer: { ...states[1], stateStamp: 1 } },
      { name: 'a snapshot', answer: { ...states[2], stateStamp: 3 } },
    ];
    // Every way of putting the answers among the pushes, in any order.
    const orders: Arrival[][] = [];
    const place = (done: Arrival[], pushesLeft: Arrival[], answersLeft: Arrival[]) => {
      if (!pushesLeft.length && !answersLeft.length) return void orders.push(done);
      if (pushesLeft.length) place([...done, pushesLeft[0]], pushesLeft.slice(1), answersLeft);
      answersLeft.forEach((answer, index) =>
        place([...done, answer], pushesLeft, answersLeft.filter((_, other) => other !== index)),
      );
    };
    place([], pushes, answers);
    assert.equal(orders.length, 210);

    const age = (document: unknown) => states.findIndex((state) => JSON.stringify(state) === JSON.stringify(document));
    for (const order of orders) {
      const name = order.map((arrival) => arrival.name).join(', ');
      let asked = 0;
      const store = createStore({ askForState: async () => void asked++ });
      const calls = hostCalls(store);
      store.boot({ ...states[0], section: 'overview' });
      let shown = 0;
      for (const arrival of order) {
        if (arrival.push) calls.update(arrival.push);
        if (arrival.change) calls.change(arrival.change);
        if (arrival.answer) store.answered(arrival.answer);
        const now = age(store.whole());
        assert.ok(now >= shown, `${name}: after ${arrival.name} the page went back from state ${shown} to ${now}`);
        shown = now;
      }
      assert.deepEqual(store.whole(), states[3], name);
      assert.deepEqual(store.devices.value.map((device) => device.name), ['Hall', 'Desk', 'Attic', 'Porch'], name);
      assert.deepEqual(store.deviceShapes.value.map((shape) => shape.name), ['Hall', 'Desk', 'Attic', 'Porch'], name);
      assert.equal(store.device('attic')?.state?.power, true, name);
      assert.equal(asked, 0, `${name}: asked for the whole state`);
    }

    // A page that missed a push (it loaded again) asks for the whole state;
    // its answer and the whole push that follows may come in either order.
    for (const answerFirst of [true, false]) {
      const name = answerFirst ? 'answer first' : 'push first';
      let asked = 0;
      const store = createStore({ askForState: async () => void asked++ });
      const calls = hostCalls(store);
      calls.update(pushes[0].push);
      calls.change(pushes[2].change);
      assert.equal(asked, 1, name);
      assert.deepEqual(store.whole(), states[0], `${name}: the change was laid on another state`);
      const ready = { ...states[2], stateStamp: 3 };
      const whole = { ...states[3], stateStamp: 4 };
      if (answerFirst) store.answered(ready);
      calls.update(whole);
      if (!answerFirst) store.answered(ready);
      assert.deepEqual(store.whole(), states[3], name);
      calls.change({ base: 4, stamp: 5, records: { devices: [{ id: desk.id, set: { state: { power: true } } }] } });
      assert.deepEqual(
        store.devices.value.map((device) => [device.name, device.state?.power]),
        [['Hall', false], ['Desk', true], ['Attic', true], ['Porch', false]],
        name,
      );
    }
  });

  test('navigate takes the ten sections only; selectDevice and editDevice keep the id', () => {
    const store = createStore();
    const calls = hostCalls(store);
    calls.navigate('devices');
    assert.equal(store.section.value, 'devices');
    for (const wrong of ['Devices', '', 'menu', 7]) calls.navigate(wrong);
    assert.equal(store.section.value, 'devices');
    calls.selectDevice('device_"quoted"\n');
    assert.equal(store.selectedDevice.value, 'device_"quoted"\n');
    // The same id again is a new request to show it (the section scrolls
    // to it once more); anything but an id is none.
    const before = store.selections.value;
    calls.selectDevice('device_"quoted"\n');
    calls.selectDevice(7);
    assert.equal(store.selections.value, before + 1);
    calls.editDevice('device_a');
    assert.equal(store.editingDevice.value, 'device_a');
    calls.visibility(false);
    assert.equal(store.visible.value, false);
    calls.visibility(true);
    assert.equal(store.visible.value, true);
  });

  test('devices by room: excluded devices left out, rooms and names in order, no room counts as Home', () => {
    const store = createStore();
    store.update({ devices: [lamp, fan, sensor, gone] });
    const rooms = store.devicesByRoom.value;
    assert.deepEqual([...rooms.keys()], ['Bedroom', 'Home', 'Kitchen']);
    assert.deepEqual(rooms.get('Kitchen')!.map((d) => d.id), ['device_a']);
    assert.deepEqual(rooms.get('Home')!.map((d) => d.id), ['device_c']);
    assert.equal(store.device('device_d')?.name, 'Old plug');

    // A change of state keeps the order, with the new record in its place; a
    // new name, a move or an exclusion sorts again.
    const pair = [{ ...lamp, name: 'B lamp' }, { ...lamp, id: 'device_e', name: 'A lamp' }];
    const order = () => [...store.devicesByRoom.value.entries()].map(([room, list]) => [room, list.map((d) => d.name)]);
    store.update({ devices: pair });
    assert.deepEqual(order(), [['Kitchen', ['A lamp', 'B lamp']]]);
    const sorted = store.devicesByRoom.value;
    store.update({ devices: [{ ...pair[0], state: { power: true } }, pair[1]] });
    assert.equal(store.devicesByRoom.value, sorted, 'a new state: the same order');
    assert.deepEqual(store.device(store.devicesByRoom.value.get('Kitchen')![1].id)?.state, { power: true });
    store.update({ devices: [{ ...pair[0], name: '0 lamp' }, pair[1]] });
    assert.deepEqual(order(), [['Kitchen', ['0 lamp', 'A lamp']]]);
    store.update({ devices: [{ ...pair[0], room: 'Attic' }, pair[1]] });
    assert.deepEqual(order(), [['Attic', ['B lamp']], ['Kitchen', ['A lamp']]]);
    store.update({ devices: [{ ...pair[0], excluded: true }, pair[1]] });
    assert.deepEqual(order(), [['Kitchen', ['A lamp']]]);
  });

  test('appearance: light and dark as chosen, "system" follows the desktop', () => {
    const store = createStore();
    const cases: [unknown, boolean, string][] = [
      ['light', true, 'light'],
      ['dark', false, 'dark'],
      ['system', true, 'dark'],
      ['system', false, 'light'],
      [undefined, true, 'dark'],
    ];
    for (const [appearance, systemDark, theme] of cases) {
      store.systemDark.value = systemDark;
      store.update({ home: { preferences: { appearance } } });
      assert.equal(store.theme.value, theme, `${String(appearance)} with a dark desktop: ${systemDark}`);
    }
  });

  test('density and the desktop accessibility settings', () => {
    const store = createStore();
    store.update({ home: { preferences: { density: 'compact' } }, accessibility: { reduceMotion: true } });
    assert.equal(store.density.value, 'compact');
    assert.equal(store.reduceMotion.value, true);
    assert.equal(store.reduceTransparency.value, false);
    store.update({ home: { preferences: { density: 'huge' } }, accessibility: { reduceMotion: 'yes' } });
    assert.equal(store.density.value, 'comfortable');
    assert.equal(store.reduceMotion.value, false);
  });
});
