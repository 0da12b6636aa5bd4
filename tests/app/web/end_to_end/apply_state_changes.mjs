// Lays each change the native side made (state_change_store_test.cpp) on
// its state in the pages' own store (web/src/state/store.ts, bundled from
// its source with the pages' esbuild), as a page does with the host's
// pushes, and compares the state the store then holds with the whole state
// the change was made for: the state whole, and what the views read of it
// (each record by its id, the records' shapes in list order and the devices
// by room) with what a store given that whole state holds.
//
//   node apply_state_changes.mjs CASES
//
// CASES: a JSON list of {"before", "after", "change"} (change null when the
// states are equal). Prints each case whose state differs, or whose change
// the store did not take, and the count of both; exits 1 when there is one.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const web = join(dirname(fileURLToPath(import.meta.url)), '..', '..', '..', '..', 'web');
const { build } = createRequire(join(web, 'package.json'))('esbuild');
const bundle = await build({
  absWorkingDir: web,
  entryPoints: ['src/state/store.ts'],
  bundle: true,
  write: false,
  platform: 'node',
  format: 'esm',
  target: 'node20',
  jsx: 'automatic',
  jsxImportSource: 'preact',
  logLevel: 'warning',
});
const { createStore } = await import(`data:text/javascript;base64,${Buffer.from(bundle.outputFiles[0].text).toString('base64')}`);

const cases = JSON.parse(readFileSync(process.argv[2], 'utf8'));
let failed = 0;
cases.forEach(({ before, after, change }, index) => {
  let asked = false;
  const store = createStore({
    askForState: () => {
      asked = true;
      return Promise.resolve();
    },
  });
  store.update({ ...before, stateStamp: 1 });
  if (change !== null) store.change({ ...change, base: 1, stamp: 2 });
  const whole = createStore();
  whole.update({ ...after, stateStamp: 1 });
  try {
    assert.ok(!asked, 'the store did not take the change: it asked for the whole state');
    assert.deepStrictEqual(store.whole(), after);
    assert.deepStrictEqual(store.deviceShapes.value, whole.deviceShapes.value, 'the devices\' shapes');
    assert.deepStrictEqual(store.cameraShapes.value, whole.cameraShapes.value, 'the cameras\' shapes');
    assert.deepStrictEqual([...store.devicesByRoom.value], [...whole.devicesByRoom.value], 'the devices by room');
    for (const { id } of [...whole.deviceShapes.value, ...store.deviceShapes.value])
      assert.deepStrictEqual(store.device(id), whole.device(id), `the device ${id}`);
    for (const { id } of [...whole.cameraShapes.value, ...store.cameraShapes.value])
      assert.deepStrictEqual(store.camera(id), whole.camera(id), `the camera ${id}`);
  } catch (error) {
    failed++;
    if (failed <= 5) console.log(`case ${index}: ${error.message}\nchange: ${JSON.stringify(change)}`);
  }
});
console.log(`${cases.length - failed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
