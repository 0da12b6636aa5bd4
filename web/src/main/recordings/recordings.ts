// The recordings list without a page: one row per clip, newest first, with
// its camera, time, length, place and status, and what can be done with it.
import { isObject } from '../../bridge/bridge';
import type { DeviceRecord, StateDocument } from '../../bridge/methods';
import { deviceName } from '../../state/store';
import { RECORDING_ID, type RecordingRecord, storageText } from '../cameras/cameras';
import { companionState } from '../companion';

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
      const name = camera
        ? deviceName(camera)
        : typeof recording.name === 'string' && recording.name
          ? recording.name
          : 'Camera';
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

// The camera helper's statuses while it is on its way to answer without
// anyone's doing: launched, starting, answering its health check, or being
// started again by the application after it ended or stopped answering (it
// keeps trying, with growing pauses). A refresh that asked it meanwhile (the
// first one asks before it listens) found it not listening, which is no
// answer about the clips.
const ON_ITS_WAY = new Set([
  'Starting',
  'Opening saved connection',
  'Connecting',
  'Ready',
  'Recovering local service',
  'Restarting shortly',
]);

// Whether the camera helper's list of clips has come: its snapshot has
// answered once (which brings the "lg" card along with the recordings), or
// the helper is known to be absent (not in this build, its files missing)
// or to have failed in a way that needs the person (any other status: it
// cannot start, waits for access to its key, cannot use its folder, or
// another program holds its port), so there is no list to wait for. Until then the list is empty because it has not been
// read, not because there is no clip. Decided on the native side's
// statuses and cards only, so every window and every reload says the same.
export function recordingsRead(document: StateDocument): boolean {
  if (isObject(document.connections) && isObject(document.connections.lg)) return true;
  const helper = companionState(document.services, 'cameras');
  return !helper.included || !ON_ITS_WAY.has(helper.sentence);
}

export const READING_RECORDINGS = 'Loading the recordings…';

// The line under the section's title: the number of clips once the list
// has been read, and that it is being read until then.
export function recordingsSummary(count: number, read: boolean): string {
  if (!read) return READING_RECORDINGS;
  return count === 1 ? '1 clip' : `${count} clips`;
}
