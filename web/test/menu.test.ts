// The quick panel's tiles and size: favourites first while no layout is
// stored, the stored "menuLayout" kept, every layout saved as the native
// validator accepts it, and the size asked of the host inside its range.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import type { DeviceRecord } from '../src/bridge/methods';
import { forSaving, layoutPreferences, layoutProblem, rectOf } from '../src/shared/tiles/layout';
import { panelDevices, panelItems, panelSize } from '../src/menu/layout';
import { shapesOf } from './records';

const lamp = (id: string, extra: Partial<DeviceRecord> = {}): DeviceRecord => ({
  id,
  name: id,
  kind: 'light',
  available: true,
  enabled: true,
  capabilities: { power: { type: 'boolean' }, brightness: { type: 'number', min: 1, max: 100 } },
  state: { power: false },
  ...extra,
});

const devices = shapesOf([
  lamp('porch', { room: 'Garden' }),
  lamp('desk', { room: 'Study', favourite: true }),
  lamp('hidden', { excluded: true, favourite: true }),
  lamp('bed', { room: 'Bedroom' }),
  lamp('sofa', { room: 'Living room', favourite: true }),
  { id: 'thermostat', name: 'Thermostat', kind: 'climate', capabilities: { target: { type: 'number' } } },
]);

function overlaps(items: ReturnType<typeof panelItems>, canvas: number): boolean {
  const shown = items.filter((item) => !item.hidden).map((item) => rectOf(item, canvas));
  return shown.some((a, i) =>
    shown.some((b, j) => j > i && a.left < b.left + b.width && b.left < a.left + a.width && a.top < b.top + b.height && b.top < a.top + a.height),
  );
}

describe('the quick panel', () => {
  test('without a stored layout the favourites come first, excluded devices not at all, in rows without overlap', () => {
    assert.deepEqual(panelDevices(devices).map((d) => d.id), ['sofa', 'desk', 'bed', 'porch', 'thermostat']);
    for (const canvas of [200, 488, 968, 1468]) {
      const items = panelItems(undefined, devices, canvas);
      assert.deepEqual(items.map((i) => i.id), ['device:sofa', 'device:desk', 'device:bed', 'device:porch', 'device:thermostat']);
      assert.equal(overlaps(items, canvas), false, `canvas ${canvas}`);
      assert.equal(layoutProblem(forSaving(items)), null, `canvas ${canvas}`);
    }
  });

  test('a stored layout keeps its places and sizes, and devices it does not name follow below', () => {
    const stored = [
      { id: 'device:porch', size: 'large', hidden: false, x: 0, width: 0.5, y: 0, height: 400 },
      { id: 'device:desk', size: 'small', hidden: true },
    ];
    const items = panelItems(stored, devices, 800);
    assert.deepEqual(items[0], stored[0]);
    assert.deepEqual(items[1], stored[1]);
    assert.deepEqual(items.slice(2).map((i) => i.id), ['device:sofa', 'device:bed', 'device:thermostat']);
    for (const item of items.slice(2)) assert.ok(item.y! >= 400, `${item.id} below the stored tiles`);
    assert.equal(overlaps(items, 800), false);
    const saved = layoutPreferences('menu', items, 800.4);
    assert.deepEqual(Object.keys(saved), ['menuLayout', 'menuLayoutCanvasWidth', 'menuLayoutVersion']);
    assert.equal(layoutProblem(saved.menuLayout), null);
    assert.deepEqual([saved.menuLayoutCanvasWidth, saved.menuLayoutVersion], [800, 2]);
  });

  test('the size asked of the host is whole pixels inside 520–1500 × 420–1100', () => {
    const cases: [number, number, { width: number; height: number }][] = [
      [960, 612.4, { width: 960, height: 613 }],
      [300, 100, { width: 520, height: 420 }],
      [4000, 5000, { width: 1500, height: 1100 }],
      [520, 1100, { width: 520, height: 1100 }],
      [Number.NaN, Number.POSITIVE_INFINITY, { width: 520, height: 420 }],
    ];
    for (const [width, height, expected] of cases) assert.deepEqual(panelSize(width, height), expected, `${width} × ${height}`);
  });
});
