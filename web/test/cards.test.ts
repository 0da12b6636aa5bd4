// The connection cards as they are drawn while one of their actions is under
// way (the state's "actionsUnderWay", asked in this view, another window or
// before a reload): each card words what is under way by which action it is
// (a television being forgotten reads as forgotten, never as paired), only
// the button of that action says it works, and an action on one device of a
// list words that device's row alone.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { AlexaForm } from '../src/main/appliances/alexa';
import { FireTvForm } from '../src/main/appliances/firetv';
import { LgForm } from '../src/main/appliances/lg';
import { TapoForm } from '../src/main/appliances/tapo';
import { WizForm } from '../src/main/appliances/wiz';
import { Cameras } from '../src/main/cameras/cameras_section';
import { Connections } from '../src/main/connections/connections_section';
import type { Store } from '../src/state/store';
import { drawn, storeWith, textOf, type UnderWay } from './drawn';

const FIRE_TV_DEN = 'firetv_00000000000000d1';
const FIRE_TV_HALL = 'firetv_00000000000000e2';
const PORCH = 'cam_00000000000000a1';
const GARDEN = 'cam_00000000000000b2';

// What a drawn card says: its state, each button's text (with its label
// when it has one, "(disabled)" when it waits), its notes and all its text.
function reads(html: string) {
  const buttons = [...html.matchAll(/<button([^>]*)>([\s\S]*?)<\/button>/g)].map(([, attributes, inside]) => {
    const label = /aria-label="([^"]*)"/.exec(attributes)?.[1];
    return `${label ? `${label}: ` : ''}${textOf(inside)}${/\sdisabled/.test(attributes) ? ' (disabled)' : ''}`;
  });
  const notes = [...html.matchAll(/<(?:p|div|span)[^>]*role="status"[^>]*>([\s\S]*?)<\/(?:p|div|span)>/g)]
    .map(([, inside]) => textOf(inside))
    .filter(Boolean);
  const state = [...html.matchAll(/class="(?:state-badge[^"]*|row-sub[^"]*)"[^>]*>([^<]*)</g)].map(([, text]) => text);
  return { state, buttons, notes, text: textOf(html) };
}

// The article of `html` whose attribute `key` is `id`.
function article(html: string, key: string, id: string): string {
  const start = html.indexOf(`${key}="${id}"`);
  assert.ok(start >= 0, `no ${key} ${id}`);
  return html.slice(html.lastIndexOf('<article', start), html.indexOf('</article>', start));
}

type Case = [string, UnderWay[], (said: ReturnType<typeof reads>) => void];

function check(draw: (store: Store) => string, state: Record<string, unknown>, cases: Case[]) {
  for (const [name, underWay, expect] of cases) {
    const said = reads(draw(storeWith(state, underWay)));
    try {
      expect(said);
    } catch (error) {
      throw new Error(`${name}: ${JSON.stringify(said)}\n${(error as Error).message}`, { cause: error });
    }
  }
}

const has = (list: string[], text: string) => assert.ok(list.includes(text), `"${text}" is not among ${JSON.stringify(list)}`);
const lacks = (list: string[], part: string) =>
  assert.ok(!list.some((item) => item.includes(part)), `"${part}" shows in ${JSON.stringify(list)}`);

describe('a card words what is under way by which action it is', () => {
  test('the LG television reads forgotten while it is forgotten, and asks to accept its prompt only while it pairs', () => {
    const television = { id: 'lg_0000000000000001', provider: 'lg', name: 'Lounge', ip: '192.0.2.50' };
    const draw = (store: Store) => drawn(LgForm, store);
    const paired = { connections: { lg: { connected: true } }, devices: [television] };
    const unpaired = { connections: { lg: { connected: false } }, devices: [] };
    const prompt = 'Accept the prompt on the television to let this computer control it.';
    check(draw, paired, [
      ['nothing under way', [], (said) => has(said.buttons, 'Forget')],
      [
        'forgotten, the card still paired',
        [['lg.disconnect']],
        (said) => {
          has(said.buttons, 'Forgetting… (disabled)');
          lacks(said.notes, 'Accept the prompt');
        },
      ],
    ]);
    check(draw, unpaired, [
      [
        // The helper has forgotten it; its refresh has not ended.
        'forgotten, the card already reads not paired',
        [['lg.disconnect']],
        (said) => {
          has(said.buttons, 'Pair (disabled)');
          lacks(said.buttons, 'Waiting for the television');
          assert.deepEqual(said.notes, ['Forgetting the television…']);
        },
      ],
      [
        'pairing',
        [['lg.connect']],
        (said) => {
          has(said.buttons, 'Waiting for the television… (disabled)');
          assert.deepEqual(said.notes, [prompt]);
        },
      ],
      [
        // The television accepted; the refresh that shows it still reads.
        'pairing, the television accepted',
        [['lg.connect', undefined, { replied: true }]],
        (said) => {
          has(said.buttons, 'Finishing… (disabled)');
          lacks(said.buttons, 'Waiting for the television');
          assert.deepEqual(said.notes, ['The television accepted. Finishing the pairing…']);
        },
      ],
      ['nothing under way', [], (said) => assert.deepEqual(said.notes, [])],
    ]);
    // Asked to be paired again (another certificate), then accepted.
    check(draw, { ...paired, connections: { lg: { connected: true, attention: true } } }, [
      [
        'paired again, the television accepted',
        [['lg.connect', undefined, { replied: true }]],
        (said) => {
          has(said.buttons, 'Finishing… (disabled)');
          assert.deepEqual(said.notes, ['The television accepted. Finishing the pairing…']);
        },
      ],
    ]);
    // Paired, the television asking to be paired again while it is forgotten.
    check(draw, { ...paired, connections: { lg: { connected: true, attention: true } } }, [
      [
        'forgotten while it asks for attention',
        [['lg.disconnect']],
        (said) => {
          has(said.buttons, 'Forgetting… (disabled)');
          has(said.buttons, 'Pair (disabled)');
          assert.deepEqual(said.notes, ['Forgetting the television…']);
        },
      ],
    ]);
  });

  test('a Fire TV words its addition on the form and a retry or removal on its own row', () => {
    const devices = [
      { id: FIRE_TV_DEN, provider: 'firetv', name: 'Den', available: false },
      { id: FIRE_TV_HALL, provider: 'firetv', name: 'Hall', available: true },
    ];
    check((store) => drawn(FireTvForm, store), { devices }, [
      [
        'nothing under way',
        [],
        (said) => assert.deepEqual(said.buttons, ['Retry Den: Retry', 'Remove Den: Remove', 'Retry Hall: Retry', 'Remove Hall: Remove', 'Add Fire TV (disabled)']),
      ],
      [
        'the den connecting again',
        [['firetv.retry', FIRE_TV_DEN]],
        (said) =>
          assert.deepEqual(said.buttons, [
            'Retry Den: Connecting… (disabled)',
            'Remove Den: Remove (disabled)',
            'Retry Hall: Retry (disabled)',
            'Remove Hall: Remove (disabled)',
            'Add Fire TV (disabled)',
          ]),
      ],
      [
        'the hall being removed',
        [['firetv.remove', FIRE_TV_HALL]],
        (said) => {
          has(said.buttons, 'Remove Hall: Removing… (disabled)');
          has(said.buttons, 'Retry Den: Retry (disabled)');
          has(said.buttons, 'Add Fire TV (disabled)');
        },
      ],
      [
        'one being added',
        [['firetv.add']],
        (said) => {
          has(said.buttons, 'Adding… (disabled)');
          has(said.buttons, 'Retry Den: Retry (disabled)');
        },
      ],
    ]);
  });

  test('the WiZ card says a light is added or linked there, not that its scan works', () => {
    check((store) => drawn(WizForm, store), {}, [
      ['nothing under way', [], (said) => assert.deepEqual(said.buttons, ['Scan the network', 'Add light (disabled)'])],
      ['a light being added', [['wiz.add']], (said) => assert.deepEqual(said.buttons, ['Scan the network (disabled)', 'Adding… (disabled)'])],
      ['a light being linked', [['wiz.link']], (said) => assert.deepEqual(said.buttons, ['Scan the network (disabled)', 'Add light (disabled)'])],
    ]);
  });

  test('the Tapo account reads connecting while it connects, though its state reads saved, and removed while it is removed', () => {
    const saved = { connections: { tapo: { configured: true, connected: false } } };
    check((store) => drawn(TapoForm, store), saved, [
      ['nothing under way', [], (said) => assert.deepEqual(said.buttons, ['Remove the account'])],
      ['connecting, its refresh not ended', [['tapo.connect']], (said) => assert.deepEqual(said.buttons, ['Connecting… (disabled)'])],
      ['being removed', [['tapo.disconnect']], (said) => assert.deepEqual(said.buttons, ['Removing… (disabled)'])],
    ]);
    check((store) => drawn(TapoForm, store), {}, [
      ['being removed, the state no longer saved', [['tapo.disconnect']], (said) => assert.deepEqual(said.buttons, ['Connect (disabled)'])],
    ]);
  });

  test('Alexa words each of its actions on its own button', () => {
    const signedIn = { connections: { alexa: { connected: true, phase: 'connected' } } };
    const buttons = ['Check the sign-in', 'Find devices', 'Choose a speaker', 'Sign out'];
    const cases: [string, string][] = [
      ['alexa.status', 'Checking…'],
      ['alexa.discover', 'Finding devices…'],
      ['alexa.speakers', 'Reading the speakers…'],
      ['alexa.disconnect', 'Signing out…'],
    ];
    check((store) => drawn(AlexaForm, store), signedIn, [
      ['nothing under way', [], (said) => assert.deepEqual(said.buttons, buttons)],
      ...cases.map(([action, words], index): Case => [
        action,
        [[action]],
        (said) =>
          assert.deepEqual(
            said.buttons,
            buttons.map((text, at) => `${at === index ? words : text} (disabled)`),
          ),
      ]),
      // Choosing a speaker: no button of its own.
      ['alexa.speaker', [['alexa.speaker']], (said) => assert.deepEqual(said.buttons, buttons.map((text) => `${text} (disabled)`))],
    ]);
  });

  test('Home Assistant, Hue and Smart Life read connecting, pairing, disconnecting or signing out on their own card alone', () => {
    const connected = {
      connections: {
        homeassistant: { connected: true, url: 'http://ha.local:8123' },
        hue: { connected: true, host: '192.0.2.4' },
        smartlife: { connected: true, account: 'sam@example.com' },
      },
    };
    const cards = (store: Store) => {
      const html = drawn(Connections, store);
      return Object.fromEntries(
        ['homeassistant', 'hue', 'smartlife'].map((id) => [id, reads(article(html, 'data-connection', id)).state[0]]),
      );
    };
    const cases: [string, [string, string?][], Record<string, string>][] = [
      ['nothing under way', [], { homeassistant: 'Connected', hue: 'Connected', smartlife: 'Connected' }],
      ['Home Assistant disconnecting', [['service.disconnect', 'homeassistant']], { homeassistant: 'Disconnecting…', hue: 'Connected', smartlife: 'Connected' }],
      ['the Hue Bridge disconnecting', [['service.disconnect', 'hue']], { homeassistant: 'Connected', hue: 'Disconnecting…', smartlife: 'Connected' }],
      ['another Home Assistant server connecting', [['homeassistant.connect']], { homeassistant: 'Connecting…', hue: 'Connected', smartlife: 'Connected' }],
      ['Smart Life signing out', [['smartlife.signOut']], { homeassistant: 'Connected', hue: 'Connected', smartlife: 'Signing out…' }],
    ];
    for (const [name, underWay, states] of cases) assert.deepEqual(cards(storeWith(connected, underWay)), states, name);

    // Their buttons: only the one of the action under way works.
    const html = drawn(Connections, storeWith(connected, [['service.disconnect', 'homeassistant']]));
    const homeAssistant = reads(article(html, 'data-connection', 'homeassistant')).buttons;
    assert.deepEqual(homeAssistant, ['Connect another server (disabled)', 'Disconnect Home Assistant: Disconnecting… (disabled)']);
    assert.deepEqual(reads(article(html, 'data-connection', 'hue')).buttons, ['Disconnect the Hue Bridge: Disconnect']);
    const pairing = reads(article(drawn(Connections, storeWith({}, [['hue.pair']])), 'data-connection', 'hue'));
    assert.equal(pairing.state[0], 'Pairing…');
    has(pairing.buttons, 'Pairing… (disabled)');
    has(pairing.buttons, 'Find bridges');
  });

  test('a camera words its recording starting, its removal or a camera being added, and no other camera does', () => {
    const cameras = [
      { id: PORCH, name: 'Porch' },
      { id: GARDEN, name: 'Garden' },
    ];
    const state = { cameras, home: { preferences: { selectedCamera: PORCH, cameraControls: true } } };
    const addButton = (said: ReturnType<typeof reads>) => said.buttons.find((text) => text.startsWith('Add camera'));
    check((store) => drawn(Cameras, store), state, [
      [
        'nothing under way',
        [],
        (said) => {
          has(said.buttons, 'Record 1 min');
          assert.equal(addButton(said), 'Add camera');
        },
      ],
      [
        'the other camera starting a recording',
        [['recording.start', GARDEN]],
        (said) => {
          has(said.buttons, 'Record 1 min');
          assert.ok(!said.text.includes('Starting'));
        },
      ],
      [
        'this camera starting a recording',
        [['recording.start', PORCH]],
        (said) => {
          has(said.buttons, 'Stop recording Porch: Stop (disabled)');
          assert.ok(said.text.includes('Starting the recording…'));
        },
      ],
      [
        'a camera being added',
        [['camera.add']],
        (said) => {
          assert.equal(addButton(said), 'Add camera (disabled)');
          has(said.buttons, 'Record 1 min');
        },
      ],
    ]);
  });
});
