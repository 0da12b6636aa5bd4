// The Devices section's rules: the filters and grouping, the settings form
// ("device.edit" gets only valid, changed settings) and the schedule form
// ("schedules.add" gets one daily time or one timer).
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import type { DeviceRecord } from '../src/bridge/methods';
import {
  awaitedOffers,
  canClassifyAsSwitch,
  choicesOf,
  enableAll,
  ENABLING_TEXT,
  enableOffers,
  entriesOf,
  type Filter,
  formOf,
  groupByRoom,
  kindLabel,
  NO_FILTER,
  offerPlaces,
  offersSchedules,
  offerTexts,
  providerLabel,
  rowOpens,
  settingsParams,
  statusNotes,
  stillToEnable,
} from '../src/main/devices/device_list';
import { MINUTES_RULE, scheduleLines, scheduleParams, TIME_RULE } from '../src/main/devices/schedules';
import { createStore } from '../src/state/store';
import { shapesOf } from './records';

const lamp: DeviceRecord = { id: 'ha_lamp', name: 'Desk lamp', room: 'Study', kind: 'light', provider: 'homeassistant', enabled: true, available: true };
const cafe: DeviceRecord = { id: 'hue_cafe', name: 'Café light', room: 'Kitchen', kind: 'light', provider: 'hue' };
const plug: DeviceRecord = {
  id: 'wiz_plug',
  name: 'Porch plug',
  room: 'Garden',
  kind: 'switch',
  provider: 'wiz',
  capabilities: { power: { type: 'boolean' } },
};
const echo: DeviceRecord = { id: 'alexa_echo', name: 'Echo plug', kind: 'switch', provider: 'alexa', excluded: true };
const bare: DeviceRecord = { id: 'own_1', kind: 'sensor' };
const door: DeviceRecord = { id: 'cam_0123456789abcdef', name: 'Front door', room: 'Garden' };

const entries = entriesOf(shapesOf([lamp, cafe, plug, echo, bare]), shapesOf([door]));
const shown = (filter: Partial<Filter>) =>
  groupByRoom(entries, { ...NO_FILTER, ...filter }).flatMap(([room, list]) => list.map((e) => `${room}/${e.shape.id}`));

describe('the device list', () => {
  test('devices and cameras together, by room in name order, excluded ones included', () => {
    assert.deepEqual(shown({}), [
      'Garden/cam_0123456789abcdef',
      'Garden/wiz_plug',
      'Home/own_1', // without a name: "Device"
      'Home/alexa_echo',
      'Kitchen/hue_cafe',
      'Study/ha_lamp',
    ]);
    assert.deepEqual(choicesOf(entries), {
      kinds: ['camera', 'light', 'sensor', 'switch'],
      providers: ['alexa', 'homeassistant', 'hue', '', 'wiz'], // by label: "" reads Orvello
    });
  });

  test('each filter narrows the list, and they combine', () => {
    const cases: [Partial<Filter>, string[]][] = [
      [{ text: 'cafe' }, ['Kitchen/hue_cafe']], // accents and case aside
      [{ text: '  PLUG ' }, ['Garden/wiz_plug', 'Home/alexa_echo']],
      [{ text: 'DEVICE' }, ['Home/own_1']], // a record without a name goes by "Device"
      [{ text: 'own_1' }, []], // never by its id
      [{ kind: 'camera' }, ['Garden/cam_0123456789abcdef']],
      [{ kind: 'switch', provider: 'alexa' }, ['Home/alexa_echo']],
      [{ provider: '' }, ['Garden/cam_0123456789abcdef', 'Home/own_1']], // no provider is a choice of its own
      [{ text: 'lamp', kind: 'switch' }, []],
    ];
    for (const [filter, expected] of cases) assert.deepEqual(shown(filter), expected, JSON.stringify(filter));
  });

  test('a row notes what keeps the device out of use', () => {
    const notes = (device: DeviceRecord, camera = false) => statusNotes(device, camera);
    assert.deepEqual(notes(lamp), []);
    assert.deepEqual(notes(cafe), ['Not enabled', 'Unavailable']);
    assert.deepEqual(notes({ ...echo, favourite: true }), ['Excluded', 'Unavailable', 'Favourite']);
    assert.deepEqual(notes(door, true), [], 'cameras are not enabled or available like devices');
  });

  test('a row of a device that cannot be used says why, as the native side decided it, right after "Unavailable"', () => {
    const row = (device: DeviceRecord, unread = false) => {
      const entry = entriesOf(shapesOf([device]), [])[0];
      return [kindLabel(entry.kind), providerLabel(entry.provider), ...statusNotes(device, entry.camera, unread)].join(' · ');
    };
    const gone = { ...lamp, provider: 'homeassistant', available: false, message: 'Home Assistant no longer lists this device.' };
    const helper = { ...lamp, provider: 'wiz', available: false, message: 'Camera helper: Saved access needs approval.' };
    const cases: [string, DeviceRecord, boolean, string][] = [
      ['gone from its source', gone, false, 'Light · Home Assistant · Unavailable · Home Assistant no longer lists this device.'],
      ['its companion cannot be asked', { ...helper, favourite: true }, false, 'Light · WiZ · Unavailable · Camera helper: Saved access needs approval. · Favourite'],
      ['not read yet: its last words are not said', helper, true, 'Light · WiZ · Not read yet'],
      ['available: a sentence left over is not said', { ...gone, available: true }, false, 'Light · Home Assistant'],
      ['unavailable, no sentence', { ...gone, message: undefined }, false, 'Light · Home Assistant · Unavailable'],
    ];
    for (const [name, device, unread, line] of cases) assert.equal(row(device, unread), line, name);
    const helperOut = { ...door, message: 'Camera helper: Not included in this build.' };
    assert.deepEqual(statusNotes(helperOut, true), ['Camera helper: Not included in this build.'], 'a camera row');
    assert.deepEqual(statusNotes({ ...helperOut, excluded: true, favourite: true }, true), [
      'Excluded',
      'Camera helper: Not included in this build.',
      'Favourite',
    ]);
    assert.deepEqual(statusNotes(door, true), [], 'a camera the helper serves');
  });

  test('schedules are offered for switches with an on/off control only', () => {
    assert.equal(offersSchedules(plug), true);
    assert.equal(offersSchedules(echo), false, 'no power capability');
    assert.equal(offersSchedules({ ...lamp, capabilities: { power: { type: 'boolean' } } }), false, 'a light');
  });
});

describe('what a row opens', () => {
  test('controls when the device has a control or a reading, a shown camera in Cameras, else the settings', () => {
    const cases: [string, DeviceRecord, boolean, string][] = [
      ['a switch', plug, false, 'controls'],
      ['a sensor with a reading', { id: 's', kind: 'sensor', state: { temperature: 19.5 } }, false, 'controls'],
      ['a light with nothing to show', cafe, false, 'settings'],
      ['a camera', door, true, 'camera'],
      ['an excluded camera', { ...door, excluded: true }, true, 'settings'],
    ];
    for (const [name, device, camera, opens] of cases)
      assert.equal(rowOpens(device, camera), opens, name);
  });
});

describe('enabling the devices of a source', () => {
  const source = (provider: string, ...flags: Partial<DeviceRecord>[]) =>
    flags.map((extra, i) => ({
      id: `${provider}_${i}`,
      name: `${provider} ${String.fromCharCode(99 - i)}`,
      provider,
      available: true,
      ...extra,
    }));

  test('offered for each source with devices not enabled yet, also beside enabled ones, without excluded ones', () => {
    const devices = [
      ...source('hue', {}, {}, { excluded: true }),
      ...source('homeassistant', {}, { enabled: true }, {}),
      ...source('wiz', { excluded: true }, { enabled: true }),
      ...source('smartlife', { enabled: false }),
    ];
    assert.deepEqual(enableOffers(devices), [
      { provider: 'homeassistant', label: 'Home Assistant', ids: ['homeassistant_2', 'homeassistant_0'] },
      { provider: 'hue', label: 'Hue', ids: ['hue_1', 'hue_0'] },
      { provider: 'smartlife', label: 'Smart Life', ids: ['smartlife_0'] },
    ]);
    assert.deepEqual(enableOffers([]), []);
  });

  test('the offer writes its counts with a thousands separator, while it waits and while it runs', () => {
    const offer = (count: number) => ({
      provider: 'hue',
      label: 'Hue',
      ids: Array.from({ length: count }, (_, i) => `hue_${i}`),
    });
    // The devices in the offer, how many are done, how many the state shows
    // not enabled yet.
    const cases: [number, number | null, number, string, string][] = [
      [1, null, 1, '1 device from Hue is not enabled yet.', 'Enable it'],
      [2, null, 2, '2 devices from Hue are not enabled yet.', 'Enable all 2'],
      [999, 998, 1, '1 device from Hue is not enabled yet.', 'Enabling 998 of 999…'],
      [2000, null, 2000, '2,000 devices from Hue are not enabled yet.', 'Enable all 2,000'],
      [2000, 1234, 1000, '1,000 devices from Hue are not enabled yet.', 'Enabling 1,234 of 2,000…'],
      [12000, 0, 12000, '12,000 devices from Hue are not enabled yet.', 'Enabling 0 of 12,000…'],
      [2000, 2000, 0, 'All 2,000 devices from Hue are enabled.', 'Enabling 2,000 of 2,000…'],
      [1, 1, 0, 'The device from Hue is enabled.', 'Enabling 1 of 1…'],
      // A run stopped by a refusal offers those still not enabled.
      [2000, null, 1500, '1,500 devices from Hue are not enabled yet.', 'Enable all 1,500'],
    ];
    for (const [count, done, waiting, title, button] of cases) {
      const texts = offerTexts(offer(count), done, waiting);
      assert.deepEqual([texts.title, texts.button], [title, button], `${count}, ${done}, ${waiting}`);
    }
  });

  test('while "Enable all" counts, every sentence of the offer tells the devices as the state shows them', async () => {
    // The host enables each device as it answers, and the page hears of it
    // with a later push, a few answers at a time.
    const devices = source('homeassistant', ...Array.from({ length: 1200 }, () => ({})));
    const [offer] = enableOffers(devices);
    const shown = new Map(devices.map((device) => [device.id, device]));
    const enabled: string[] = [];
    const push = () => {
      for (const id of enabled.splice(0)) shown.set(id, { ...shown.get(id)!, enabled: true });
    };
    let done: number | null = null;
    const said: string[][] = [];
    const read = (moment: string) => {
      const texts = offerTexts(offer, done, offer.ids.filter((id) => stillToEnable(shown.get(id))).length);
      said.push([moment, texts.title, texts.text, texts.button]);
      const left = [...shown.values()].filter((device) => device.enabled !== true).length;
      const expected =
        left === 0
          ? ['All 1,200 devices from Home Assistant are enabled.', 'Orvello can control them now and use them in schedules, groups and scenes.']
          : left === 1
            ? ['1 device from Home Assistant is not enabled yet.', `Orvello shows it but leaves it alone until you enable it. ${ENABLING_TEXT}`]
            : [
                `${left.toLocaleString('en')} devices from Home Assistant are not enabled yet.`,
                'Orvello shows them but leaves them alone until you enable them. Enabling lets Orvello control them and use them in schedules, groups and scenes.',
              ];
      assert.deepEqual([texts.title, texts.text], expected, `${moment}: ${left} not enabled`);
      assert.equal(texts.button, done === null ? 'Enable all 1,200' : `Enabling ${done.toLocaleString('en')} of 1,200…`, moment);
    };
    read('offered');
    done = 0;
    read('pressed');
    await enableAll(
      offer.ids,
      (id) => shown.get(id),
      async (id) => {
        await Promise.resolve();
        enabled.push(id);
        if (enabled.length === 7) {
          push();
          read('a push');
        }
      },
      (count) => {
        done = count;
        read(`${count} answered`);
      },
    );
    push();
    read('the last push');
    // It counted down with every push.
    assert.equal(new Set(said.map(([, title]) => title)).size, Math.ceil(1200 / 7) + 1);
  });

  test('a push that changes a few devices has the offer look at those alone to count down', () => {
    // Each record tells how often its flags were read.
    let looks = 0;
    const counted = (record: DeviceRecord) => {
      const { enabled, excluded, ...rest } = record;
      return Object.defineProperties(rest, {
        enabled: { get: () => (looks++, enabled), enumerable: true },
        excluded: { get: () => (looks++, excluded), enumerable: true },
      }) as DeviceRecord;
    };
    const devices = source('homeassistant', ...Array.from({ length: 2000 }, () => ({}))).map(counted);
    const [offer] = enableOffers(devices);
    // What the offer counts: the devices the store keeps as still to
    // enable, as the pushes change them.
    const store = createStore();
    store.update({ devices, stateStamp: 1 });
    const toEnable = (device: DeviceRecord) => stillToEnable(device);
    const waiting = () => offer.ids.filter((id) => store.devicesWhere(toEnable).value.has(id)).length;
    assert.equal(waiting(), 2000);

    let stamp = 1;
    const push = (records: Record<string, unknown>[]) =>
      store.change({ base: stamp, stamp: ++stamp, records: { devices: records } });
    const cases: [string, Record<string, unknown>[], number][] = [
      ['three enabled', [5, 700, 1999].map((i) => ({ id: `homeassistant_${i}`, set: { enabled: true } })), 1997],
      ['a new state of one, still not enabled', [{ id: 'homeassistant_6', set: { state: { power: true } } }], 1997],
      ['one excluded', [{ id: 'homeassistant_8', set: { excluded: true } }], 1996],
      ['none changed', [], 1996],
    ];
    for (const [name, records, left] of cases) {
      looks = 0;
      push(records);
      assert.equal(waiting(), left, name);
      assert.ok(looks <= 16, `${name}: ${looks} looks at the devices' flags`);
    }
    assert.deepEqual(
      offer.ids.filter((id) => !store.devicesWhere(toEnable).value.has(id)).sort(),
      ['homeassistant_1999', 'homeassistant_5', 'homeassistant_700', 'homeassistant_8'],
    );
    // A list of other devices or in another order is counted anew.
    const fewer = devices.filter((device) => device.id !== 'homeassistant_10');
    store.change({ base: stamp, stamp: ++stamp, set: { devices: fewer } });
    assert.equal(waiting(), 1999);
    store.change({ base: stamp, stamp: ++stamp, set: { devices: [...fewer].reverse() } });
    assert.equal(waiting(), 1999);
  });

  test('only available devices are counted: a source disconnected or forgotten brings no offer', () => {
    const cases: [string, DeviceRecord[], string[][]][] = [
      ['a disconnected source', source('homeassistant', { available: false }, { available: false }), []],
      ['a forgotten television', source('lg', { available: false }), []],
      ['availability not known', source('hue', { available: undefined }), []],
      [
        'a source with some devices gone',
        source('hue', {}, { available: false }, {}),
        [['hue_2', 'hue_0']],
      ],
    ];
    for (const [name, devices, ids] of cases)
      assert.deepEqual(
        enableOffers([...source('wiz', { enabled: true }), ...devices]).map((offer) => offer.ids),
        ids,
        name,
      );
  });

  test('"Not now" hides a source for the devices it counted; a device it did not count brings it back', () => {
    // One server's devices enabled, then a second server's come in.
    const first = source('homeassistant', { enabled: true }, { enabled: true }, {});
    const putOff = new Map([['homeassistant', new Set(['homeassistant_2'])]]);
    const cases: [string, DeviceRecord[], string[] | null][] = [
      ['the same devices', first, null],
      ['one of them enabled meanwhile', first.map((d) => ({ ...d, enabled: true })), null],
      [
        'another server brings more',
        [
          ...first,
          { id: 'ha2_a', name: 'Attic', provider: 'homeassistant', available: true },
          { id: 'ha2_b', name: 'Barn', provider: 'homeassistant', available: true },
        ],
        ['ha2_a', 'ha2_b', 'homeassistant_2'],
      ],
    ];
    for (const [name, devices, ids] of cases) {
      const offers = enableOffers(devices, putOff);
      assert.deepEqual(offers.length ? offers.map((offer) => offer.ids) : null, ids === null ? null : [ids], name);
    }
    assert.deepEqual(
      enableOffers([...first, ...source('hue', {})], putOff).map((offer) => offer.provider),
      ['hue'],
      'another source is not hidden',
    );
  });

  test('each offer keeps its place: at a start whose first refresh brings them, and as one goes or another comes', () => {
    // The home as read: Home Assistant and Hue with devices not enabled,
    // WiZ all enabled, Smart Life signed out (its devices gone, never
    // enabled), and a Hue lamp the user excluded.
    const read = [
      ...source('homeassistant', {}, { enabled: true }, {}),
      ...source('hue', {}, { excluded: true }),
      ...source('wiz', { enabled: true }),
      ...source('smartlife', { available: false }),
    ];
    // At a start every stored device reads unavailable until the first
    // refresh ends.
    const stored = read.map((device) => ({ ...device, available: false }));
    const providers = (devices: DeviceRecord[]) => enableOffers(devices).map((offer) => offer.provider);
    // A section's places from its first view, as pushes come (each kept).
    // Smart Life's account was signed out: its card reads not connected.
    const connected = (provider: string) => provider !== 'smartlife';
    const follow = (...moments: DeviceRecord[][]) => {
      let places: readonly string[] = offerPlaces([], awaitedOffers(moments[0], new Map(), connected));
      return moments.map((devices) => (places = offerPlaces(places, providers(devices))));
    };
    const enabled = read.map((device) => (device.provider === 'homeassistant' ? { ...device, enabled: true } : device));
    const another = [...enabled, ...source('homekit', {})];
    const [atStart, refreshed, oneGone, oneCame] = follow(stored, read, enabled, another);
    assert.deepEqual(atStart, ['homeassistant', 'hue'], 'awaited at the start');
    assert.deepEqual(providers(stored), [], 'no offer before the first refresh');
    assert.deepEqual(providers(read), ['homeassistant', 'hue']);
    // Every offer the refresh brings has its place from the start, where it
    // stays; one done leaves its place empty; a new source's comes last.
    assert.deepEqual(refreshed, atStart);
    assert.deepEqual(oneGone, atStart);
    assert.deepEqual(oneCame, [...atStart, 'homekit']);
    // The same section seen again once the devices were read: the places of
    // the offers only, a source put off left out.
    assert.deepEqual(offerPlaces([], awaitedOffers(read, new Map(), connected)), ['homeassistant', 'hue']);
    assert.deepEqual(awaitedOffers(stored, new Map([['hue', new Set(['hue_0'])]]), connected), ['homeassistant'], 'put off');
    // At a start that reads nothing (no source reachable), nothing is awaited
    // of a source the home is not connected to: no place stays empty for it.
    assert.deepEqual(awaitedOffers(stored, new Map(), () => false), []);
    assert.deepEqual(awaitedOffers([], new Map(), connected), []);
  });

  test('one at a time, each device is enabled in turn with its count; one enabled meanwhile is skipped; a refusal stops the rest', async () => {
    const state = new Map<string, DeviceRecord>(source('hue', {}, { enabled: true }, {}, {}).map((d) => [d.id, d]));
    const sent: string[] = [];
    const counts: number[] = [];
    const enable = async (id: string) => {
      sent.push(id);
      if (id === 'hue_3') throw new Error('Device not found.');
      state.set(id, { ...state.get(id)!, enabled: true });
    };
    await assert.rejects(
      enableAll(['hue_0', 'hue_1', 'hue_3', 'hue_2', 'gone'], (id) => state.get(id), enable, (n) => counts.push(n), 1),
      { message: 'Device not found.' },
    );
    assert.deepEqual(sent, ['hue_0', 'hue_3']);
    assert.deepEqual(counts, [1, 2]);
    await enableAll(['hue_2', 'gone'], (id) => state.get(id), enable, (n) => counts.push(n), 1);
    assert.deepEqual(sent, ['hue_0', 'hue_3', 'hue_2']);
    assert.equal(state.get('hue_2')!.enabled, true);
  });

  test('a few edits are on their way at once; after a refusal none is sent, those on their way are counted, then it is thrown', async () => {
    const ids = Array.from({ length: 20 }, (_, i) => `hue_${i}`);
    const state = new Map<string, DeviceRecord>(ids.map((id) => [id, { id, provider: 'hue', available: true }]));
    for (const refused of [null, 'hue_5']) {
      const name = refused ? 'a refusal' : 'all enabled';
      const asked: string[] = [];
      const counts: number[] = [];
      let onTheirWay = 0;
      let most = 0;
      let askedAtRefusal = 0;
      const enable = async (id: string) => {
        asked.push(id);
        most = Math.max(most, ++onTheirWay);
        // Answers come back in another order than they were asked.
        await new Promise((resolve) => setTimeout(resolve, (Number(id.slice(4)) % 3) * 2));
        onTheirWay--;
        if (id === refused) {
          askedAtRefusal = asked.length;
          throw new Error('Device not found.');
        }
      };
      const run = enableAll(ids, (id) => state.get(id), enable, (n) => counts.push(n), 4);
      if (refused) await assert.rejects(run, { message: 'Device not found.' }, name);
      else await run;
      assert.equal(most, 4, name);
      assert.equal(onTheirWay, 0, `${name}: it ended with edits still on their way`);
      assert.equal(new Set(asked).size, asked.length, `${name}: a device was sent twice`);
      if (refused) {
        assert.equal(asked.length, askedAtRefusal, 'an edit was sent after the refusal');
        assert.ok(asked.length < ids.length, 'the refusal stopped nothing');
      } else {
        assert.equal(asked.length, ids.length);
      }
      assert.deepEqual(counts, Array.from({ length: asked.length - (refused ? 1 : 0) }, (_, i) => i + 1), name);
    }
  });
});

describe('the settings form', () => {
  test('an unchanged form sends the id alone; each change is sent by itself', () => {
    assert.deepEqual(settingsParams(lamp, false, formOf(lamp)), { params: { id: 'ha_lamp' } });
    const form = { ...formOf(cafe), name: 'Café pendant', enabled: true, excluded: true };
    assert.deepEqual(settingsParams(cafe, false, form), {
      params: { id: 'hue_cafe', name: 'Café pendant', enabled: true, excluded: true },
    });
    // A record without a name or room shows its id and "Home": keeping them
    // sends nothing.
    assert.deepEqual(settingsParams(bare, false, formOf(bare)), { params: { id: 'own_1' } });
    assert.deepEqual(settingsParams(bare, false, { ...formOf(bare), room: 'Attic' }), {
      params: { id: 'own_1', room: 'Attic' },
    });
  });

  test('a name or room the native side would drop is refused before sending, saying what is wrong', () => {
    const long = 'é'.repeat(81);
    const emoji = '👨‍👩‍👧'.repeat(80); // 80 characters, many more code units
    const blankName = 'Enter a name; it cannot be blank.';
    const controlName = 'Enter a name without control characters, such as tabs or line breaks.';
    const cases: [Partial<ReturnType<typeof formOf>>, string | null][] = [
      [{ name: '' }, blankName],
      [{ name: '   ' }, blankName],
      [{ name: '\u200B' }, blankName],
      [{ name: '\u0000' }, controlName],
      [{ name: 'a\u0007b' }, controlName],
      [{ name: long }, 'Enter a name of at most 80 characters.'],
      [{ name: emoji }, null],
      [{ room: '' }, 'Enter a room; it cannot be blank.'],
      [{ room: 'Hall\tway' }, 'Enter a room without control characters, such as tabs or line breaks.'],
      [{ room: long }, 'Enter a room of at most 80 characters.'],
    ];
    for (const [change, rule] of cases) {
      const outcome = settingsParams(lamp, false, { ...formOf(lamp), ...change });
      assert.equal(outcome.problem?.text ?? null, rule, JSON.stringify(change).slice(0, 40));
    }
  });

  test('a name or room is sent without its surrounding blanks, and an unchanged one is not checked', () => {
    assert.deepEqual(settingsParams(lamp, false, { ...formOf(lamp), name: ' Reading lamp\n', room: '\u00a0Den ' }), {
      params: { id: 'ha_lamp', name: 'Reading lamp', room: 'Den' },
    });
    assert.deepEqual(settingsParams(lamp, false, { ...formOf(lamp), name: ' Desk lamp ' }), { params: { id: 'ha_lamp' } });
    // A name from outside that the rule would refuse stays as it is while
    // only a flag changes.
    const odd: DeviceRecord = { ...lamp, name: 'Desk\tlamp' };
    assert.deepEqual(settingsParams(odd, false, { ...formOf(odd), favourite: true }), {
      params: { id: 'ha_lamp', favourite: true },
    });
  });

  test('only a voice-assistant device can be made a switch, once', () => {
    const alexa: DeviceRecord = { id: 'alexa_1', name: 'Plug', kind: 'light', provider: 'alexa' };
    assert.deepEqual(settingsParams(alexa, false, { ...formOf(alexa), asSwitch: true }).params, {
      id: 'alexa_1',
      categoryOverride: 'switch',
    });
    for (const [device, camera] of [
      [lamp, false],
      [{ ...alexa, categoryOverride: 'switch' }, false],
      [{ ...alexa }, true],
    ] as [DeviceRecord, boolean][]) {
      assert.equal(canClassifyAsSwitch(device, camera), false);
      assert.equal(settingsParams(device, camera, { ...formOf(device), asSwitch: true }).params?.categoryOverride, undefined);
    }
  });
});

describe('the schedule form', () => {
  test('a daily time or a timer, never both, with the state to set', () => {
    const daily = (time: string) => scheduleParams('wiz_plug', { mode: 'daily', time, minutes: '10', power: true });
    const timer = (minutes: string) => scheduleParams('wiz_plug', { mode: 'timer', time: '07:30', minutes, power: false });
    assert.deepEqual(daily('07:30').params, { deviceId: 'wiz_plug', power: true, daily: '07:30' });
    assert.deepEqual(daily('23:59:00').params?.daily, '23:59', 'a time field with seconds');
    assert.deepEqual(timer('1').params, { deviceId: 'wiz_plug', power: false, minutes: 1 });
    assert.deepEqual(timer(' 1440 ').params?.minutes, 1440);
    for (const bad of ['', '24:00', '7:30', '12:60', 'noon']) assert.equal(daily(bad).problem?.text, TIME_RULE, bad);
    for (const bad of ['', '0', '1441', '5.5', '-5', '1e3', '10 min'])
      assert.equal(timer(bad).problem?.text, MINUTES_RULE, bad);
  });

  test('stored schedules read in words, waiting ones first by their next run', () => {
    const at = Date.UTC(2030, 0, 2, 9, 15) / 1000;
    const lines = scheduleLines([
      { id: 'A', power: false, status: 'adapter_acknowledged', at: at - 50, lastResult: 'adapter_acknowledged', lastAt: at - 50 },
      { id: 'B', power: true, status: 'scheduled', daily: '07:30', at: at + 100 },
      { id: 'C', power: false, status: 'scheduled', at },
      { power: true, status: 'scheduled', at }, // no id: cannot be removed, not shown
      'not an item',
    ], 'en-GB');
    assert.deepEqual(
      lines.map((l) => [l.id, l.what.split(',')[0], l.status, l.active]),
      [
        ['C', 'Turn off once', 'Scheduled', true],
        ['B', 'Turn on every day at 07:30', 'Scheduled', true],
        ['A', 'Turn off once', 'Done', false],
      ],
    );
    assert.match(lines[2].last, /^Last run: Done, /);
    assert.deepEqual(scheduleLines({ items: [] }), []);
  });

  test('a timer reads on the 24-hour clock of the daily times, whatever the locale prefers', () => {
    const evening = new Date(2030, 0, 2, 19, 5).getTime() / 1000;
    for (const locale of ['en-US', 'en-GB', 'de-DE', 'ko-KR']) {
      const [line] = scheduleLines([{ id: 'T', power: true, status: 'scheduled', at: evening }], locale);
      assert.match(line.what, /19:05$/, locale);
      assert.doesNotMatch(line.what, /PM|AM|7:05/, locale);
    }
  });
});
