// A page loaded again after its web process ended says so once, where it
// shows its notes: the note its boot data carries ("notice") stands in the
// quick panel's warnings' place, on the room view's header line and in the
// floor-plan editor's note line (the main and camera windows show it at
// their foot, as every note there). Without one, none of them shows it.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { h } from 'preact';
import { renderToString } from 'preact-render-to-string';

import { QuickPanel } from '../src/menu/panel';
import { Editor } from '../src/rooms/editor/editor';
import { RoomView } from '../src/rooms/view_app';
import { bootNotice } from '../src/state/store';
import { storeWith, textOf } from './drawn';

const NOTE = 'This view stopped unexpectedly and was started again.';

test('the boot data’s note is read only as a text that says something', () => {
  assert.equal(bootNotice({ section: 'overview', notice: NOTE }), NOTE);
  for (const boot of [undefined, null, 'text', {}, { notice: '' }, { notice: 3 }, { notice: [NOTE] }])
    assert.equal(bootNotice(boot), null, JSON.stringify(boot));
});

test('every window kind shows the note of a page loaded again where it shows its notes', () => {
  const store = storeWith({ devices: [] });
  const kinds: [string, (notice: string | null) => string][] = [
    ['the quick panel', (notice) => renderToString(h(QuickPanel, { store, notice }))],
    ['the floor-plan editor', (notice) => renderToString(h(Editor, { store, initial: undefined, notice }))],
    ['the room view', (notice) => renderToString(h(RoomView, { store, initial: undefined, notice }))],
  ];
  for (const [kind, draw] of kinds) {
    assert.ok(textOf(draw(NOTE)).includes(NOTE), `${kind} does not say it was started again`);
    assert.ok(!textOf(draw(null)).includes(NOTE), `${kind} says so without a note`);
  }
});
