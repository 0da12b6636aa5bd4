// The Settings and Activity sections' logic: the preferences offered are the
// ones the native side keeps, the home name's rule, the cloud card in words,
// the cloud upload's replace confirmation, and the activity list.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { activityLines } from '../src/main/activity/activity';
import { savedSentence } from '../src/shared/text';
import {
  cameraView,
  fitText,
  layoutText,
  RECORDING_SECONDS,
  recordingChoice,
  secondsText,
  storageText,
} from '../src/main/cameras/cameras';
import {
  APPEARANCE,
  CAMERAS,
  CLOUD_HOME_EXISTS,
  cloudSummary,
  currentValue,
  homeNameProblem,
  uploadToCloud,
} from '../src/main/settings/settings';

// What "preferences.save" keeps for each key; any other value is dropped
// without a word, so the page must offer nothing else.
const ACCEPTED: Record<string, (value: unknown) => boolean> = {
  appearance: (v) => ['system', 'light', 'dark'].includes(v as string),
  surfaceStyle: (v) => ['normal', 'glass', 'liquid'].includes(v as string),
  density: (v) => ['comfortable', 'compact'].includes(v as string),
  cameraLayout: (v) => ['wall', 'focus', 'compact'].includes(v as string),
  cameraImageFit: (v) => ['fill', 'fit'].includes(v as string),
  recordingStorage: (v) => ['local', 'cloud'].includes(v as string),
  recordingSeconds: (v) => [15, 30, 60, 120, 300, 600].includes(v as number),
  wallpaper: (v) => typeof v === 'string' && [...v].length <= 80,
  wallpaperStrength: (v) => [15, 25, 40, 55].includes(v as number),
  wallpaperBlur: (v) => [0, 8, 16].includes(v as number),
};

describe('preferences', () => {
  test('every value offered is one the native side keeps, with its type', () => {
    for (const choice of [...APPEARANCE, ...CAMERAS]) {
      const accepts = ACCEPTED[choice.key];
      assert.ok(accepts, `${choice.key} is not a preference the native side keeps`);
      for (const option of [...choice.options.map((o) => o.value), choice.fallback])
        assert.ok(accepts(option), `${choice.key}: ${JSON.stringify(option)}`);
    }
  });

  test('the stored value shows, or the fallback when none (or an unknown one) is stored', () => {
    const appearance = APPEARANCE.find((c) => c.key === 'appearance')!;
    const seconds = CAMERAS.find((c) => c.key === 'recordingSeconds')!;
    assert.equal(currentValue({ appearance: 'dark' }, appearance), 'dark');
    assert.equal(currentValue({}, appearance), 'system');
    assert.equal(currentValue({ recordingSeconds: 600 }, seconds), 600);
    assert.equal(currentValue({ recordingSeconds: '600' }, seconds), 60);
  });

  test('the Cameras section offers the camera choices with the defaults and words of Settings', () => {
    const setting = (key: string) => CAMERAS.find((choice) => choice.key === key)!;
    const cases: Record<string, unknown>[] = [
      {},
      { cameraLayout: 'focus', cameraImageFit: 'fit', recordingStorage: 'cloud', recordingSeconds: 15 },
      { cameraLayout: 'mosaic', cameraImageFit: 'stretch', recordingStorage: 'Cloud', recordingSeconds: 45 },
    ];
    for (const prefs of cases) {
      const view = cameraView(prefs, []);
      const recording = recordingChoice(prefs);
      assert.deepEqual(
        [view.layout, view.fit, recording.storage, recording.seconds],
        ['cameraLayout', 'cameraImageFit', 'recordingStorage', 'recordingSeconds'].map((key) =>
          currentValue(prefs, setting(key)),
        ),
        JSON.stringify(prefs),
      );
    }
    // With nothing stored a clip lasts a minute, as the camera helper records
    // one given no length.
    assert.equal(recordingChoice({}).seconds, 60);
    const words: [string, (value: never) => string][] = [
      ['cameraLayout', layoutText],
      ['cameraImageFit', fitText],
      ['recordingStorage', storageText],
      ['recordingSeconds', secondsText],
    ];
    for (const [key, text] of words)
      for (const option of setting(key).options) assert.equal(text(option.value as never), option.text, key);
    assert.deepEqual(RECORDING_SECONDS, setting('recordingSeconds').options.map((option) => option.value));
  });

  test('the home name: the rule of names, at most 80 characters', () => {
    const cases: [string, string | null][] = [
      ['Flat', null],
      [' Leading space', null],
      ['x'.repeat(80), null],
      ['x'.repeat(81), 'Enter a home name of at most 80 characters.'],
      ['', 'Enter a home name; it cannot be blank.'],
      [' \t ', 'Enter a home name; it cannot be blank.'],
      ['\u200b', 'Enter a home name; it cannot be blank.'],
      ['\u0000', 'Enter a home name without control characters, such as tabs or line breaks.'],
    ];
    for (const [name, problem] of cases) assert.equal(homeNameProblem(name), problem, JSON.stringify(name));
  });
});

describe('files written where the user chose', () => {
  test('the confirmation names where the file went; a dismissed dialog confirms nothing', () => {
    const cases: [unknown, string | null][] = [
      [{ saved: true, path: '/home/anna/Backups/Orvello-home.json' }, 'The backup is saved as /home/anna/Backups/Orvello-home.json.'],
      [{ saved: true }, 'The backup is saved.'],
      [{ cancelled: true }, null],
      [{ saved: 'yes', path: '/x' }, null],
      [undefined, null],
    ];
    for (const [answer, sentence] of cases) assert.equal(savedSentence('The backup', answer), sentence, JSON.stringify(answer));
  });
});

describe('the cloud account', () => {
  test('the card in words', () => {
    assert.deepEqual(cloudSummary({ connected: false, linking: true, message: 'Approve this Mac in the account window.' }), {
      state: 'linking',
      title: 'Waiting for the sign-in',
      lines: ['Approve this Mac in the account window.'],
    });
    const connected = cloudSummary({ connected: true, name: 'Sam', expiresAt: 2_000_000_000, message: '' }, 'en-GB');
    assert.equal(connected.title, 'Connected as Sam');
    assert.match(connected.lines[0], /^Connected until .*2033/);
    assert.equal(cloudSummary({ connected: true, name: 7 }).title, 'Connected as Orvello account');
    assert.equal(cloudSummary({}).state, 'disconnected');
  });

  test('an upload the cloud refuses to overwrite asks, and a yes uploads again replacing', async () => {
    const run = async (answers: unknown[], yes: boolean) => {
      const sent: boolean[] = [];
      let asked = 0;
      const outcome = await uploadToCloud(
        async (replace) => {
          sent.push(replace);
          const answer = answers.shift();
          if (answer instanceof Error) throw answer;
        },
        async () => {
          asked++;
          return yes;
        },
      ).catch((error: Error) => error.message);
      return { outcome, sent, asked };
    };
    assert.deepEqual(await run([undefined], true), { outcome: true, sent: [false], asked: 0 });
    assert.deepEqual(await run([new Error(CLOUD_HOME_EXISTS), undefined], true), { outcome: true, sent: [false, true], asked: 1 });
    assert.deepEqual(await run([new Error(CLOUD_HOME_EXISTS)], false), { outcome: false, sent: [false], asked: 1 });
    const other = 'Connect your Orvello cloud account in Connections first.';
    assert.deepEqual(await run([new Error(other)], true), { outcome: other, sent: [false], asked: 0 });
  });
});

describe('the activity list', () => {
  test('kept newest first as sent, in words, malformed entries left out', () => {
    const lines = activityLines([
      { id: 'b', name: 'Kitchen', action: 'brightness', at: 1_700_000_100, status: 'adapter_acknowledged' },
      'not an entry',
      { id: 'a', name: 7, action: 'power', at: 'noon', status: 'failed' },
      { id: 'c', action: 'targetLow', at: 1_700_000_000 },
    ]);
    assert.deepEqual(
      lines.map((l) => [l.name, l.action, l.status, l.failed, l.at]),
      [
        ['Kitchen', 'Brightness', 'Sent', false, 1_700_000_100],
        ['Device', 'Power', 'Failed', true, null],
        ['Device', 'Lowest temperature', 'Not confirmed', false, 1_700_000_000],
      ],
    );
    assert.deepEqual(activityLines({ items: [] }), []);
  });
});
