// The overview's geometry: the native validator's rules as mirrored here, and
// every layout the overview saves passing them, with no two visible tiles
// overlapping.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import type { LayoutItem } from '../src/bridge/methods';
import {
  arrange,
  forSaving,
  layoutProblem,
  maximize,
  moveTile,
  rectOf,
  resize,
  update,
  type Rect,
  type TileSize,
} from '../src/shared/tiles/layout';

const IDENTITY = 'Each overview item needs a unique identifier, a supported size and a visibility choice.';
const DIMENSIONS = 'Invalid widget dimensions.';
const WINDOW_STATE = 'Invalid widget window state.';
const COUNT = 'Choose at most 400 overview items.';
const ONE_MAXIMIZED = 'Maximize one widget at a time.';

const item = (extra: Record<string, unknown> = {}) => ({ id: 'device:lamp', size: 'medium', hidden: false, ...extra });

describe('the validator rules', () => {
  test('each rule refuses with its sentence, and the bounds pass', () => {
    const cases: [string, unknown, string | null][] = [
      ['two plain items', [item({ id: 'device_lamp', size: 'large' }), item({ id: 'camera_rooftop', size: 'small' })], null],
      ['an empty list', [], null],
      ['fractional geometry', [item({ x: 0.25, width: 0.5, y: 12.5, height: 240.5 })], null],
      ['the upper bounds', [item({ x: 1, width: 1, y: 100000, height: 1600 })], null],
      ['the lower bounds', [item({ x: 0, width: 0.000001, y: 0, height: 120 })], null],
      ['both window states on one item', [item({ minimized: true, maximized: true })], null],
      ['ids differing in case', [item({ id: 'a' }), item({ id: 'A' })], null],
      ['an id of 120 characters', [item({ id: 'x'.repeat(120) })], null],
      ['an unknown size', [item({ size: 'huge' })], IDENTITY],
      ['no visibility', [{ id: 'a', size: 'small' }], IDENTITY],
      ['visibility as a number', [item({ hidden: 0 })], IDENTITY],
      ['a blank id', [item({ id: '   ' })], IDENTITY],
      ['an id of 121 characters', [item({ id: 'x'.repeat(121) })], IDENTITY],
      ['an extra key', [item({ color: 'red' })], IDENTITY],
      ['a repeated id', [item(), item()], IDENTITY],
      ['x as a Boolean', [item({ x: true })], DIMENSIONS],
      ['width as text', [item({ width: '0.5' })], DIMENSIONS],
      ['width 0', [item({ width: 0 })], DIMENSIONS],
      ['height 119', [item({ height: 119 })], DIMENSIONS],
      ['height 1601', [item({ height: 1601 })], DIMENSIONS],
      ['y below 0', [item({ y: -1 })], DIMENSIONS],
      ['x past 1', [item({ x: 1.01 })], DIMENSIONS],
      ['minimized as 1', [item({ minimized: 1 })], WINDOW_STATE],
      ['two maximized', [item({ id: 'a', maximized: true }), item({ id: 'b', maximized: true })], ONE_MAXIMIZED],
      ['one maximized among others', [item({ id: 'a', maximized: true }), item({ id: 'b', maximized: false })], null],
      ['400 items', Array.from({ length: 400 }, (_, i) => item({ id: `t${i}` })), null],
      ['401 items', Array.from({ length: 401 }, (_, i) => item({ id: `t${i}` })), COUNT],
      ['an object', item(), COUNT],
      ['null', null, COUNT],
      ['a list holding text', ['device:lamp'], COUNT],
    ];
    for (const [name, layout, expected] of cases) assert.equal(layoutProblem(layout), expected, name);
  });
});

function overlapping(items: LayoutItem[], canvas: number): [string, string] | null {
  const visible = items.filter((i) => !i.hidden);
  for (let a = 0; a < visible.length; a++) {
    for (let b = a + 1; b < visible.length; b++) {
      const p: Rect = rectOf(visible[a], canvas);
      const q: Rect = rectOf(visible[b], canvas);
      if (p.left < q.left + q.width && q.left < p.left + p.width && p.top < q.top + q.height && q.top < p.top + p.height)
        return [visible[a].id, visible[b].id];
    }
  }
  return null;
}

function devices(count: number): { id: string; size: TileSize }[] {
  const sizes: TileSize[] = ['small', 'medium', 'large'];
  return Array.from({ length: count }, (_, i) => ({ id: `device_${String(i).padStart(20, '0')}`, size: sizes[i % 3] }));
}

describe('the overview geometry', () => {
  test('a new layout places every device without overlap and saves as the validator accepts, at any width', () => {
    for (const canvas of [120, 300, 700, 1280, 3840]) {
      const layout = arrange(undefined, devices(30), canvas);
      assert.equal(layout.length, 30);
      assert.equal(overlapping(layout, canvas), null, `canvas ${canvas}`);
      assert.equal(layoutProblem(forSaving(layout)), null, `canvas ${canvas}`);
    }
  });

  test('stored items keep their place, unknown ones are kept for saving, new devices go below', () => {
    const stored = [
      { id: 'device:device_00000000000000000000', size: 'large', hidden: false, x: 0.5, width: 0.5, y: 0, height: 400 },
      { id: 'device:gone', size: 'small', hidden: true },
      { id: 'camera:front', size: 'small', hidden: false, x: 0, width: 0.25, y: 0, height: 200 },
    ];
    const layout = arrange(stored, devices(3), 1000);
    assert.deepEqual(layout.map((i) => i.id), [
      'device:device_00000000000000000000',
      'device:gone',
      'camera:front',
      'device:device_00000000000000000001',
      'device:device_00000000000000000002',
    ]);
    assert.deepEqual(layout[0], stored[0]);
    for (const added of layout.slice(3)) assert.ok(added.y! >= 400, `${added.id} below the stored tiles`);
    assert.equal(overlapping(layout, 1000), null);
    assert.equal(layoutProblem(forSaving(layout)), null);
  });

  test('moving and resizing push covered tiles down, stay on the canvas and inside the ranges', () => {
    const canvas = 1100;
    let layout = arrange(undefined, devices(12), canvas);
    const moves: Rect[] = [
      { left: -500, top: -40, width: 300, height: 200 },
      { left: 4000, top: 200000, width: 99999, height: 99999 },
      { left: 333.3, top: 77.7, width: 10, height: 10 },
      { left: 120, top: 0, width: 640, height: 1600 },
    ];
    for (const [index, rect] of moves.entries()) {
      const id = layout[index * 3].id;
      layout = moveTile(layout, id, rect, canvas);
      assert.equal(overlapping(layout, canvas), null, `after move ${index}`);
      assert.equal(layoutProblem(forSaving(layout)), null, `after move ${index}`);
      const moved = layout.find((i) => i.id === id)!;
      assert.ok(moved.x! + moved.width! <= 1 + 1e-9, 'inside the canvas');
      assert.equal(moved.y! % 8, 0, 'on the grid');
    }
  });

  test('size, minimize, maximize and hide give layouts the validator accepts, one maximized at most', () => {
    const canvas = 900;
    let layout = arrange(undefined, devices(6), canvas);
    layout = resize(layout, layout[0].id, 'large', canvas);
    layout = update(layout, layout[1].id, { minimized: true });
    layout = maximize(layout, layout[2].id, true);
    layout = maximize(layout, layout[3].id, true);
    layout = update(layout, layout[4].id, { hidden: true, maximized: false });
    assert.equal(layout.filter((i) => i.maximized).length, 1);
    assert.equal(layout[3].maximized, true);
    assert.equal(layout[0].size, 'large');
    assert.equal(overlapping(layout, canvas), null);
    assert.equal(layoutProblem(forSaving(layout)), null);
  });

  test('saving drops what the validator would refuse and keeps the rest', () => {
    const messy = [
      { id: 'device:a', size: 'small', hidden: false, x: 0.123456789, width: 0.3333333333, y: 10.4, height: 130.6 },
      { id: 'device:a', size: 'small', hidden: false },
      { id: 'x'.repeat(121), size: 'small', hidden: false },
      { id: 'device:b', size: 'small', hidden: false, maximized: true },
      { id: 'device:c', size: 'small', hidden: false, maximized: true },
      ...Array.from({ length: 420 }, (_, i) => ({ id: `device:n${i}`, size: 'small' as const, hidden: false })),
    ] as LayoutItem[];
    const saved = forSaving(messy);
    assert.equal(layoutProblem(saved), null);
    assert.equal(saved.length, 400);
    assert.deepEqual(saved[0], { id: 'device:a', size: 'small', hidden: false, x: 0.123457, width: 0.333333, y: 10, height: 131 });
    assert.equal(saved.filter((i) => i.maximized).length, 1);
  });
});
