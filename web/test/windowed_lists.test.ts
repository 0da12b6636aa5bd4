// The windowed lists' rows: which rows a list draws for a visible range, and
// how far the rows it does not draw keep the rest in place.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { drawnRows, type RowList } from '../src/ui/windowed_lists';

// Rows "<list>-<n>", 50 pixels high but for those named in `tall` (80).
function lists(...sizes: [string, number][]): RowList[] {
  return sizes.map(([key, count]) => ({ key, ids: Array.from({ length: count }, (_, i) => `${key}-${i}`) }));
}
const tall = new Set(['a-3']);
const heightOf = (id: string) => (tall.has(id) ? 80 : 50);

describe('windowed lists', () => {
  test('each list draws the rows that reach into the range and those kept, the others standing as gaps', () => {
    const cases: { name: string; range: [number, number]; kept: (string | null)[]; drawn: Record<string, string[]> }[] = [
      { name: 'the top', range: [0, 120], kept: [], drawn: { a: ['a-0', 'a-1', 'a-2'], b: [] } },
      // a: 0..580 (a-3 is 150..230); b begins at 10,000.
      { name: 'the middle of the first', range: [200, 260], kept: [], drawn: { a: ['a-3', 'a-4'], b: [] } },
      { name: 'the second list', range: [10_040, 10_100], kept: [], drawn: { a: [], b: ['b-0', 'b-1'] } },
      { name: 'a kept row and a focused one far away', range: [0, 40], kept: ['b-9', null, 'a-8'], drawn: { a: ['a-0', 'a-8'], b: ['b-9'] } },
      { name: 'nothing near', range: [5_000, 6_000], kept: [], drawn: { a: [], b: [] } },
    ];
    const tops = new Map([
      ['a', 0],
      ['b', 10_000],
    ]);
    for (const c of cases) {
      const drawn = drawnRows(lists(['a', 10], ['b', 10]), tops, heightOf, c.range, c.kept);
      for (const [key, ids] of Object.entries(c.drawn)) {
        const list = drawn.get(key)!;
        assert.deepEqual(list.rows.map((row) => row.id), ids, `${c.name}: ${key}`);
        // The gaps, the drawn rows and the rest are the whole list.
        const total = list.rows.reduce((sum, row) => sum + row.gap + heightOf(row.id), 0) + list.rest;
        assert.equal(total, key === 'a' ? 530 : 500, `${c.name}: the height of ${key}`);
        for (const row of list.rows) assert.equal(row.id, `${key}-${row.index}`);
      }
    }
    const middle = drawnRows(lists(['a', 10]), new Map([['a', 0]]), heightOf, [200, 260], []).get('a')!;
    assert.deepEqual(
      middle.rows.map((row) => row.gap),
      [150, 0],
      'a-3 stands below three rows not drawn; a-4 right after it',
    );
    assert.equal(middle.rest, 250);
  });

  test('a list whose place is not read yet draws only its kept rows, at their places', () => {
    const drawn = drawnRows(lists(['a', 10], ['b', 10]), new Map([['b', 600]]), heightOf, [0, 1000], ['a-4']);
    assert.deepEqual(drawn.get('a'), { rows: [{ id: 'a-4', index: 4, gap: 230 }], rest: 250 });
    assert.equal(drawn.get('b')!.rows.length, 8);
  });
});
