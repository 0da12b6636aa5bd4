// Names from outside: direction controls taken out (so a name cannot show
// as something else, nor reorder the text beside it), long ones cut.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { deviceName, deviceRoom } from '../src/state/store';
import { checkedName, NAME_LIMIT, type NameFault, nameProblem } from '../src/shared/text';
import { LONGEST, plainName, shortened, shownName } from '../src/ui/name';

describe('names from outside', () => {
  test('overrides, embeddings and isolates are removed; scripts and marks stay', () => {
    const cases: [string, string][] = [
      ['\u202Eexe.txt', 'exe.txt'],
      ['Lamp \u202Dlrt\u202C', 'Lamp lrt'],
      ['\u202Bembedded\u202A\u202C', 'embedded'],
      ['\u2066a\u2067b\u2068c\u2069', 'abc'],
      ['مصباح المطبخ', 'مصباح المطبخ'],
      ['שלום\u200F!', 'שלום\u200F!'],
      ['Fan 👨‍👩‍👧', 'Fan 👨‍👩‍👧'],
    ];
    for (const [stored, shown] of cases) assert.equal(plainName(stored), shown, JSON.stringify(stored));
    assert.equal(deviceName({ id: 'x', name: '\u202Egnp.exe' }), 'gnp.exe');
    assert.equal(deviceName({ id: 'plug\u202E1', name: '\u202E  ' }), 'plug1', 'nothing left of the name: the id');
    assert.equal(deviceRoom({ id: 'x', room: '\u2067\u2069' }), 'Home');
  });

  test('a long name is cut between characters with an ellipsis; a short one is kept', () => {
    assert.equal(shortened('Kitchen', 10), 'Kitchen');
    assert.equal(shortened('x'.repeat(10), 10), 'x'.repeat(10));
    assert.equal(shortened('abcdefghij', 4), 'abcd…');
    // A flag (two code points, four units) across the limit is left out whole.
    assert.equal(shortened('abc🇳🇴def', 5), 'abc…');
    assert.equal(shortened('ab😀cd', 3), 'ab…');
    const huge = shownName('\u202E'.repeat(3) + 'n'.repeat(100_000));
    assert.equal(huge.length, LONGEST + 1);
    assert.ok(huge.endsWith('…') && !huge.includes('\u202E'));
  });
});

// Names as entered: one rule for every form that names a device, a camera
// or a room, as the camera helper and the native side hold it, on the table
// their tests read too.
interface NameRow {
  name: string;
  text: string;
  fault: NameFault | null;
  kept?: string;
}
const project = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const table = JSON.parse(readFileSync(join(project, 'tests/core/runtime/fixtures/names.json'), 'utf8')) as {
  limit: number;
  sentences: Record<NameFault, string>;
  rows: NameRow[];
};

describe('names as entered', () => {
  test('trimmed, then blank, holding a control character or too long, in that order, as the shared table says', () => {
    assert.ok(table.rows.length >= 77, 'the table of names was not read');
    assert.equal(table.limit, NAME_LIMIT);
    for (const row of table.rows) {
      const checked = checkedName(row.text);
      assert.equal(checked.fault, row.fault, row.name);
      if (row.fault === null) assert.equal(checked.name, row.kept, row.name);
      if (row.fault === 'blank') assert.equal(checked.name, '', row.name);
    }
  });

  test('each fault has the shared sentence; an optional name may be blank', () => {
    for (const row of table.rows) {
      for (const what of ['camera name', 'room']) {
        const sentence = row.fault && table.sentences[row.fault].replace('{what}', what);
        assert.equal(nameProblem(row.text, what), sentence, row.name);
        assert.equal(nameProblem(row.text, what, true), row.fault === 'blank' ? null : sentence, row.name);
      }
    }
  });
});
