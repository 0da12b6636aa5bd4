// The actions under way (state/under_way.ts) as the host's state tells them:
// a view made anew reads them from the state alone, the view that asked from
// its answer on too, in whatever order the answer and the host's pushes reach
// the page; the camera's record control reads them (cameras.ts).
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { type RecordingRecord, recordingsOf, recordingStatus } from '../src/main/cameras/cameras';
import { createStore, type Store } from '../src/state/store';
import { actionIdOf, actionsOf, asked, underWay, untilShown } from '../src/state/under_way';

const camera = 'cam_00000000000000a1';
const id = '0b7f5c2e-9a41-4d6e-8f00-1c2d3e4f5a6b';
const clip = (status: string): RecordingRecord => ({ id, cameraId: camera, status, storage: 'local', seconds: 60 });
const starting = (actionId: number) => ({ id: actionId, action: 'recording.start', target: camera });

// Lets the promises that are ready settle.
const settle = () => new Promise((resolve) => setImmediate(resolve));

// A whole state the host pushes: the actions under way, the latest begun and
// the recordings it read.
type Push = { actionsUnderWay: unknown[]; actionsBegun: number; recordings: RecordingRecord[] };
type Step = ['push', Push] | ['answer', Record<string, unknown>];

// What a camera's record control reads (the button, "Record 1 min" or
// "Starting…", or its status), as RecordForm puts it together: `asked` while its own request
// is on its way or its answer's action under way, `started` the recording
// its answer named.
function recordControl(store: Store, asked: boolean, started: string | null): string {
  const recordings = recordingsOf(store.document.value.recordings);
  const listed = underWay(store, 'recording.start', camera);
  const status = recordingStatus(
    camera,
    recordings,
    started !== null
      ? { id: started, storage: 'local', underWay: asked || listed }
      : listed
        ? { id: null, storage: 'local', underWay: true }
        : null,
  );
  if (status.state !== 'idle') return status.text;
  return asked ? 'Starting…' : 'Record 1 min';
}

// What the control reads after each step in the view that asked (its
// request sent before the first step) and in a view made anew at each step
// (which holds nothing of its own).
async function controlReads(steps: Step[]): Promise<{ asking: string[]; anew: string[] }> {
  const store = createStore();
  let stamp = 0;
  let asked = true;
  let started: string | null = null;
  const asking: string[] = [];
  const anew: string[] = [];
  for (const [kind, value] of steps) {
    if (kind === 'push') {
      store.update({ ...value, stateStamp: ++stamp });
    } else {
      started = id;
      void untilShown(store)(value).then(() => {
        asked = false;
      });
    }
    await settle();
    asking.push(recordControl(store, asked, started));
    anew.push(recordControl(store, false, null));
  }
  return { asking, anew };
}

describe('an action under way', () => {
  test('a recording starting reads so in the view that asked and in a view made anew until the state drops it', async () => {
    const idle: Push = { actionsUnderWay: [], actionsBegun: 3, recordings: [] };
    const begun: Push = { actionsUnderWay: [starting(4)], actionsBegun: 4, recordings: [] };
    const answer = { recording: clip('capturing'), actionId: 4 };
    const cases: [string, Step[], string[], string[]][] = [
      [
        // The push of its beginning, its answer, a refresh that read the
        // helper before the start, then the state that lists it.
        'the answer after the push of its beginning',
        [
          ['push', begun],
          ['answer', answer],
          ['push', begun],
          ['push', { actionsUnderWay: [], actionsBegun: 4, recordings: [clip('capturing')] }],
        ],
        ['Starting the recording…', 'Starting the recording…', 'Starting the recording…', 'Recording…'],
        ['Starting the recording…', 'Starting the recording…', 'Starting the recording…', 'Recording…'],
      ],
      [
        // The answer reached the page before any state made after the start
        // began: the view that asked holds it until one comes.
        'the answer before any push made after its beginning',
        [
          ['push', idle],
          ['answer', answer],
          ['push', begun],
          ['push', { actionsUnderWay: [], actionsBegun: 4, recordings: [clip('capturing')] }],
        ],
        ['Starting…', 'Starting the recording…', 'Starting the recording…', 'Recording…'],
        ['Record 1 min', 'Record 1 min', 'Starting the recording…', 'Recording…'],
      ],
      [
        'the state that lists it before the answer',
        [
          ['push', begun],
          ['push', { actionsUnderWay: [], actionsBegun: 4, recordings: [clip('capturing')] }],
          ['answer', answer],
        ],
        ['Starting the recording…', 'Recording…', 'Recording…'],
        ['Starting the recording…', 'Recording…', 'Recording…'],
      ],
      [
        'failed at once: the state that ends it lists it failed',
        [
          ['push', begun],
          ['answer', answer],
          [
            'push',
            {
              actionsUnderWay: [],
              actionsBegun: 4,
              recordings: [{ ...clip('failed'), message: 'The camera sent no video.' }],
            },
          ],
        ],
        ['Starting the recording…', 'Starting the recording…', 'The camera sent no video.'],
        ['Starting the recording…', 'Starting the recording…', 'Record 1 min'],
      ],
      [
        // The helper dropped it, or the camera was removed meanwhile.
        'never listed',
        [
          ['push', begun],
          ['answer', answer],
          ['push', { actionsUnderWay: [], actionsBegun: 5, recordings: [] }],
        ],
        ['Starting the recording…', 'Starting the recording…', 'Record 1 min'],
        ['Starting the recording…', 'Starting the recording…', 'Record 1 min'],
      ],
      [
        // Another camera's start, or another action, is not this one's.
        'only another camera starting',
        [
          ['push', { ...idle, actionsUnderWay: [{ ...starting(4), target: 'cam_00000000000000b2' }], actionsBegun: 4 }],
          ['push', { ...idle, actionsUnderWay: [{ id: 5, action: 'refresh' }], actionsBegun: 5 }],
        ],
        ['Starting…', 'Starting…'],
        ['Record 1 min', 'Record 1 min'],
      ],
    ];
    for (const [name, steps, asking, anew] of cases)
      assert.deepEqual(await controlReads(steps), { asking, anew }, name);
  });

  test('the view that asked waits for a state made after its action began that no longer lists it, pushed whole or as a change', async () => {
    const store = createStore();
    store.update({ stateStamp: 1, actionsUnderWay: [], actionsBegun: 6, devices: [] });
    let ended = false;
    void untilShown(store)({ actionId: 7 }).then(() => {
      ended = true;
    });
    await settle();
    assert.equal(ended, false, 'a state made before it began');
    // Pushes of other changes (a command, the action begun, another).
    store.change({ base: 1, stamp: 2, set: { devices: [{ id: 'lamp' }] } });
    store.change({ base: 2, stamp: 3, set: { actionsUnderWay: [{ id: 7, action: 'refresh' }], actionsBegun: 7 } });
    store.change({ base: 3, stamp: 4, set: { actionsUnderWay: [{ id: 7, action: 'refresh' }, { id: 8, action: 'hue.pair' }], actionsBegun: 8 } });
    await settle();
    assert.equal(ended, false, 'listed');
    // An answer that carries an older state changes nothing.
    store.answered({ home: {}, stateStamp: 1, actionsUnderWay: [], actionsBegun: 6 });
    await settle();
    assert.equal(ended, false);
    store.change({ base: 4, stamp: 5, set: { actionsUnderWay: [{ id: 8, action: 'hue.pair' }] } });
    await settle();
    assert.equal(ended, true);

    // An answer of an action the state does not tell of asks for no wait.
    let plain = false;
    void untilShown(store)({ ok: true }).then(() => {
      plain = true;
    });
    await settle();
    assert.equal(plain, true);
  });

  test('a refused request reads under way no more at its refusal, while the state still lists it', async () => {
    const store = createStore();
    // A pairing under way beside this connection.
    store.update({ stateStamp: 1, actionsUnderWay: [], actionsBegun: 6 });
    let refuse: (reason: Error) => void = () => undefined;
    const request = asked(store, 'homeassistant.connect', new Promise<unknown>((_, reject) => (refuse = reject)));
    store.update({
      stateStamp: 2,
      actionsUnderWay: [
        { id: 7, action: 'hue.pair' },
        { id: 8, action: 'homeassistant.connect' },
      ],
      actionsBegun: 8,
    });
    assert.equal(underWay(store, 'homeassistant.connect'), true);
    refuse(new Error('Home Assistant refused the token.'));
    await assert.rejects(request, /refused the token/);
    assert.equal(underWay(store, 'homeassistant.connect'), false, 'beside its refusal');
    assert.equal(underWay(store, 'hue.pair'), true, 'another action');
    // The state that drops it, and a later connection of its own.
    store.update({ stateStamp: 3, actionsUnderWay: [{ id: 7, action: 'hue.pair' }], actionsBegun: 8 });
    store.update({ stateStamp: 4, actionsUnderWay: [{ id: 9, action: 'homeassistant.connect' }], actionsBegun: 9 });
    assert.equal(underWay(store, 'homeassistant.connect'), true);
  });

  test('the list and the ids are read as the host writes them, anything else left out', () => {
    const list = actionsOf({
      actionsUnderWay: [
        { id: 1, action: 'refresh' },
        { id: 2, action: 'camera.remove', target: camera },
        { id: 0, action: 'refresh' },
        { id: 2.5, action: 'refresh' },
        { id: '3', action: 'refresh' },
        { id: 4 },
        { id: 5, action: 'camera.remove', target: 7 },
        null,
      ],
    });
    assert.deepEqual(list, [
      { id: 1, action: 'refresh' },
      { id: 2, action: 'camera.remove', target: camera },
    ]);
    assert.deepEqual(actionsOf({ actionsUnderWay: { id: 1, action: 'refresh' } }), []);
    const ids: [unknown, number | null][] = [
      [{ actionId: 3 }, 3],
      [{ actionId: 0 }, null],
      [{ actionId: '3' }, null],
      [{ actionId: 2.5 }, null],
      [{}, null],
      [null, null],
    ];
    for (const [answer, expected] of ids) assert.equal(actionIdOf(answer), expected, JSON.stringify(answer));
  });
});
