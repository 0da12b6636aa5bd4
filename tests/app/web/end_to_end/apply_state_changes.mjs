// Lays each change the native side made (state_change_store_test.cpp) on
// its state in the pages' own store (web/src/state/store.ts, bundled from
// its source with the pages' esbuild), as a page does with the host's
// pushes, and compares the state the store then holds with the whole state
// the change was made for.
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
  try {
    assert.ok(!asked, 'the store did not take the change: it asked for the whole state');
    assert.deepStrictEqual(store.document.value, after);
  } catch (error) {
    failed++;
    if (failed <= 5) console.log(`case ${index}: ${error.message}\nchange: ${JSON.stringify(change)}`);
  }
});
console.log(`${cases.length - failed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
