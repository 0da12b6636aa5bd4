// The cameras section's rules: which camera shows where, what a recording
// sends and when it is refused before it is sent, the add-camera form, the
// live-view session the page accepts, and the recordings list.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import type { DeviceRecord } from '../src/bridge/methods';
import {
  activeRecordings,
  CLOUD_FIRST,
  cameraFormParams,
  cameraFormProblem,
  cameraView,
  EMPTY_CAMERA_FORM,
  liveSeek,
  liveSession,
  offersCameraAccess,
  recordingChoice,
  recordingParams,
  recordingProblem,
  type RecordingRecord,
  recordingStatus,
  type StartedRecording,
  segmentUrl,
  startedRecordingId,
  UNPLAYABLE,
} from '../src/main/cameras/cameras';
import { companionLines } from '../src/main/connections/connections';
import {
  lengthText,
  recordingRows,
  recordingsCount,
  recordingsSummary,
  STATUS_TEXT,
} from '../src/main/recordings/recordings';

// What a home refresh warns when it could not read the camera helper's
// snapshot.
const APPLIANCE_WARNING = 'Local appliance service is reconnecting.';

const porch: DeviceRecord = { id: 'cam_00000000000000a1', name: 'Porch' };
const garden: DeviceRecord = { id: 'cam_00000000000000b2', name: 'Garden' };
const attic: DeviceRecord = { id: 'cam_00000000000000c3', name: 'Attic', excluded: true };
const cameras = [porch, garden, attic];
const names = (list: DeviceRecord[]) => list.map((camera) => camera.name);

describe('camera layout', () => {
  test('each layout places the shown cameras, and the selection falls back to the first by name', () => {
    const cases = [
      { prefs: {}, layout: 'wall', main: null, tiles: ['Garden', 'Porch'], selected: 'Garden' },
      { prefs: { cameraLayout: 'compact' }, layout: 'compact', main: null, tiles: ['Garden', 'Porch'], selected: 'Garden' },
      {
        prefs: { cameraLayout: 'focus', selectedCamera: porch.id },
        layout: 'focus',
        main: 'Porch',
        tiles: ['Garden'],
        selected: 'Porch',
      },
      // An excluded or vanished camera is never the focus.
      { prefs: { cameraLayout: 'focus', selectedCamera: attic.id }, layout: 'focus', main: 'Garden', tiles: ['Porch'], selected: 'Garden' },
      { prefs: { cameraLayout: 'focus', selectedCamera: 'cam_gone' }, layout: 'focus', main: 'Garden', tiles: ['Porch'], selected: 'Garden' },
      { prefs: { cameraLayout: 'mosaic' }, layout: 'wall', main: null, tiles: ['Garden', 'Porch'], selected: 'Garden' },
    ];
    for (const item of cases) {
      const view = cameraView(item.prefs, cameras);
      assert.equal(view.layout, item.layout, JSON.stringify(item.prefs));
      assert.equal(view.main?.name ?? null, item.main, JSON.stringify(item.prefs));
      assert.deepEqual(names(view.tiles), item.tiles, JSON.stringify(item.prefs));
      assert.equal(view.selected?.name, item.selected, JSON.stringify(item.prefs));
    }
  });

  test('only a camera whose source answers them offers the access checks and controls', () => {
    const cases: [DeviceRecord, boolean][] = [
      [{ ...porch, kind: 'rtsp', address: 'rtsp://192.0.2.10:554/stream1' }, false],
      [porch, false],
      [{ ...porch, kind: 'Tapo' }, false],
      [{ ...porch, kind: 'tapo' }, true],
    ];
    for (const [camera, offered] of cases) assert.equal(offersCameraAccess(camera), offered, JSON.stringify(camera.kind));
  });

  test('the picture fits only when asked, and the controls open only with a camera to control', () => {
    assert.equal(cameraView({ cameraImageFit: 'fit' }, cameras).fit, 'fit');
    assert.equal(cameraView({ cameraImageFit: 'stretch' }, cameras).fit, 'fill');
    assert.equal(cameraView({ cameraControls: true }, cameras).controls, true);
    assert.equal(cameraView({ cameraControls: 'yes' }, cameras).controls, false);
    const empty = cameraView({ cameraControls: true, cameraLayout: 'focus' }, [attic]);
    assert.equal(empty.controls, false);
    assert.equal(empty.main, null);
    assert.deepEqual(empty.tiles, []);
  });
});

describe('recording form', () => {
  const ready = { ready: true, included: true, sentence: 'Ready' };
  const context = { helper: ready, cloudConnected: false, active: [] as RecordingRecord[] };

  test('the preferences choose the storage and a supported length, else this computer and a minute', () => {
    const cases: [Record<string, unknown>, string, number][] = [
      [{}, 'local', 60],
      [{ recordingStorage: 'cloud', recordingSeconds: 300 }, 'cloud', 300],
      [{ recordingStorage: 'Cloud', recordingSeconds: 45 }, 'local', 60],
      [{ recordingSeconds: '30' }, 'local', 60],
    ];
    for (const [prefs, storage, seconds] of cases)
      assert.deepEqual(recordingChoice(prefs), { storage, seconds }, JSON.stringify(prefs));
  });

  test('a recording is refused before it is sent, with the reason shown', () => {
    const cases: [string, DeviceRecord, { storage: 'local' | 'cloud'; seconds: number }, object, string | null][] = [
      ['ready to record here', porch, { storage: 'local', seconds: 60 }, {}, null],
      ['helper not running', porch, { storage: 'local', seconds: 60 }, { helper: { ready: false, included: true, sentence: 'Runtime files missing' } }, 'Runtime files missing'],
      ['cloud without an account', porch, { storage: 'cloud', seconds: 60 }, {}, CLOUD_FIRST],
      ['cloud with the account', porch, { storage: 'cloud', seconds: 600 }, { cloudConnected: true }, null],
      ['excluded camera', attic, { storage: 'local', seconds: 60 }, {}, 'Select an enrolled camera.'],
      ['not a helper camera', { id: 'device_1' }, { storage: 'local', seconds: 60 }, {}, 'Select an enrolled camera.'],
      ['unsupported length', porch, { storage: 'local', seconds: 45 }, {}, 'Choose a camera and recording duration.'],
      [
        'already recording',
        porch,
        { storage: 'local', seconds: 60 },
        { active: [{ id: 'x', cameraId: porch.id, status: 'capturing' }] },
        'This camera is already recording.',
      ],
    ];
    for (const [name, camera, choice, overrides, expected] of cases)
      assert.equal(recordingProblem(camera, choice, { ...context, ...overrides }), expected, name);
  });

  test('a start names the storage, the camera and the length', () => {
    assert.deepEqual(recordingParams(porch, { storage: 'cloud', seconds: 120 }), {
      storage: 'cloud',
      cameraId: porch.id,
      seconds: 120,
    });
  });

  test('the control says it records while the camera records, then how the clip it started ended', () => {
    const id = '0b7f5c2e-9a41-4d6e-8f00-1c2d3e4f5a6b';
    // Started here: its start still under way, or no longer.
    const started = { id, storage: 'local' as const, underWay: false };
    const starting = { ...started, underWay: true };
    const clip = (status: string, extra: Partial<RecordingRecord> = {}): RecordingRecord => ({
      id,
      cameraId: porch.id,
      status,
      seconds: 30,
      ...extra,
    });
    const cases: [string, RecordingRecord[], StartedRecording | null, string, string | null][] = [
      ['nothing recorded yet', [], null, 'idle', null],
      ['the clip is recording', [clip('capturing')], started, 'recording', 'Recording…'],
      ['recording started elsewhere (the quick panel, another window)', [clip('capturing')], null, 'recording', 'Recording…'],
      ['stopped, finishing', [clip('stopping')], started, 'recording', 'Finishing the clip…'],
      ['saved', [clip('saved', { duration: 30 })], started, 'ended', 'Clip saved (30 s), in Recordings.'],
      [
        'saved short, as the helper tells',
        [clip('saved', { duration: 12, interrupted: true, message: 'The camera stopped sending video after 12 seconds.' })],
        started,
        'ended',
        'Clip saved (12 s), in Recordings. The camera stopped sending video after 12 seconds.',
      ],
      ['failed', [clip('failed', { message: 'The camera could not be opened.' })], started, 'ended', 'The camera could not be opened.'],
      ['an older clip of the camera, not started here', [clip('saved')], null, 'idle', null],
      ['another camera records', [clip('capturing', { cameraId: garden.id })], null, 'idle', null],
      // Answered, and the state does not list it yet: it starts, never the
      // offer to record again.
      ['the started clip is not listed yet', [], starting, 'recording', 'Starting the recording…'],
      ['listed while its start was under way', [clip('capturing')], starting, 'recording', 'Recording…'],
      ['failed at once, listed', [clip('failed', { message: 'No video.' })], starting, 'ended', 'No video.'],
      [
        'another camera records while it starts',
        [clip('capturing', { id: 'x', cameraId: garden.id })],
        starting,
        'recording',
        'Starting the recording…',
      ],
      // A state made after the refresh that would have listed it, without it.
      ['never listed', [], started, 'idle', null],
    ];
    for (const [name, recordings, startedHere, state, text] of cases) {
      const status = recordingStatus(porch.id, recordings, startedHere, lengthText);
      assert.equal(status.state, state, name);
      assert.equal('text' in status ? status.text : null, text, name);
    }
    assert.equal((recordingStatus(porch.id, [clip('failed')], started) as { failed: boolean }).failed, true);
    // While it starts, its Stop is there, not yet usable, and no cloud clip
    // offers one.
    const startingNow = recordingStatus(porch.id, [], starting);
    assert.equal(startingNow.state === 'recording' && startingNow.recording.status, 'pending');
    const cloudNow = recordingStatus(porch.id, [], { ...starting, storage: 'cloud' });
    assert.equal(cloudNow.state === 'recording' && cloudNow.recording.storage, 'cloud');
  });

  test("the started recording is found by the helper's answer or the cloud job's id", () => {
    assert.equal(startedRecordingId({ recording: { id: 'local-1', status: 'capturing' } }), 'local-1');
    assert.equal(startedRecordingId({ id: 'cloud-1', status: 'pending' }), 'cloud-1');
    for (const answer of [null, {}, { recording: { id: 3 } }, 'id']) assert.equal(startedRecordingId(answer), null);
  });

  test('recordings under way are the capturing, stopping and uploading ones', () => {
    const list: RecordingRecord[] = ['capturing', 'stopping', 'uploading', 'pending', 'saved', 'failed', 'done'].map(
      (status) => ({ id: status, status }),
    );
    assert.deepEqual(
      activeRecordings(list).map((r) => r.id),
      ['capturing', 'stopping', 'uploading', 'pending'],
    );
  });
});

describe('add-camera form', () => {
  test('the form sends a stream address or a host, with only the fields given', () => {
    assert.deepEqual(
      cameraFormParams({ ...EMPTY_CAMERA_FORM, url: ' rtsp://10.0.0.5/live ', name: 'Door', password: 'p w' }),
      { url: 'rtsp://10.0.0.5/live', password: 'p w', name: 'Door' },
    );
    assert.deepEqual(
      cameraFormParams({ ...EMPTY_CAMERA_FORM, mode: 'host', host: 'cam.local', port: '8554', path: '/s1', username: 'admin' }),
      { host: 'cam.local', port: 8554, path: '/s1', username: 'admin' },
    );
  });

  test('what the helper could not take is pointed out before sending', () => {
    const cases: [Partial<typeof EMPTY_CAMERA_FORM>, boolean][] = [
      [{ url: 'rtsp://10.0.0.5/live' }, true],
      [{ url: 'rtsps://cam/live' }, true],
      [{ url: 'http://10.0.0.5/live' }, false],
      [{ url: '' }, false],
      [{ mode: 'host', host: '10.0.0.5' }, true],
      [{ mode: 'host', host: '10.0.0.5', port: '70000' }, false],
      [{ mode: 'host', host: '' }, false],
      [{ url: 'rtsp://a/b', name: 'x'.repeat(81) }, false],
      // Names are counted as a person counts characters: 80 of them (100
      // code points, a family emoji being one character) fit, 81 do not.
      [{ url: 'rtsp://a/b', name: 'é'.repeat(40) + 'a'.repeat(35) + '👨‍👩‍👧'.repeat(5) }, true],
      [{ url: 'rtsp://a/b', name: 'e\u0301'.repeat(80) }, true],
      [{ url: 'rtsp://a/b', name: ` ${'👍🏽'.repeat(80)} ` }, true],
      [{ url: 'rtsp://a/b', name: 'é'.repeat(40) + 'a'.repeat(36) + '👨‍👩‍👧'.repeat(5) }, false],
    ];
    for (const [form, fine] of cases)
      assert.equal(cameraFormProblem({ ...EMPTY_CAMERA_FORM, ...form }) === null, fine, JSON.stringify(form));
  });

  test('a camera name is refused in the helper\'s sentence of what is wrong; a blank one takes its default', () => {
    const controls = 'Enter a camera name without control characters, such as tabs or line breaks.';
    const cases: [string, string | null, string | undefined][] = [
      // name, the problem, the name sent
      ['\u0000', controls, undefined],
      ['a\u0007b', controls, undefined],
      ['x'.repeat(81), 'Enter a camera name of at most 80 characters.', undefined],
      ['   ', null, undefined],
      ['\u200B', null, undefined],
      ['\u00a0 Porch \u2764\uFE0F\n', null, 'Porch \u2764\uFE0F'],
    ];
    for (const [name, problem, sent] of cases) {
      const form = { ...EMPTY_CAMERA_FORM, url: 'rtsp://10.0.0.5/live', name };
      assert.equal(cameraFormProblem(form), problem, JSON.stringify(name));
      if (problem === null) assert.equal(cameraFormParams(form).name, sent, JSON.stringify(name));
    }
  });
});

describe('live-view session', () => {
  const good = {
    session: {
      cameraId: porch.id,
      transport: 'fmp4',
      url: 'http://127.0.0.1:18788/live/tok/',
      init: 'http://127.0.0.1:18788/live/tok/init.mp4',
      segments: 'http://127.0.0.1:18788/live/tok/segments/',
      mimeType: 'video/mp4; codecs="avc1.42E01E"',
      firstSegment: 7,
      idleSeconds: 60,
    },
  };

  test('a fragmented MP4 session of the camera helper is played from its segment', () => {
    const session = liveSession(good);
    assert.notEqual(typeof session, 'string');
    if (typeof session === 'string') return;
    assert.equal(segmentUrl(session, session.firstSegment), 'http://127.0.0.1:18788/live/tok/segments/7.m4s');
  });

  test('a session from elsewhere or of another kind is not played', () => {
    const variants = [
      { transport: 'hls' },
      { init: 'http://127.0.0.1:18789/live/tok/init.mp4' },
      { segments: 'https://example.org/live/' },
      { mimeType: 'application/vnd.apple.mpegurl' },
      { firstSegment: -1 },
      { firstSegment: 1.5 },
    ];
    for (const variant of variants)
      assert.equal(liveSession({ session: { ...good.session, ...variant } }), UNPLAYABLE, JSON.stringify(variant));
    assert.equal(liveSession({}), UNPLAYABLE);
    assert.equal(liveSession(null), UNPLAYABLE);
  });

  test('a view joining a running stream starts at its buffer, and one far behind jumps near the newest picture', () => {
    const cases: [number, number, number, number | null][] = [
      // currentTime, buffered start, buffered end, where it goes
      [0, 0, 1, null], // a fresh stream plays from its start
      [0, 31, 32, 31], // joined a stream running for half a minute
      [0, 2, 3, 2], // the first segment is not the stream's first
      [10, 8, 13.5, null], // within the allowed delay
      [10, 8, 15, 14], // fell behind: just before the newest picture
      [31.5, 31, 36, 35],
    ];
    for (const [at, start, end, expected] of cases)
      assert.equal(liveSeek(at, start, end), expected, `at ${at} with ${start}–${end}`);
  });
});

describe('recordings list', () => {
  const id = (n: number) => `0000000${n}-0000-4000-8000-000000000000`;
  // `n` rows of clips, none failed.
  const clips = (n: number) => Array.from({ length: n }, () => ({ failed: false }));
  const list: RecordingRecord[] = [
    { id: id(1), cameraId: porch.id, status: 'saved', storage: 'local', seconds: 60, duration: 12.4, at: 1000 },
    { id: id(2), cameraId: 'cam_gone', name: 'Old porch', status: 'capturing', storage: 'local', seconds: 30, at: 3000 },
    { id: id(3), cameraId: garden.id, status: 'uploading', storage: 'cloud', seconds: 120, at: 2000 },
    { id: id(4), cameraId: garden.id, status: 'failed', storage: 'local', seconds: 15, at: 500, message: 'The camera sent no video, so nothing was recorded.' },
    { id: '../etc', cameraId: garden.id, status: 'saved', at: 400 },
  ];

  test('rows come newest first with camera, length, place and status, and only saved clips play', () => {
    const rows = recordingRows(list, new Map(cameras.map((camera) => [camera.id, camera])), 'en-GB');
    assert.deepEqual(
      rows.map((row) => [row.camera, row.length, row.place, row.status, row.saved, row.stoppable]),
      [
        ['Old porch', '30 s', 'This computer', 'Recording', false, true],
        ['Garden', '2 min', 'Orvello cloud', 'Uploading', false, false],
        ['Porch', '12 s', 'This computer', 'Saved', true, false],
        ['Garden', '15 s', 'This computer', 'Failed', false, false],
        ['Garden', '—', 'This computer', 'Saved', false, false],
      ],
    );
    assert.equal(rows[3].note, 'The camera sent no video, so nothing was recorded.');
  });

  test('every status of the helper and of the cloud reads as words', () => {
    const statuses = ['capturing', 'stopping', 'saved', 'failed', 'uploading', 'done', 'pending'];
    const shown = statuses.map(
      (status, n) => recordingRows([{ id: id(n + 1), cameraId: porch.id, status, storage: 'cloud' }], new Map())[0].status,
    );
    assert.deepEqual(shown, ['Recording', 'Finishing', 'Saved', 'Failed', 'Uploading', 'Uploaded', 'Waiting']);
    assert.deepEqual(Object.keys(STATUS_TEXT).sort(), [...statuses].sort());
  });

  test('until the helper first answers the list says what the helper is doing or why it is not read, never a count', () => {
    const notRead = (status: string) => `Camera helper: ${status}. Its clips are not read yet.`;
    const starting = 'The camera helper is starting. Its clips show once it answers.';
    const reading = 'Loading the recordings…';
    const ended = 'The camera helper stopped and is starting again. Its clips show once it answers.';
    const hung = 'The camera helper stopped answering and is starting again. Its clips show once it answers.';
    const unread = (why: string) => `The camera helper's clips could not be read. ${why}`;
    const failedNow = (why: string) => `The camera helper's clips could not be read just now. ${why}`;
    const cases: [string, Record<string, unknown>, string][] = [
      // A fresh start: the helper is starting, nothing reads its list yet;
      // once it is ready, the refresh that its readiness started reads it.
      ['starting', { services: { cameras: 'Starting' }, recordings: [] }, starting],
      ['ready, snapshot still out', { services: { cameras: 'Ready' }, connections: {}, recordings: [] }, reading],
      ['no services yet', {}, starting],
      ['another warning only', { services: { cameras: 'Ready' }, warnings: ['Hue: offline'] }, reading],
      // The first refresh asks before the helper listens: that failed try
      // is no answer, whether the helper is still on its way or has become
      // ready since (the warning stays until the next refresh begins).
      ['first try failed while starting', { services: { cameras: 'Starting' }, warnings: [APPLIANCE_WARNING] }, starting],
      ['opening its saved connection', { services: { cameras: 'Opening saved connection' } }, starting],
      ['connecting after a failed try', { services: { cameras: 'Connecting' }, warnings: [APPLIANCE_WARNING] }, starting],
      ['ready after a failed try', { services: { cameras: 'Ready' }, warnings: [APPLIANCE_WARNING] }, reading],
      // A ready helper whose list could not be read: loading only while its
      // first read is under way, then why it failed, as long as it fails.
      ['ready, its read failed', { services: { cameras: 'Ready' }, warnings: [APPLIANCE_WARNING], helperReadFailure: 'The request timed out.' }, unread('The request timed out.')],
      ['ready, its read refused', { services: { cameras: 'Ready' }, helperReadFailure: 'The helper cannot list its devices yet.' }, unread('The helper cannot list its devices yet.')],
      ['its read failed, then restarting', { services: { cameras: 'Restarting shortly' }, helperReadFailure: 'The request timed out.' }, ended],
      ['its read failed, then its folder unusable', { services: { cameras: 'Private folder cannot be used; check that it is yours' }, helperReadFailure: 'The request timed out.' }, notRead('Private folder cannot be used; check that it is yours')],
      ['a failure of blanks', { services: { cameras: 'Ready' }, helperReadFailure: ' ' }, reading],
      ['read once, then failing', { services: { cameras: 'Ready' }, connections: { lg: {} }, helperReadFailure: 'The request timed out.' }, `0 clips · ${failedNow('The request timed out.')}`],
      // A helper that ended or stopped answering before its first answer is
      // being started again: its list is still to come, and nothing reads it
      // meanwhile (as when it ends at every start).
      ['ended, to start again', { services: { cameras: 'Restarting shortly' }, warnings: [APPLIANCE_WARNING] }, ended],
      ['hung, being stopped to start again', { services: { cameras: 'Recovering local service' } }, hung],
      // Its first snapshot brings the "lg" card along with the list.
      ['snapshot answered', { services: { cameras: 'Ready' }, connections: { lg: { connected: false } } }, '0 clips'],
      ['answered, then restarting', { services: { cameras: 'Restarting shortly' }, connections: { lg: {} } }, '0 clips'],
      // A helper that is absent or has failed before its first answer: its
      // folder may hold clips, so the line says why none is read, in the
      // words Connections gives its status, and never counts.
      ['files missing', { services: { cameras: 'Runtime files missing' }, warnings: [APPLIANCE_WARNING] }, notRead('Runtime files missing')],
      ['not in this build', { services: { cameras: 'Runtime not packaged' } }, 'Camera helper: Not included in this build. Its clips cannot be read here.'],
      ['could not start', { services: { cameras: 'Could not start; check Keychain access' } }, notRead('Could not start; check Keychain access')],
      ['its key awaits approval', { services: { cameras: 'Saved access needs approval' } }, notRead('Saved access needs approval')],
      ['another program on its port', { services: { cameras: 'Another runtime is using this port' } }, notRead('Another runtime is using this port')],
      ['its folder unusable', { services: { cameras: 'Private folder cannot be used; check that it is yours' } }, notRead('Private folder cannot be used; check that it is yours')],
      ['a status to come', { services: { cameras: 'Updating' } }, notRead('Updating')],
      // Once read, the list keeps its count whatever the helper does since.
      ['answered, then its folder unusable', { services: { cameras: 'Private folder cannot be used; check that it is yours' }, connections: { lg: {} } }, '0 clips'],
    ];
    // Each status as the Connections page words it.
    const statuses = new Map(cases.map(([, document]) => [document, companionLines(document.services)[0]?.status]));
    for (const [name, document, line] of cases) {
      assert.equal(recordingsSummary(clips(0), document), line, name);
      if (line.startsWith('Camera helper: ')) assert.ok(line.startsWith(`Camera helper: ${statuses.get(document)}.`), name);
      // Clips already listed (from the cloud) do not hide that the helper's are still to come.
      assert.equal(recordingsSummary(clips(3), document), line.replace(/^0 clips/, '3 clips'), name);
    }
    const read = { services: { cameras: 'Ready' }, connections: { lg: {} } };
    assert.deepEqual(
      [1, 4, 2000].map((count) => recordingsSummary(clips(count), read)),
      ['1 clip', '4 clips', '2,000 clips'],
    );
  });

  test('after its list was read, a failed read of it keeps the clips last read and says it could not be read just now and why, until a read answers', () => {
    const failedNow = (why: string) => `The camera helper's clips could not be read just now. ${why}`;
    const read = { services: { cameras: 'Ready' }, connections: { lg: { connected: false } } };
    const cases: [string, Record<string, unknown>, string][] = [
      ['read', read, '2 clips'],
      ['its latest read failed', { ...read, helperReadFailure: 'The request timed out.' }, `2 clips · ${failedNow('The request timed out.')}`],
      [
        'refused by the helper, the foot warning beside it',
        { ...read, helperReadFailure: 'The helper cannot list its devices yet.', warnings: [APPLIANCE_WARNING] },
        `2 clips · ${failedNow('The helper cannot list its devices yet.')}`,
      ],
      // While the helper does not answer its health check, why is its status,
      // as Connections words it.
      [
        'failed, the helper starting again',
        { ...read, services: { cameras: 'Restarting shortly' }, helperReadFailure: 'The request timed out.' },
        `2 clips · ${failedNow('Camera helper: Restarting shortly.')}`,
      ],
      ['a failure of blanks', { ...read, helperReadFailure: '  ' }, '2 clips'],
      ['read again: the sentence goes', { ...read, connections: { lg: { connected: true } } }, '2 clips'],
    ];
    for (const [name, document, line] of cases) assert.equal(recordingsSummary(clips(2), document), line, name);
  });

  test('failed recordings, which hold no clip, are counted apart from the clips', () => {
    const rows = recordingRows(list, new Map(cameras.map((camera) => [camera.id, camera])));
    const read = { services: { cameras: 'Ready' }, connections: { lg: {} } };
    assert.equal(recordingsSummary(rows, read), '4 clips, 1 failed');
    const failed = (n: number) => recordingRows([{ id: id(n), cameraId: porch.id, status: 'failed', at: n }], new Map());
    assert.equal(recordingsSummary([...failed(1), ...failed(2)], read), '0 clips, 2 failed');
    assert.equal(recordingsCount([...rows.slice(0, 1), ...failed(1)]), '1 clip, 1 failed');
    assert.equal(recordingsCount([]), '0 clips');
  });
});
