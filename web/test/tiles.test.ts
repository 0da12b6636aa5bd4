// Tiles as high as their parts: the canvas places them so no two overlap,
// no hole is left above a tile at rest (also on another width than the
// layout was made on), while arranging each stays where the user put it,
// and what a device reports (its availability, its readings, whether it is
// enabled) never changes a tile's height or place.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import type { DeviceRecord } from '../src/bridge/methods';
import { estimatedHeight, tileParts } from '../src/shared/tiles/controls';
import { arrange, canvasSlots, SIZES, type TileSize } from '../src/shared/tiles/layout';
import { type Box, byReadingOrder, extent, placeTiles, type Slot, within } from '../src/ui/packing';
import { homeAssistantLight, lgTelevision } from './records';

function overlap(boxes: Map<string, Box>): string | null {
  const list = [...boxes.entries()];
  for (let i = 0; i < list.length; i++) {
    for (let j = i + 1; j < list.length; j++) {
      const [a, p] = list[i];
      const [b, q] = list[j];
      if (p.left < q.left + q.width && q.left < p.left + p.width && p.top < q.top + q.height && q.top < p.top + p.height)
        return `${a} and ${b}`;
    }
  }
  return null;
}

// A tile stands on the canvas's top or on a tile placed before it in its
// columns: nothing could move up.
function hole(order: Slot[], boxes: Map<string, Box>): string | null {
  for (const [index, slot] of order.entries()) {
    const box = boxes.get(slot.id)!;
    if (box.top === 0) continue;
    const resting = order.slice(0, index).some((other) => {
      const below = boxes.get(other.id)!;
      return below.left < box.left + box.width && box.left < below.left + below.width && below.top + below.height === box.top;
    });
    if (!resting) return slot.id;
  }
  return null;
}

// A tile that an empty place above could hold whole: a place of its size,
// anywhere across the canvas, ending above its top edge, that no other tile
// covers ("<id> fits at <left>,<top>").
function wholeHole(boxes: Map<string, Box>, canvas: number): string | null {
  const tiles = [...boxes.entries()];
  const apart = (a: Box, b: Box) =>
    a.left >= b.left + b.width || b.left >= a.left + a.width || a.top >= b.top + b.height || b.top >= a.top + a.height;
  for (const [id, box] of tiles) {
    const others = tiles.filter(([other]) => other !== id).map(([, other]) => other);
    const lefts = [0, ...others.map((other) => other.left + other.width)];
    const tops = [0, ...others.map((other) => other.top + other.height)].filter((top) => top + box.height <= box.top);
    for (const top of tops)
      for (const left of lefts) {
        const place = { left, top, width: box.width, height: box.height };
        if (left + box.width <= canvas && others.every((other) => apart(other, place))) return `${id} fits at ${left},${top}`;
      }
  }
  return null;
}

// A repeatable mixed layout: tiles of three widths in rows, content heights
// unrelated to their slots.
function mixed(count: number, canvas: number, seed = 7) {
  let state = seed;
  const random = () => {
    state = (state * 1103515245 + 12345) % 2147483648;
    return state / 2147483648;
  };
  const widths = [232, 312, 464];
  const slots: Slot[] = [];
  let left = 0;
  let top = 0;
  for (let i = 0; i < count; i++) {
    const width = Math.min(canvas, widths[Math.floor(random() * 3)]);
    if (left + width > canvas) {
      left = 0;
      top += 144;
    }
    slots.push({ id: `t${i}`, left, top, width });
    left += width;
  }
  const heights = new Map(slots.map((slot) => [slot.id, 80 + Math.floor(random() * 300)]));
  return { slots: byReadingOrder(slots), height: (id: string) => heights.get(id)! };
}

describe('placing tiles as high as their content', () => {
  test('at rest no tiles overlap, none has a hole above it or one a later tile could fill, and each keeps its size', () => {
    for (const [count, canvas] of [
      [1, 700],
      [12, 700],
      [60, 1280],
      [300, 3840],
    ]) {
      const { slots, height } = mixed(count, canvas);
      const boxes = placeTiles(slots, height, 'packed', canvas);
      assert.equal(overlap(boxes), null, `${count} on ${canvas}`);
      assert.equal(hole(slots, boxes), null, `${count} on ${canvas}`);
      assert.equal(wholeHole(boxes, canvas), null, `${count} on ${canvas}`);
      for (const slot of slots) {
        const box = boxes.get(slot.id)!;
        assert.deepEqual([box.width, box.height], [slot.width, height(slot.id)]);
        assert.ok(box.left >= 0 && box.left + box.width <= canvas, `${slot.id} off the canvas`);
      }
    }
  });

  test('a short tile lets the one below it move up; a tall one pushes it down', () => {
    // Two tiles side by side over a wide one: the wide one stands on the
    // taller of the two, whatever its slot said. The hole it leaves over
    // the shorter one holds the tile under it whole, which goes up into it.
    const slots = byReadingOrder([
      { id: 'left', left: 0, top: 0, width: 200 },
      { id: 'right', left: 200, top: 0, width: 200 },
      { id: 'wide', left: 0, top: 400, width: 400 },
      { id: 'under-left', left: 0, top: 800, width: 200 },
      { id: 'under-right', left: 200, top: 800, width: 200 },
    ]);
    const heights: Record<string, number> = { left: 120, right: 260, wide: 150, 'under-left': 100, 'under-right': 150 };
    const boxes = placeTiles(slots, (id) => heights[id], 'packed');
    assert.equal(boxes.get('wide')!.top, 260);
    assert.deepEqual([boxes.get('under-left')!.left, boxes.get('under-left')!.top], [0, 120]);
    // Too high for that hole: under the wide one, where its slot is.
    assert.deepEqual([boxes.get('under-right')!.left, boxes.get('under-right')!.top], [200, 410]);
    assert.equal(extent(boxes.values()), 560);
  });

  test('while arranging a tile stays at its slot unless a tile before it reaches lower', () => {
    const { slots, height } = mixed(40, 1100, 11);
    const boxes = placeTiles(slots, height, 'kept');
    assert.equal(overlap(boxes), null);
    for (const slot of slots) assert.ok(boxes.get(slot.id)!.top >= slot.top, `${slot.id} moved up`);
    // A tile moved into empty space below the others stays there.
    const moved = placeTiles(byReadingOrder([...slots, { id: 'alone', left: 0, top: 20000, width: 300 }]), height, 'kept');
    assert.equal(moved.get('alone')!.top, 20000);
  });

  test('only the tiles reaching into a range are shown, in reading order', () => {
    const slots = byReadingOrder(Array.from({ length: 100 }, (_, i) => ({ id: `t${i}`, left: 0, top: i * 10, width: 100 })));
    const boxes = placeTiles(slots, () => 100, 'packed');
    assert.deepEqual(
      within(slots, boxes, 1000, 1300).map((slot) => slot.id),
      ['t10', 't11', 't12'],
    );
    assert.deepEqual(within(slots, boxes, 99_950, 200_000), [], 'past the end');
  });

  test('a layout made on one width leaves no hole at rest on another, and tiles side by side stay so', () => {
    type Size = 'small' | 'medium' | 'large';
    const devices = (sizes: Size[]) => sizes.map((size, i) => ({ id: `d${i}`, size }));
    // The fake Home Assistant's four devices: a sensor, a switch, a light and
    // an air conditioner, as high as their tiles show them.
    const four = devices(['small', 'small', 'medium', 'large']);
    const fourHeights = [168, 150, 161, 262];
    const mixedSizes = devices(['medium', 'small', 'large', 'small', 'small', 'medium', 'large', 'small', 'medium']);
    // The layout's devices, the width it was made on, whether the tiles
    // were arranged there (each then keeps the top it stood at), the width
    // it is shown on, and the tiles' heights.
    const cases: [string, { id: string; size: Size }[], number, boolean, number, (index: number) => number][] = [
      ['four tiles arranged on a full window, shown at the smallest', four, 1012, true, 690, (i) => fourHeights[i]],
      ['four tiles placed on a full window, shown at the smallest', four, 1012, false, 690, (i) => fourHeights[i]],
      ['four tiles arranged at the smallest, shown on a full window', four, 690, true, 1012, (i) => fourHeights[i]],
      // 243 + 243 px rounded from the fractions of 900 reach one pixel past
      // where the third tile's fraction puts it.
      ['three tiles made a little narrower', devices(['small', 'small', 'medium']), 900, false, 941, () => 150],
      ['ten small tiles in a row of a wide screen, at the smallest', devices(Array(10).fill('small')), 2400, true, 690, () => 150],
      ['mixed tiles arranged on a wide screen, at the smallest', mixedSizes, 1900, true, 690, (i) => 120 + ((i * 53) % 170)],
      ['mixed tiles placed on a wide screen, at a middle width', mixedSizes, 1900, false, 1100, (i) => 120 + ((i * 53) % 170)],
    ];
    for (const [name, list, made, arranged, shown, heightOf] of cases) {
      const height = (id: string) => heightOf(Number(id.slice('device:d'.length)));
      let items = arrange(undefined, list, made);
      if (arranged) {
        const rest = placeTiles(byReadingOrder(canvasSlots(items, made, false)), height, 'packed', made);
        items = items.map((item) => ({ ...item, y: Math.round(rest.get(item.id)!.top) }));
      }
      const slots = byReadingOrder(canvasSlots(items, shown, false));
      const boxes = placeTiles(slots, height, 'packed', shown);
      assert.equal(overlap(boxes), null, name);
      assert.equal(hole(slots, boxes), null, name);
      assert.equal(wholeHole(boxes, shown), null, name);
      for (const box of boxes.values()) assert.ok(box.left >= 0 && box.left + box.width <= shown, `${name}: off the canvas`);
      // Neighbours of the first row keep their order across it.
      const first = items.filter((item) => item.y === 0).map((item) => boxes.get(item.id)!);
      const onTop = first.filter((box) => box.top === 0);
      for (let i = 1; i < onTop.length; i++) assert.ok(onTop[i - 1].left < onTop[i].left, `${name}: order`);
    }
  });

  test('a narrow canvas stacks every tile in one column; a minimized tile has no least height', () => {
    const layout = arrange(
      [
        { id: 'device:a', size: 'large', hidden: false, x: 0.5, width: 0.5, y: 0, height: 400 },
        { id: 'device:b', size: 'small', hidden: false, x: 0, width: 0.25, y: 0, height: 200, minimized: true },
      ],
      [],
      400,
    );
    const slots = canvasSlots(layout, 400, true);
    assert.deepEqual(
      slots.map(({ id, left, width, least }) => [id, left, width, least]),
      [
        ['device:a', 0, 400, 400],
        ['device:b', 0, 400, 0],
      ],
    );
    const boxes = placeTiles(byReadingOrder(slots), (id) => (id === 'device:a' ? 400 : 60), 'packed');
    assert.equal(overlap(boxes), null);
  });
});

// A device of each kind the tiles show, as the refresh reads it.
const kinds: DeviceRecord[] = [
  homeAssistantLight,
  lgTelevision,
  {
    id: 'climate',
    kind: 'climate',
    available: true,
    enabled: true,
    capabilities: {
      power: { type: 'boolean' },
      target: { type: 'number', min: 16, max: 30, step: 0.5, unit: '°C' },
      mode: { type: 'enum', choices: ['cool', 'heat'] },
    },
    state: { power: true, target: 22, mode: 'cool', roomTemperature: 24.5, humidity: 41 },
  },
  {
    id: 'sensor',
    kind: 'sensor',
    available: true,
    enabled: true,
    capabilities: {},
    state: { temperature: 19.5, temperatureUnit: '°C', humidity: 55 },
  },
  {
    id: 'washer',
    kind: 'washer',
    available: true,
    enabled: true,
    capabilities: { power: { type: 'boolean', requiresConfirmation: true } },
    state: { power: false, program: 'Cotton 60', remaining: 42 },
  },
  { id: 'plug', kind: 'switch', available: true, enabled: true, capabilities: { power: { type: 'boolean' } }, state: { power: true } },
];

// The same device as it may read at other times: cached at a start (not
// available until the first refresh ends), not enabled (its tile offers to
// enable it), excluded, having reported nothing, having reported more.
function moments(device: DeviceRecord): [string, DeviceRecord][] {
  return [
    ['as read', device],
    ['cached at a start', { ...device, available: false }],
    ['not enabled', { ...device, enabled: false }],
    ['excluded', { ...device, excluded: true }],
    ['unavailable and not enabled', { ...device, available: false, enabled: false }],
    ['having reported nothing', { ...device, state: {} }],
    ['having reported more', { ...device, state: { ...device.state, pressure: 1013, playing: 'A long programme' } }],
    ['busy', { ...device, busy: true }],
  ];
}

describe('what a device reports never moves a tile', () => {
  test('a tile lays out the same parts, as high, whatever its device reports', () => {
    for (const device of kinds)
      for (const size of [...SIZES, 'full'] as (TileSize | 'full')[]) {
        const [, first] = moments(device)[0];
        const parts = (record: DeviceRecord) => {
          const { controls, readingPlaces } = tileParts(record, size);
          return { controls: controls.map((control) => control.action), readingPlaces };
        };
        for (const [moment, record] of moments(device)) {
          const name = `${device.id}, ${size}, ${moment}`;
          // A maximized tile stands alone on its page and shows every reading.
          if (size !== 'full') assert.deepEqual(parts(record), parts(first), name);
          if (size !== 'full') assert.equal(estimatedHeight(record, size, false), estimatedHeight(first, size, false), name);
          assert.equal(estimatedHeight(record, size, true), estimatedHeight(first, size, true), `${name}, minimized`);
          assert.ok(tileParts(record, size).readings.length <= tileParts(record, size).readingPlaces, name);
        }
      }
  });

  test('a home at its start and once its first refresh ended stands in the same places', () => {
    // Eighteen tiles of every kind and size, on a full window and on the
    // smallest, stacked on a narrow one.
    // At the start every cached device is unavailable; the refresh finds
    // them again, but for a sensor gone offline that reports nothing, and
    // the one not enabled now offers to be enabled.
    const home = Array.from({ length: 18 }, (_, i) => ({ ...kinds[i % kinds.length], id: `d${i}`, enabled: i !== 4 }));
    const sizes = home.map((_, i) => SIZES[(i * 7) % 3]);
    const atStart = home.map((device) => ({ ...device, available: false }));
    const refreshed = home.map((device) =>
      device.id === 'd3' ? { ...device, available: false, state: { temperatureUnit: '°C' } } : device,
    );
    for (const [canvas, stacked] of [
      [1012, false],
      [690, false],
      [400, true],
    ] as [number, boolean][]) {
      const items = arrange(undefined, home.map((device, i) => ({ id: device.id, size: sizes[i] })), canvas);
      const placed = (devices: DeviceRecord[]) => {
        const byId = new Map(devices.map((device) => [`device:${device.id}`, device]));
        const slots = byReadingOrder(canvasSlots(items, canvas, stacked));
        const sizeOf = new Map(items.map((item) => [item.id, item.size]));
        return placeTiles(slots, (id) => estimatedHeight(byId.get(id)!, sizeOf.get(id)!, false), 'packed', canvas);
      };
      assert.deepEqual(placed(atStart), placed(refreshed), `${canvas}${stacked ? ', stacked' : ''}`);
    }
  });
});
