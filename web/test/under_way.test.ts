// An action under way (state/under_way.ts): from its answer until the page's
// state shows what it did, or is one made after the run of the refresh its
// answer names, in whatever order the answer and the host's pushes reach
// the page; the camera's record control reads it (cameras.ts).
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import type { StateDocument } from '../src/bridge/methods';
import { type RecordingRecord, recordingsOf, recordingStatus } from '../src/main/cameras/cameras';
import { createStore } from '../src/state/store';
import { awaitedRun, listed, refreshRun, underWay, untilShown } from '../src/state/under_way';

const camera = 'cam_00000000000000a1';
const id = '0b7f5c2e-9a41-4d6e-8f00-1c2d3e4f5a6b';
const clip = (status: string): RecordingRecord => ({ id, cameraId: camera, status, storage: 'local', seconds: 60 });

// Lets the promises that are ready settle.
const settle = () => new Promise((resolve) => setImmediate(resolve));

// A whole state the host pushes: how far the refresh has come, and the
// recordings it read.
type Push = { refreshRun: number; recordings: RecordingRecord[] };
type Step = ['push', Push] | ['answer', Record<string, unknown>];

// What the record control reads after each step, the recording started
// from it: the button ("Record 1 min") or its status.
async function controlReads(steps: Step[]): Promise<string[]> {
  const store = createStore();
  let stamp = 0;
  let started: { id: string; underWay: boolean } | null = null;
  const read: string[] = [];
  for (const [kind, value] of steps) {
    if (kind === 'push') {
      store.update({ ...value, stateStamp: ++stamp });
    } else {
      // The answer came: its start is under way until the state shows it.
      started = { id, underWay: true };
      const now = started;
      void untilShown(store, (document: StateDocument) => listed(document, 'recordings', id))(value).then(() => {
        now.underWay = false;
      });
    }
    await settle();
    const recordings = recordingsOf(store.document.value.recordings);
    const status = recordingStatus(camera, recordings, started && { ...started, storage: 'local' });
    read.push(status.state === 'idle' ? 'Record 1 min' : status.text);
  }
  return read;
}

describe('an action under way', () => {
  test('a started recording reads starting from its answer until a state shows it, never the offer to record', async () => {
    const answer = { recording: clip('capturing'), awaitsRun: 4 };
    const before: Push = { refreshRun: 3, recordings: [] };
    const cases: [string, Step[], string[]][] = [
      [
        // The refresh under way read the helper before the start: its end
        // pushes a state without the recording, then the run named lists it.
        'the answer before the push that lists it',
        [
          ['push', before],
          ['answer', answer],
          ['push', { refreshRun: 3, recordings: [] }],
          ['push', { refreshRun: 4, recordings: [clip('capturing')] }],
        ],
        ['Record 1 min', 'Starting the recording…', 'Starting the recording…', 'Recording…'],
      ],
      [
        'the push that lists it before the answer',
        [
          ['push', before],
          ['push', { refreshRun: 4, recordings: [clip('capturing')] }],
          ['answer', answer],
        ],
        ['Record 1 min', 'Recording…', 'Recording…'],
      ],
      [
        // A later run (the one named had its results dropped) lists it.
        'listed by a later run',
        [
          ['answer', answer],
          ['push', { refreshRun: 3, recordings: [] }],
          ['push', { refreshRun: 5, recordings: [clip('capturing')] }],
        ],
        ['Starting the recording…', 'Starting the recording…', 'Recording…'],
      ],
      [
        'failed at once: the run named lists it failed',
        [
          ['push', before],
          ['answer', answer],
          ['push', { refreshRun: 4, recordings: [{ ...clip('failed'), message: 'The camera sent no video.' }] }],
        ],
        ['Record 1 min', 'Starting the recording…', 'The camera sent no video.'],
      ],
      [
        // The helper dropped it, or the camera was removed meanwhile: the
        // state made after the run named tells the truth.
        'never listed',
        [
          ['push', before],
          ['answer', answer],
          ['push', { refreshRun: 4, recordings: [] }],
        ],
        ['Record 1 min', 'Starting the recording…', 'Record 1 min'],
      ],
      [
        'never listed, that state before the answer',
        [
          ['push', before],
          ['push', { refreshRun: 4, recordings: [] }],
          ['answer', answer],
        ],
        ['Record 1 min', 'Record 1 min', 'Record 1 min'],
      ],
      [
        // An answer that names no run asked for no refresh to wait for.
        'an answer that names no run',
        [
          ['push', before],
          ['answer', { recording: clip('capturing') }],
        ],
        ['Record 1 min', 'Record 1 min'],
      ],
    ];
    for (const [name, steps, expected] of cases) assert.deepEqual(await controlReads(steps), expected, name);
  });

  test('without an effect to find, only a state made after the run named ends it, pushed whole or as a change', async () => {
    const store = createStore();
    store.update({ stateStamp: 1, refreshRun: 6, devices: [] });
    let ended = false;
    void untilShown(store)({ awaitsRun: 7 }).then(() => {
      ended = true;
    });
    await settle();
    assert.equal(ended, false);
    // Pushes of other changes (a command, the run under way ending).
    store.change({ base: 1, stamp: 2, set: { devices: [{ id: 'lamp' }] } });
    store.change({ base: 2, stamp: 3, set: { warnings: ['Hue is reconnecting.'] } });
    await settle();
    assert.equal(ended, false);
    // An answer that carries an older state changes nothing.
    store.answered({ home: {}, stateStamp: 1, refreshRun: 6 });
    await settle();
    assert.equal(ended, false);
    store.change({ base: 3, stamp: 4, set: { refreshRun: 7 } });
    await settle();
    assert.equal(ended, true);
  });

  test('the run an answer names and the one a state reached are read as the host writes them', () => {
    const runs: [unknown, number | null][] = [
      [{ awaitsRun: 3 }, 3],
      [{ awaitsRun: 0 }, null],
      [{ awaitsRun: '3' }, null],
      [{ awaitsRun: 2.5 }, null],
      [{}, null],
      [null, null],
    ];
    for (const [answer, run] of runs) assert.equal(awaitedRun(answer), run, JSON.stringify(answer));
    assert.equal(refreshRun({ refreshRun: 5 }), 5);
    assert.equal(refreshRun({}), 0);
    assert.equal(underWay(3, { refreshRun: 2 }, false), true);
    assert.equal(underWay(3, { refreshRun: 2 }, true), false, 'its effect shows');
    assert.equal(underWay(3, { refreshRun: 3 }, false), false, 'made after its run');
    assert.equal(underWay(null, {}, false), false, 'no run named');
  });
});
