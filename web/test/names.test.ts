// Names from outside: direction controls taken out (so a name cannot show
// as something else, nor reorder the text beside it), long ones cut.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { deviceName, deviceRoom } from '../src/state/store';
import { checkedName, type NameFault, nameProblem } from '../src/shared/text';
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
// or a room, as the camera helper and the native side hold it.
describe('names as entered', () => {
  test('trimmed, then blank, holding a control character or too long, in that order', () => {
    const families = '👨‍👩‍👧'.repeat(80); // 80 characters of joined code points
    const cases: [string, string, NameFault | null][] = [
      ['Porch', 'Porch', null],
      ['\u00a0 Porch lamp \t\r\n\u0085', 'Porch lamp', null],
      ['\u3000Lamp\u2028', 'Lamp', null],
      ['Fan \u2764\uFE0F', 'Fan \u2764\uFE0F', null],
      ['\u2067مصباح\u2069', '\u2067مصباح\u2069', null],
      [` ${families} `, families, null],
      ['', '', 'blank'],
      ['   ', '', 'blank'],
      ['\u200B', '', 'blank'],
      ['\u200D\uFEFF \u2060', '', 'blank'],
      ['\u0000', '\u0000', 'control'],
      ['a\u0007b', 'a\u0007b', 'control'],
      [' Porch\nlamp ', 'Porch\nlamp', 'control'],
      ['Porch\u0085lamp', 'Porch\u0085lamp', 'control'],
      ['\u007f', '\u007f', 'control'],
      [`${'n'.repeat(200)}\t!`, `${'n'.repeat(200)}\t!`, 'control'],
      [`${families}a`, `${families}a`, 'long'],
    ];
    for (const [text, name, fault] of cases) assert.deepEqual(checkedName(text), { name, fault }, JSON.stringify(text));
  });

  test('each fault has its sentence; an optional name may be blank', () => {
    assert.equal(nameProblem(' ', 'camera name'), 'Enter a camera name; it cannot be blank.');
    assert.equal(nameProblem(' ', 'camera name', true), null);
    assert.equal(
      nameProblem('\u0000', 'camera name', true),
      'Enter a camera name without control characters, such as tabs or line breaks.',
    );
    assert.equal(nameProblem('x'.repeat(81), 'camera name', true), 'Enter a camera name of at most 80 characters.');
    assert.equal(nameProblem('x'.repeat(80), 'camera name'), null);
  });
});
