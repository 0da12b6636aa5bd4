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

// What a home refresh says when it could not read the camera helper's
// snapshot (app/refresh/refresh_steps.h).
export const APPLIANCE_WARNING = 'Local appliance service is reconnecting.';

// Whether the camera helper's list of clips has come: its first snapshot
// answered (which brings the "lg" card along with the recordings), a
// refresh found the helper unreachable (its warning; there is no list to
// wait for then), or this build has no helper. Until then the list is empty
// because it has not been read, not because there is no clip.
export function recordingsRead(document: StateDocument): boolean {
  if (isObject(document.connections) && isObject(document.connections.lg)) return true;
  if (Array.isArray(document.warnings) && document.warnings.includes(APPLIANCE_WARNING)) return true;
  return !companionState(document.services, 'cameras').included;
}

export const READING_RECORDINGS = 'Loading the recordings…';

// The line under the section's title: the number of clips once the list
// has been read, and that it is being read until then.
export function recordingsSummary(count: number, read: boolean): string {
  if (!read) return READING_RECORDINGS;
  return count === 1 ? '1 clip' : `${count} clips`;
}
