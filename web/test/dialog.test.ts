// Where a dialog stands while its height and the window's change.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { DIALOG_MARGIN, dialogTop } from '../src/ui/dialog';

describe('dialog placement', () => {
  test('a dialog keeps its top edge as it grows or shrinks, and moves up only as far as the window makes it', () => {
    // A dialog that opened at 200 in a window 800 high.
    const cases: [string, number, number, number][] = [
      ['grows by an error line', 352, 800, 200],
      ['shrinks again', 300, 800, 200],
      ['grows to the bottom margin', 800 - DIALOG_MARGIN - 200, 800, 200],
      ['grows past it: up just enough', 600, 800, 800 - DIALOG_MARGIN - 600],
      ['taller than the window: at the top margin', 900, 800, DIALOG_MARGIN],
      ['the window shrinks under it', 300, 480, 480 - DIALOG_MARGIN - 300],
      ['the window grows: it stays', 300, 1200, 200],
    ];
    for (const [name, height, window, top] of cases) assert.equal(dialogTop(200, height, window), top, name);
  });

  test('once moved up it does not come down again as it shrinks', () => {
    let top = 200;
    for (const height of [600, 400, 250]) top = dialogTop(top, height, 800);
    assert.equal(top, 800 - DIALOG_MARGIN - 600);
  });
});
