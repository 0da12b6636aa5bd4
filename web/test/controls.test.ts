// What a tile offers per capability, and the command each control sends.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import type { DeviceRecord } from '../src/bridge/methods';
import {
  CONFIRM_SENTENCE,
  choiceText,
  commandParams,
  controlsFor,
  controlsForSize,
  defaultSize,
  enablingNote,
  estimatedHeight,
  notYetRead,
  readingsFor,
  sendCommand,
  sliderValue,
  statusLine,
  usabilityNotes,
  valueFits,
} from '../src/shared/tiles/controls';
import { enableOffers } from '../src/main/devices/device_list';
import { capturedSettings } from '../src/main/scenes/scenes';
import { tileCommands, tileNote } from '../src/shared/tiles/feedback';
import { homeAssistantLight, lgTelevision } from './records';

// Records as the refresh builds them for a Home Assistant light, a climate
// device, a temperature sensor and a voice-assistant light.
const light = homeAssistantLight;
const climate: DeviceRecord = {
  id: 'device_climate',
  kind: 'climate',
  available: true,
  capabilities: {
    power: { type: 'boolean' },
    target: { type: 'number', min: 16, max: 30, step: 0.5, unit: '°C' },
    mode: { type: 'enum', choices: ['off', 'cool', 'heat'] },
    fan: { type: 'enum', choices: ['auto', 'low'] },
    swing: { type: 'enum', choices: ['off', 'swing'] },
    eco: { type: 'boolean' },
    washerProgram: { type: 'enum', choices: ['eco'], requiresConfirmation: true },
  },
  state: { power: true, target: 22, roomTemperature: 24, mode: 'cool', fan: 'auto' },
};
const sensor: DeviceRecord = {
  id: 'device_sensor',
  kind: 'sensor',
  available: true,
  capabilities: {},
  state: { temperature: 19.5, temperatureUnit: '°C' },
};
const alexaLight: DeviceRecord = {
  id: 'alexa_1',
  kind: 'light',
  provider: 'alexa',
  capabilities: {
    power: { type: 'boolean' },
    colorName: { type: 'enum', choices: ['red', 'warm_white'] },
    whiteTone: { type: 'enum', choices: [] },
    weird: { type: 'string' },
    broken: 'not an object' as never,
  },
  state: {},
};

describe('controls per capability', () => {
  test('each descriptor type gets its control, in a fixed order', () => {
    const table: [DeviceRecord, [string, string][]][] = [
      [light, [['power', 'switch'], ['brightness', 'slider'], ['kelvin', 'slider'], ['color', 'colour']]],
      [
        climate,
        [
          ['power', 'switch'],
          ['mode', 'choice'],
          ['target', 'slider'],
          ['fan', 'choice'],
          ['swing', 'choice'],
          ['eco', 'switch'],
          ['washerProgram', 'choice'],
        ],
      ],
      [sensor, []],
      // An enum without choices and unknown types offer nothing.
      [alexaLight, [['power', 'switch'], ['colorName', 'choice']]],
    ];
    for (const [device, expected] of table)
      assert.deepEqual(controlsFor(device).map((c) => [c.action, c.kind]), expected, device.id);
  });

  test('a control carries its range, unit, value and confirmation flag', () => {
    const [, brightness] = controlsFor(light);
    assert.deepEqual(
      { min: brightness.min, max: brightness.max, step: brightness.step, unit: brightness.unit, value: brightness.value },
      { min: 1, max: 100, step: 1, unit: '%', value: 50.2 },
    );
    const program = controlsFor(climate).find((c) => c.action === 'washerProgram')!;
    assert.equal(program.requiresConfirmation, true);
  });

  test('tile sizes show the power switch, then a slider, then everything', () => {
    const all = controlsFor(light);
    assert.deepEqual(controlsForSize(all, 'small').map((c) => c.action), ['power']);
    assert.deepEqual(controlsForSize(all, 'medium').map((c) => c.action), ['power', 'brightness']);
    assert.deepEqual(controlsForSize(all, 'large').map((c) => c.action), ['power', 'brightness', 'kelvin', 'color']);
    assert.equal(defaultSize(sensor), 'small');
    assert.equal(defaultSize(light), 'medium');
    assert.equal(defaultSize(climate), 'large');
  });

  test('read-only values: a sensor temperature with its unit, state no control shows', () => {
    assert.deepEqual(readingsFor(sensor), [{ key: 'temperature', label: 'Temperature', text: '19.5 °C' }]);
    assert.deepEqual(readingsFor(climate).map((r) => r.key), ['roomTemperature']);
    assert.deepEqual(readingsFor(light), []);
  });
});

describe('choices in words', () => {
  // As the camera helper sends them: the Fire TV's presses and its apps by
  // package name.
  const fireTv: DeviceRecord = {
    id: 'firetv_den',
    kind: 'media',
    available: true,
    enabled: true,
    capabilities: {
      media: { type: 'enum', choices: ['playPause', 'fastForward', 'rewind'], reported: false },
      app: { type: 'enum', choices: ['com.netflix.ninja', 'com.amazon.firetv.youtube'] },
    },
    state: { power: true, app: 'com.netflix.ninja' },
  };
  // Labels of blanks or of no text beside the television's own.
  const television: DeviceRecord = {
    ...lgTelevision,
    capabilities: {
      ...lgTelevision.capabilities,
      input: {
        ...lgTelevision.capabilities!.input,
        choices: ['HDMI_1', 'HDMI_2', 'HDMI_3', 'AV_1'],
        labels: { HDMI_1: 'HDMI 1', HDMI_2: 'Game console', HDMI_3: '  ', AV_1: 7 },
      },
      app: { ...lgTelevision.capabilities!.app, labels: { 'youtube.leanback.v4': 'YouTube', netflix: ' Netflix ' } },
    },
  };
  const shown = (device: DeviceRecord) =>
    Object.fromEntries(
      controlsFor(device)
        .filter((c) => c.kind === 'choice')
        .map((c) => [c.action, c.choices.map((choice) => choiceText(choice, c.labels))]),
    );

  test('a choice reads as the label its descriptor gives, else as words, and a package name as it is', () => {
    assert.deepEqual(shown(fireTv), {
      media: ['Play/pause', 'Fast forward', 'Rewind'],
      app: ['com.netflix.ninja', 'com.amazon.firetv.youtube'],
    });
    // A label of blanks or no text gives way to the id's words.
    assert.deepEqual(shown(television), {
      input: ['HDMI 1', 'Game console', 'HDMI 3', 'AV 1'],
      app: ['YouTube', 'Netflix'],
      media: ['Play', 'Fast forward'],
    });
    assert.deepEqual(shown(climate), { mode: ['Off', 'Cool', 'Heat'], fan: ['Auto', 'Low'], swing: ['Off', 'Swing'], washerProgram: ['Eco'] });
  });

  test('codes of other sources read as words, identifiers that are no words as they are', () => {
    const cases: [string, string][] = [
      ['fan_only', 'Fan only'],
      ['heat-cool', 'Heat cool'],
      ['warm_white', 'Warm white'],
      ['DarkOrange', 'Dark orange'],
      ['Very High', 'Very High'],
      ['ECO', 'ECO'],
      ['weiß', 'Weiß'],
      ['constructor', 'Constructor'],
      ['__proto__', '__proto__'],
      ['youtube.leanback.v4', 'youtube.leanback.v4'],
      ['com.webos.app.hdmi1', 'com.webos.app.hdmi1'],
      ['2g', '2g'],
      ['', ''],
    ];
    for (const [choice, text] of cases) assert.equal(choiceText(choice, {}), text, choice);
  });

  test('a note of the reported choice and a scene’s setting use the same words', () => {
    const record = { ...lgTelevision, sentCommands: { r1: { order: 1, action: 'input', value: 'HDMI_1', outcome: 'unconfirmed', reported: 'HDMI_2' } } };
    assert.equal(tileNote(record, tileCommands(record).latest)?.text, 'The device reported Game console.');
    const settings = Object.fromEntries(capturedSettings(lgTelevision).map((s) => [s.action, s.text]));
    assert.deepEqual([settings.input, settings.app], ['Input Game console', 'App YouTube']);
  });
});

describe('what a tile says about a device out of use', () => {
  test('a device not enabled says so whatever its kind, an unreachable one too', () => {
    const table: [string, DeviceRecord, string[]][] = [
      ['an enabled light', light, []],
      ['a light not enabled', { ...light, enabled: false }, ['Not enabled']],
      ['a sensor not enabled (no control)', sensor, ['Not enabled']],
      ['a climate device not enabled and unreachable', { ...climate, available: false }, ['Not enabled', 'Unavailable']],
      ['an enabled light unreachable', { ...light, available: undefined }, ['Unavailable']],
      ['an excluded sensor', { ...sensor, excluded: true }, ['Excluded']],
    ];
    for (const [name, device, notes] of table) assert.deepEqual(usabilityNotes(device), notes, name);
  });

  test('a device of a source not read since the start is not read yet, not unavailable, until its source is read', () => {
    const cached: DeviceRecord = { ...light, provider: 'homeassistant', available: false };
    const table: [string, DeviceRecord, string[], boolean, string[]][] = [
      ['its source not read yet', cached, ['homeassistant'], true, ['Not read yet']],
      ['its source read since: a read said so', cached, ['wiz'], false, ['Unavailable']],
      ['no source unread', cached, [], false, ['Unavailable']],
      ['not enabled, its source not read yet', { ...cached, enabled: false }, ['homeassistant'], true, ['Not enabled', 'Not read yet']],
      ['available: nothing to mark, read or not', { ...cached, available: true }, ['homeassistant'], false, []],
      ['a record without a provider, its source unread', { ...cached, provider: undefined }, [''], true, ['Not read yet']],
    ];
    for (const [name, device, unread, expected, notes] of table) {
      const notRead = notYetRead(device, new Set(unread));
      assert.equal(notRead, expected, name);
      assert.deepEqual(usabilityNotes(device, notRead), notes, name);
    }
  });

  test('a device that answers but cannot be used says why on its tile, never that it is off, and stands as a switched-off one', () => {
    const refusal =
      'The LG television at that address shows another certificate than when it was paired. If the television was replaced or reset, enter its address on the LG television card in Connections and choose Pair.';
    // As the camera helper lists the television: switched off when it does
    // not answer, not available with its sentence when it answers and
    // refuses this computer.
    const switchedOff: DeviceRecord = { ...lgTelevision, capabilities: { power: { type: 'boolean' } }, state: { power: false } };
    const refused: DeviceRecord = { ...switchedOff, available: false, message: refusal, state: {} };
    const table: [string, DeviceRecord, string, string[]][] = [
      ['answering', lgTelevision, 'On', []],
      ['switched off', switchedOff, 'Off', []],
      ['answering and refusing', refused, refusal, ['Unavailable']],
      ['refusing, with a state left from before', { ...refused, state: { power: false } }, refusal, ['Unavailable']],
      ['a light gone from its source, its last state kept', { ...light, available: false }, '', ['Unavailable']],
      ['a light unreachable with a sentence of blanks', { ...light, available: false, message: ' ' }, '', ['Unavailable']],
    ];
    for (const [name, device, line, notes] of table) {
      assert.equal(statusLine(device), line, name);
      assert.deepEqual(usabilityNotes(device), notes, name);
    }
    // Its tile keeps the switched-off one's size: nothing moves as it comes
    // and goes.
    for (const size of ['small', 'medium', 'large', 'full'] as const)
      assert.equal(estimatedHeight(refused, size, false), estimatedHeight(switchedOff, size, false), size);
  });

  test('every device the offer above counts has a tile that offers to enable it, a sensor too, saying what that does', () => {
    const control = 'Enabling lets Orvello control it.';
    const use = 'Enabling lets Orvello use it.';
    const table: [string, DeviceRecord, string | null][] = [
      ['a light not enabled', { ...light, enabled: false }, control],
      ['a sensor not enabled (no control)', sensor, use],
      ['a sensor without a reading', { ...sensor, state: {} }, use],
      ['a climate device not enabled', climate, control],
      ['an enabled light', light, null],
      ['an enabled sensor', { ...sensor, enabled: true }, null],
      ['a sensor not enabled and unreachable', { ...sensor, available: false }, null],
      ['an excluded light not enabled', { ...light, enabled: false, excluded: true }, null],
    ];
    for (const [name, device, note] of table) {
      assert.equal(enablingNote(device), note, name);
      const counted = enableOffers([{ ...device, provider: 'homeassistant' }]).length > 0;
      assert.equal(note !== null, counted, `${name}: the tile and the offer disagree`);
    }
  });
});

describe('commands', () => {
  test('a control sends the device, action, value and request id; confirmed only when confirmed', () => {
    const id = '6f1c9f4e-8f1b-4a3e-9d5e-2b7a1c0d9e8f';
    assert.deepEqual(commandParams(light, 'power', false, id), {
      deviceId: 'device_light',
      action: 'power',
      value: false,
      requestId: id,
    });
    assert.deepEqual(commandParams(climate, 'washerProgram', 'eco', id, true), {
      deviceId: 'device_climate',
      action: 'washerProgram',
      value: 'eco',
      requestId: id,
      confirmed: true,
    });
  });

  test('slider values land on the step inside the range, and fit the native value check', () => {
    const [, brightness, kelvin] = controlsFor(light);
    const target = controlsFor(climate).find((c) => c.action === 'target')!;
    const cases: [typeof brightness, number, number][] = [
      [brightness, 0, 1],
      [brightness, 49.6, 50],
      [brightness, 130, 100],
      [kelvin, 2724, 2700],
      [kelvin, 2726, 2750],
      [target, 21.3, 21.5],
      [target, 30.4, 30],
    ];
    for (const [control, raw, sent] of cases) {
      assert.equal(sliderValue(control, raw), sent, `${control.action} ${raw}`);
      assert.ok(valueFits(light.capabilities![control.action] ?? climate.capabilities![control.action], sent));
    }
  });

  test('the value check mirrors the native one', () => {
    const cases: [Record<string, unknown>, unknown, boolean][] = [
      [{ type: 'boolean' }, true, true],
      [{ type: 'boolean' }, 1, false],
      [{ type: 'number', min: 10, max: 100 }, 10, true],
      [{ type: 'number', min: 10, max: 100 }, 100.5, false],
      [{ type: 'number', min: 10, max: 100 }, '50', false],
      [{ type: 'number' }, 0, true],
      [{ type: 'number' }, 101, false],
      [{ type: 'color' }, '#AABBcc', true],
      [{ type: 'color' }, 'AABBCC', false],
      [{ type: 'color' }, '#AABBCCDD', false],
      [{ type: 'enum', choices: ['red', 'blue'] }, 'red', true],
      [{ type: 'enum', choices: ['red', 'blue'] }, 'Red', false],
      [{ type: 'enum' }, 'red', false],
      [{ type: 'string' }, 'x', false],
    ];
    for (const [descriptor, value, fits] of cases)
      assert.equal(valueFits(descriptor, value), fits, `${JSON.stringify(descriptor)} ${JSON.stringify(value)}`);
  });
});

describe('sending a command', () => {
  const id = '6f1c9f4e-8f1b-4a3e-9d5e-2b7a1c0d9e8f';

  test('the answer status and message are what the tile shows; a failed status shows as an error', async () => {
    const cases: [unknown, unknown][] = [
      [{ status: 'adapter_acknowledged', message: 'Request sent; checking device feedback.' }, { status: 'adapter_acknowledged', text: 'Request sent; checking device feedback.', error: false }],
      [{ status: 'failed', message: 'Entity not found.' }, { status: 'failed', text: 'Entity not found.', error: true }],
      [{}, { status: '', text: '', error: false }],
    ];
    for (const [answer, shown] of cases) {
      const outcome = await sendCommand(async () => answer as never, light, 'power', true, async () => true, id);
      assert.deepEqual(outcome, shown);
    }
  });

  test('a refusal shows the native sentence unchanged', async () => {
    const outcome = await sendCommand(
      async () => {
        throw new Error('Wait for the current device request.');
      },
      light,
      'power',
      true,
      async () => assert.fail('no confirmation is asked'),
      id,
    );
    assert.deepEqual(outcome, { status: '', text: 'Wait for the current device request.', error: true });
  });

  test('the confirmation sentence asks the user; yes resends the same request confirmed, no sends nothing more', async () => {
    for (const yes of [true, false]) {
      const sent: unknown[] = [];
      const outcome = await sendCommand(
        async (params) => {
          sent.push(params);
          if (!params.confirmed) throw new Error(CONFIRM_SENTENCE);
          return { status: 'accepted', message: 'Washer started.' };
        },
        climate,
        'washerProgram',
        'eco',
        async () => yes,
        id,
      );
      const first = { deviceId: 'device_climate', action: 'washerProgram', value: 'eco', requestId: id };
      if (yes) {
        assert.deepEqual(sent, [first, { ...first, confirmed: true }]);
        assert.deepEqual(outcome, { status: 'accepted', text: 'Washer started.', error: false });
      } else {
        assert.deepEqual(sent, [first]);
        assert.equal(outcome, null);
      }
    }
  });

  test('a confirmed request refused again shows that sentence instead of asking twice', async () => {
    let asked = 0;
    const outcome = await sendCommand(
      async () => {
        throw new Error(CONFIRM_SENTENCE);
      },
      climate,
      'washerProgram',
      'eco',
      async () => ++asked > 0,
      id,
    );
    assert.equal(asked, 1);
    assert.deepEqual(outcome, { status: '', text: CONFIRM_SENTENCE, error: true });
  });

  test('each command gets a fresh request id', async () => {
    const ids = new Set<string>();
    for (let i = 0; i < 3; i++)
      await sendCommand(async (params) => (ids.add(params.requestId), {}), light, 'power', true, async () => true);
    assert.equal(ids.size, 3);
    for (const requestId of ids) assert.match(requestId, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  });
});
