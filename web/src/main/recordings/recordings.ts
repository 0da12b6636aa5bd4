// The recordings list without a page: one row per clip, newest first, with
// its camera, time, length, place and status, and what can be done with it.
import { isObject } from '../../bridge/bridge';
import type { DeviceRecord, StateDocument } from '../../bridge/methods';
import { nameOr } from '../../bridge/names';
import { deviceName } from '../../state/store';
import { RECORDING_ID, type RecordingRecord, storageText } from '../cameras/cameras';
import { COMPANION_NAMES, COMPANION_SUBJECTS, companionState } from '../companion';
import { countOf, countText } from '../../shared/text';

export interface RecordingRow {
  id: string;
  camera: string;
  at: number;
  time: string;
  length: string;
  place: string;
  status: string;
  // Only a saved clip plays and exports.
  saved: boolean;
  // A local clip still recording can be stopped.
  stoppable: boolean;
  failed: boolean;
  note: string;
}

// Every status a recording can have: the camera helper's for a clip on
// this computer (capturing, stopping, saved, failed) and for a cloud job
// (capturing, uploading, done: sent to the cloud, failed), and the cloud's
// own (pending until it knows more, saved once ready).
export const STATUS_TEXT: Record<string, string> = {
  capturing: 'Recording',
  stopping: 'Finishing',
  uploading: 'Uploading',
  done: 'Uploaded',
  pending: 'Waiting',
  saved: 'Saved',
  failed: 'Failed',
};

export function lengthText(seconds: number): string {
  const whole = Math.max(0, Math.round(seconds));
  const minutes = Math.floor(whole / 60);
  const rest = whole % 60;
  return minutes ? `${minutes} min${rest ? ` ${rest} s` : ''}` : `${rest} s`;
}

export function timeText(seconds: number, locale?: string): string {
  if (!Number.isFinite(seconds) || seconds <= 0) return '—';
  return new Date(seconds * 1000).toLocaleString(locale, { dateStyle: 'medium', timeStyle: 'short' });
}

export function recordingRows(
  recordings: RecordingRecord[],
  cameras: Map<string, DeviceRecord>,
  locale?: string,
): RecordingRow[] {
  return recordings
    .map((recording) => {
      const camera = typeof recording.cameraId === 'string' ? cameras.get(recording.cameraId) : undefined;
      const name = camera ? deviceName(camera) : nameOr(recording.name, 'Camera');
      const at = typeof recording.at === 'number' ? recording.at : 0;
      const status = typeof recording.status === 'string' ? recording.status : '';
      const recorded = typeof recording.duration === 'number' ? recording.duration : undefined;
      const asked = typeof recording.seconds === 'number' ? recording.seconds : undefined;
      const cloud = recording.storage === 'cloud';
      let note = typeof recording.message === 'string' ? recording.message : '';
      if (!note && recording.interrupted === true) note = 'The camera stopped sending video before the end.';
      return {
        id: recording.id,
        camera: name,
        at,
        time: timeText(at, locale),
        length: recorded !== undefined ? lengthText(recorded) : asked !== undefined ? lengthText(asked) : '—',
        place: storageText(cloud ? 'cloud' : 'local'),
        status: STATUS_TEXT[status] ?? (status ? status : 'Unknown'),
        saved: status === 'saved' && RECORDING_ID.test(recording.id),
        stoppable: !cloud && status === 'capturing' && RECORDING_ID.test(recording.id),
        failed: status === 'failed',
        note,
      };
    })
    .sort((a, b) => b.at - a.at || a.id.localeCompare(b.id));
}

// What the section says in place of the number of clips while the camera
// helper is on its way to answer without anyone's doing, by its status:
// launched or starting up (the first refresh asks before it listens, and
// finds no list), started again by the application after it ended or
// stopped answering (it keeps trying, with growing pauses), or ready, its
// list being read by the refresh its readiness started. Only then is the
// list being read; before, nothing reads it yet. Once a read of a ready
// helper's list has failed, the section says so and why (readFailed).
export const READING_RECORDINGS = 'Loading the recordings…';
const STARTING = 'The camera helper is starting. Its clips show once it answers.';
export const WAITING_SENTENCES: Readonly<Record<string, string>> = {
  Starting: STARTING,
  'Opening saved connection': STARTING,
  Connecting: STARTING,
  Ready: READING_RECORDINGS,
  'Restarting shortly': 'The camera helper stopped and is starting again. Its clips show once it answers.',
  'Recovering local service':
    'The camera helper stopped answering and is starting again. Its clips show once it answers.',
};

// What the section says once the latest read of a ready helper's list
// failed, with the sentence of why ("helperReadFailure").
export function readFailed(why: string): string {
  return `${COMPANION_SUBJECTS.cameras}'s clips could not be read. ${why}`;
}

// What keeps the list of clips from being known: null once the camera
// helper's list has come (its snapshot has answered once, which brings the
// "lg" card along with the recordings); until then the list is empty
// because it has not been read, not because there is no clip, and the
// sentence says why: what the helper is doing while it is on its way to
// answer (above), that its list could not be read and why when it is ready
// and the state tells that its latest read failed, and otherwise its status
// as Connections words it (not in this build, its files missing, waiting
// for access to its key, a folder or port it cannot use, or any status to
// come). Decided on the native side's statuses, cards and read failure
// only, so every window and every reload says the same.
export function recordingsWait(document: StateDocument): string | null {
  if (isObject(document.connections) && isObject(document.connections.lg)) return null;
  const helper = companionState(document.services, 'cameras');
  const failure = typeof document.helperReadFailure === 'string' ? document.helperReadFailure.trim() : '';
  if (helper.ready && failure) return readFailed(failure);
  if (Object.hasOwn(WAITING_SENTENCES, helper.sentence)) return WAITING_SENTENCES[helper.sentence];
  const why = `${COMPANION_NAMES.cameras}: ${helper.sentence}.`;
  return helper.included ? `${why} Its clips are not read yet.` : `${why} Its clips cannot be read here.`;
}

// What the section says, once the camera helper's list has come, while the
// latest read of it failed ("helperReadFailure"): the clips shown are those
// last read, and why the list could not be read just now (the failure's
// sentence while the helper answers its health check, else its status as
// Connections words it); null while the latest read answered.
export function recordingsReadFailure(document: StateDocument): string | null {
  const failure = typeof document.helperReadFailure === 'string' ? document.helperReadFailure.trim() : '';
  if (!failure) return null;
  const helper = companionState(document.services, 'cameras');
  const why = helper.ready ? failure : `${COMPANION_NAMES.cameras}: ${helper.sentence}.`;
  return `${COMPANION_SUBJECTS.cameras}'s clips could not be read just now. ${why}`;
}

// How many recordings the list holds: its clips, and apart from them the
// recordings that failed, which hold no clip ("2 clips, 1 failed").
export function recordingsCount(rows: readonly Pick<RecordingRow, 'failed'>[]): string {
  const failed = rows.filter((row) => row.failed).length;
  const clips = countOf(rows.length - failed, 'clip', 'clips');
  return failed > 0 ? `${clips}, ${countText(failed)} failed` : clips;
}

// The line under the section's title: the count of the list once it has
// been read, and why it is not until then (recordingsWait); after the count,
// while the latest read failed, that the list could not be read just now
// and why (recordingsReadFailure). One line, whichever it says.
export function recordingsSummary(rows: readonly Pick<RecordingRow, 'failed'>[], document: StateDocument): string {
  const wait = recordingsWait(document);
  if (wait !== null) return wait;
  const failure = recordingsReadFailure(document);
  return failure ? `${recordingsCount(rows)} · ${failure}` : recordingsCount(rows);
}
