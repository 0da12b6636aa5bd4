// The views of many devices drawn in a document (linkedom's, in Node), with
// a probe that counts what each draws: a push that changes one device's
// record draws that device's tile (the overview, the quick panel), row
// (Devices) or card (Scenes, Connections) again and nothing else, and leaves
// every other record the very object it was; a device renamed places the
// tiles again.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { parseHTML } from 'linkedom';
import { h, options, render, type VNode } from 'preact';

import type { DeviceRecord } from '../src/bridge/methods';
import { ApplianceCard } from '../src/main/appliances/appliance_card';
import { Connections } from '../src/main/connections/connections_section';
import { Devices } from '../src/main/devices/devices';
import { Overview } from '../src/main/overview/overview';
import { Rooms } from '../src/main/rooms/rooms_section';
import { Scenes } from '../src/main/scenes/scenes_section';
import { QuickPanel } from '../src/menu/panel';
import { createStore, hostCalls, type Store } from '../src/state/store';
import { Tile } from '../src/ui/tile';

// What the page's views need of a browser that linkedom leaves out: no
// element is measured (each has no size), no frame is drawn (a frame's
// callbacks run as tasks), nothing is resized.
const { window } = parseHTML('<!doctype html><html><body></body></html>');
const browser: Record<string, unknown> = {
  window,
  document: window.document,
  navigator: window.navigator,
  HTMLElement: window.HTMLElement,
  Element: window.Element,
  Node: window.Node,
  Event: window.Event,
  getComputedStyle: () => ({ overflowY: 'visible' }),
  requestAnimationFrame: (run: () => void) => setTimeout(run, 0),
  cancelAnimationFrame: (id: ReturnType<typeof setTimeout>) => clearTimeout(id),
  ResizeObserver: class {
    observe() {}
    unobserve() {}
    disconnect() {}
  },
  CSS: { escape: (text: string) => text },
};
Object.assign(window, { innerHeight: 820, innerWidth: 1280 });
const zero = { top: 0, bottom: 0, left: 0, right: 0, width: 0, height: 0, x: 0, y: 0 };
Object.defineProperty(window.Element.prototype, 'getBoundingClientRect', { value: () => zero });
for (const size of ['clientTop', 'clientWidth', 'offsetWidth', 'offsetHeight'])
  Object.defineProperty(window.Element.prototype, size, { get: () => 0 });

// How often each tile and each row was drawn, by device id, and each view.
const drawn = new Map<string, number>();
let next: ((vnode: VNode) => void) | undefined;
before(() => {
  for (const [name, value] of Object.entries(browser)) if (!(name in globalThis)) Object.assign(globalThis, { [name]: value });
  next = options.vnode;
  options.vnode = (vnode) => {
    const props = vnode.props as Record<string, unknown>;
    const data = props.data as Record<string, string> | undefined;
    if (vnode.type === Tile && data?.tile) count(`tile ${data.tile.replace(/^device:/, '')}`);
    if (vnode.type === 'li' && typeof props['data-device'] === 'string') count(`row ${props['data-device']}`);
    if (vnode.type === 'section' && typeof props.class === 'string' && props.class.startsWith('section '))
      count(props.class);
    if (vnode.type === 'div' && props.class === 'panel') count('panel');
    if (vnode.type === ApplianceCard && typeof props.id === 'string') count(`card ${props.id}`);
    next?.(vnode);
  };
});
after(() => {
  options.vnode = next;
});
const count = (key: string) => drawn.set(key, (drawn.get(key) ?? 0) + 1);

// Lets the views' effects and frames run.
const settle = async () => {
  for (let i = 0; i < 5; i++) await new Promise((resolve) => setTimeout(resolve, 1));
};

const light = (i: number): DeviceRecord => ({
  id: `light_${i}`,
  name: `Lamp ${i}`,
  room: `Room ${i % 4}`,
  kind: 'light',
  provider: 'homeassistant',
  available: true,
  enabled: true,
  capabilities: { power: { type: 'boolean' } },
  state: { power: false },
});

// A view of a home of `count` lights, drawn in its own element.
async function drawHome(view: (props: { store: Store }) => VNode | null, count: number, home: Record<string, unknown> = {}) {
  const store = createStore();
  const calls = hostCalls(store);
  calls.update({ home: { name: 'Flat', preferences: {}, ...home }, devices: Array.from({ length: count }, (_, i) => light(i)), stateStamp: 1 });
  const root = window.document.createElement('div');
  window.document.body.appendChild(root);
  render(h(view, { store }), root);
  await settle();
  let stamp = 1;
  const push = async (change: Record<string, unknown>) => {
    calls.change({ ...change, base: stamp, stamp: ++stamp });
    await settle();
  };
  return { store, push, root, end: () => render(null, root) };
}

// What was drawn of `kind` ("tile", "row") since `since`, by device id.
function drawnSince(since: Map<string, number>, kind: string): string[] {
  return [...drawn].filter(([key, times]) => key.startsWith(`${kind} `) && times !== (since.get(key) ?? 0)).map(([key]) => key.slice(kind.length + 1));
}

describe('a push draws what it changed', () => {
  const views: [string, (props: { store: Store }) => VNode | null, string, string][] = [
    ['the overview', Overview as (props: { store: Store }) => VNode, 'tile', 'section overview'],
    ['the quick panel', QuickPanel as (props: { store: Store }) => VNode, 'tile', 'panel'],
    ['Devices', Devices as (props: { store: Store }) => VNode, 'row', 'section devices'],
  ];
  for (const [name, view, kind, section] of views) {
    test(`${name}: a device's new state draws its own ${kind} again, and no other`, async () => {
      const { store, push, end } = await drawHome(view, 200);
      const shown = drawnSince(new Map(), kind);
      assert.ok(shown.length > 4, `${name}: ${shown.length} ${kind}s drawn`);
      const records = new Map(store.deviceShapes.value.map(({ id }) => [id, store.device(id)]));
      const [target, other] = shown;

      const before = new Map(drawn);
      await push({
        records: { devices: [{ id: target, set: { state: { power: true }, sentCommands: { r1: { order: 1, action: 'power', value: true, outcome: 'checking' } } } }] },
        set: { sentCommands: { r1: { outcome: 'checking', deviceId: target } } },
      });
      assert.deepEqual(drawnSince(before, kind), [target], `${name}: drawn again`);
      assert.equal(drawn.get(section), before.get(section), `${name}: the section itself drawn again`);
      for (const [id, record] of records)
        if (id !== target) assert.equal(store.device(id), record, `${name}: ${id} is another object`);

      // A push that changes no device, and one that changes a device not
      // drawn, draw nothing.
      const quiet = new Map(drawn);
      await push({ set: { warnings: ['Hub: late'] } });
      const away = store.deviceShapes.value.find(({ id }) => !shown.includes(id));
      if (away) await push({ records: { devices: [{ id: away.id, set: { available: false } }] } });
      assert.deepEqual(drawnSince(quiet, kind), [], `${name}: drawn again for nothing`);

      // Another device renamed: what is drawn follows the new order, and the
      // device it changed is drawn again.
      const renamed = new Map(drawn);
      await push({ records: { devices: [{ id: other, set: { name: 'A lamp first' } }] } });
      assert.ok(drawnSince(renamed, kind).includes(other), `${name}: the renamed device not drawn again`);
      end();
    });
  }

  test("Rooms: a device's new state draws nothing; a device renamed draws its room again", async () => {
    const { push, root, end } = await drawHome(Rooms as (props: { store: Store }) => VNode, 40);
    const before = new Map(drawn);
    await push({ records: { devices: [{ id: 'light_3', set: { state: { power: true } } }] } });
    assert.equal(drawn.get('section rooms'), before.get('section rooms'), 'drawn again for a new state');
    await push({ records: { devices: [{ id: 'light_3', set: { name: 'Aaa' } }] } });
    assert.notEqual(drawn.get('section rooms'), before.get('section rooms'), 'not drawn again for a new name');
    assert.ok(root.textContent!.includes('Aaa'), 'the new name does not show');
    end();
  });

  test("Connections: a light's new state draws no appliance card; the television's draws its own card", async () => {
    const { store, end } = await drawHome(Connections as (props: { store: Store }) => VNode, 200);
    const records = [
      { id: 'lg_1', name: 'Lounge', kind: 'television', provider: 'lg', available: true, capabilities: {} },
      { id: 'wiz_1', name: 'Desk', kind: 'light', provider: 'wiz', available: true, capabilities: {} },
    ];
    store.update({ ...store.whole(), devices: [...(store.whole().devices as DeviceRecord[]), ...records], stateStamp: 5 });
    await settle();
    const cards = (since: Map<string, number>) => drawnSince(since, 'card').sort();
    assert.ok(drawn.has('card lg') && drawn.has('card wiz'), `cards drawn: ${[...drawn.keys()].join(', ')}`);
    const before = new Map(drawn);
    store.change({ records: { devices: [{ id: 'light_9', set: { state: { power: true } } }] }, base: 5, stamp: 6 });
    await settle();
    assert.deepEqual(cards(before), [], 'a card drawn again for a light');
    store.change({ records: { devices: [{ id: 'lg_1', set: { available: false } }] }, base: 6, stamp: 7 });
    await settle();
    assert.deepEqual(cards(before), ['lg'], 'the television changed');
    end();
  });

  test("Scenes: a device's new state draws nothing; a member renamed shows on its group's card", async () => {
    const groups = [
      { id: 'g1', name: 'Front', members: ['light_0', 'light_1'] },
      { id: 'g2', name: 'Back', members: ['light_2', 'light_3'] },
    ];
    const { push, root, end } = await drawHome(Scenes as (props: { store: Store }) => VNode, 200, { groups });
    const before = new Map(drawn);
    await push({ records: { devices: [{ id: 'light_7', set: { state: { power: true } } }] } });
    await push({ records: { devices: [{ id: 'light_0', set: { state: { power: true } } }] } });
    assert.equal(drawn.get('section scenes'), before.get('section scenes'), 'drawn again for a new state');
    await push({ records: { devices: [{ id: 'light_1', set: { name: 'Porch' } }] } });
    assert.ok(root.textContent!.includes('Lamp 0, Porch'), `the new name does not show: ${root.textContent}`);
    end();
  });
});

describe('the overview opened again', () => {
  test('draws each tile in view once at the width it had, before its first frame, and the margin after it', async () => {
    // The canvas as wide as in a main window; every other element has no size.
    Object.defineProperty(window.HTMLElement.prototype, 'clientWidth', {
      configurable: true,
      get(this: HTMLElement) {
        return this.classList?.contains('canvas') ? 936 : 0;
      },
    });
    try {
      const { store, root, end } = await drawHome(Overview as (props: { store: Store }) => VNode, 200);
      assert.ok(root.querySelectorAll('.canvas > .tile').length > 0, 'no tile drawn');
      end();

      const before = new Map(drawn);
      render(h(Overview as (props: { store: Store }) => VNode, { store }), root);
      // The renders a layout effect asks for come before the first frame;
      // a frame's callbacks and the tasks after it do not.
      for (let i = 0; i < 20; i++) await Promise.resolve();
      const first = root.querySelectorAll('.canvas > .tile').length;
      await settle();
      const settled = root.querySelectorAll('.canvas > .tile').length;
      assert.ok(first > 0 && first < settled, `tiles before the first frame: ${first}, after: ${settled}`);
      const again = [...drawn].filter(([key, times]) => key.startsWith('tile ') && times - (before.get(key) ?? 0) > 1);
      assert.deepEqual(again, [], 'tiles drawn more than once');
      render(null, root);
    } finally {
      delete (window.HTMLElement.prototype as { clientWidth?: number }).clientWidth;
    }
  });
});
