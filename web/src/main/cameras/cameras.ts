// The cameras section's rules without a page: which cameras show and how
// ("cameraLayout", "cameraImageFit", "selectedCamera", "cameraControls"),
// what a recording sends ("recordingStorage", "recordingSeconds") and when it
// cannot start, and the live-view session the camera helper answers.
import { isObject } from '../../bridge/bridge';
import type { DeviceRecord, Preferences } from '../../bridge/methods';
import { byName } from '../../state/store';
import { checkedName, nameProblem, portFits } from '../../shared/text';
import type { CompanionState } from '../companion';
import { choiceOf, currentValue, optionText } from '../preferences';

// The camera helper's ids; the native side refuses any other.
export const CAMERA_ID = /^cam_[a-f0-9]{16}$/;

export const CAMERA_LAYOUTS = ['wall', 'focus', 'compact'] as const;
export type CameraLayout = (typeof CAMERA_LAYOUTS)[number];
export const IMAGE_FITS = ['fill', 'fit'] as const;
export type ImageFit = (typeof IMAGE_FITS)[number];

// The choices' words and defaults are those of the preferences' table, which
// the Settings section offers too.
const LAYOUT_CHOICE = choiceOf('cameraLayout');
const FIT_CHOICE = choiceOf('cameraImageFit');
const STORAGE_CHOICE = choiceOf('recordingStorage');
const SECONDS_CHOICE = choiceOf('recordingSeconds');

export const layoutText = (layout: string) => optionText(LAYOUT_CHOICE, layout);
export const fitText = (fit: string) => optionText(FIT_CHOICE, fit);

export interface CameraView {
  layout: CameraLayout;
  fit: ImageFit;
  // The selected camera: the "selectedCamera" preference when it names a
  // shown camera, else the first shown camera.
  selected: DeviceRecord | null;
  // The focus layout's large picture (the selected camera); null otherwise.
  main: DeviceRecord | null;
  // The tiles: every shown camera but the large one, in name order.
  tiles: DeviceRecord[];
  // The selected camera's controls are open.
  controls: boolean;
}

// The cameras of the home: those the user did not exclude, by name.
export function shownCameras(cameras: DeviceRecord[]): DeviceRecord[] {
  return cameras.filter((camera) => camera.excluded !== true).sort(byName);
}

export function cameraView(preferences: Preferences, cameras: DeviceRecord[]): CameraView {
  const shown = shownCameras(cameras);
  const layout = currentValue(preferences, LAYOUT_CHOICE) as CameraLayout;
  const fit = currentValue(preferences, FIT_CHOICE) as ImageFit;
  const selected = shown.find((camera) => camera.id === preferences.selectedCamera) ?? shown[0] ?? null;
  const main = layout === 'focus' ? selected : null;
  return {
    layout,
    fit,
    selected,
    main,
    tiles: main ? shown.filter((camera) => camera !== main) : shown,
    controls: preferences.cameraControls === true && selected !== null,
  };
}

// Whether the camera's source answers the access checks and controls
// ("camera.check", "camera.enable", "camera.feedback", "camera.command"):
// only a camera of a Tapo account ("kind" "tapo") does; the camera helper of
// this build lists RTSP cameras only, so no camera offers them.
export function offersCameraAccess(camera: DeviceRecord): boolean {
  return camera.kind === 'tapo';
}

// One line about a camera: its stream and picture as the helper reports them.
export function cameraDetail(camera: DeviceRecord): string {
  const parts: string[] = [];
  if (typeof camera.address === 'string' && camera.address) parts.push(camera.address);
  const video = isObject(camera.video) ? camera.video : {};
  if (typeof video.width === 'number' && typeof video.height === 'number') parts.push(`${video.width}×${video.height}`);
  if (typeof video.codec === 'string' && video.codec) parts.push(video.codec.toUpperCase());
  return parts.join(' · ');
}

// What the add-camera form sends: a stream address, or a host with an
// optional port and path; credentials and a name when given. Null when the
// form lacks what the helper needs.
export interface CameraForm {
  mode: 'url' | 'host';
  url: string;
  host: string;
  port: string;
  path: string;
  username: string;
  password: string;
  name: string;
}

export const EMPTY_CAMERA_FORM: CameraForm = {
  mode: 'url',
  url: '',
  host: '',
  port: '',
  path: '',
  username: '',
  password: '',
  name: '',
};

export function cameraFormProblem(form: CameraForm): string | null {
  if (form.mode === 'url') {
    const url = form.url.trim();
    if (!/^rtsps?:\/\/\S+$/i.test(url)) return 'Enter the camera’s stream address, starting with rtsp://.';
  } else {
    if (!form.host.trim() || /\s/.test(form.host.trim())) return 'Enter the camera’s IP address or host name.';
    const port = form.port.trim();
    if (port && !portFits(port))
      return 'Enter a port from 1 to 65535, or leave it empty.';
  }
  // The camera helper's rule of names, in its sentences; a blank name gives
  // the camera its default.
  return nameProblem(form.name, 'camera name', true);
}

export function cameraFormParams(form: CameraForm): Record<string, unknown> {
  const params: Record<string, unknown> = {};
  if (form.mode === 'url') {
    params.url = form.url.trim();
  } else {
    params.host = form.host.trim();
    if (form.port.trim()) params.port = Number(form.port.trim());
    if (form.path.trim()) params.path = form.path.trim();
  }
  if (form.username) params.username = form.username;
  if (form.password) params.password = form.password;
  const { name } = checkedName(form.name);
  if (name) params.name = name;
  return params;
}

// Recordings.

export const RECORDING_SECONDS = SECONDS_CHOICE.options.map((option) => option.value as number);
export const DEFAULT_RECORDING_SECONDS = SECONDS_CHOICE.fallback as number;
export type Storage = 'local' | 'cloud';

export const storageText = (storage: string) => optionText(STORAGE_CHOICE, storage);
export const secondsText = (seconds: number) => optionText(SECONDS_CHOICE, seconds);

export interface RecordingChoice {
  storage: Storage;
  seconds: number;
}

// The storage and length the preferences choose (this computer and a
// minute unless they say otherwise).
export function recordingChoice(preferences: Preferences): RecordingChoice {
  return {
    storage: currentValue(preferences, STORAGE_CHOICE) as Storage,
    seconds: currentValue(preferences, SECONDS_CHOICE) as number,
  };
}

export interface RecordingRecord {
  id: string;
  cameraId?: string;
  name?: string;
  status?: string;
  storage?: string;
  seconds?: number;
  duration?: number;
  at?: number;
  bytes?: number;
  interrupted?: boolean;
  message?: string;
  [key: string]: unknown;
}

export function recordingsOf(value: unknown): RecordingRecord[] {
  return Array.isArray(value)
    ? (value.filter((item) => isObject(item) && typeof item.id === 'string') as RecordingRecord[])
    : [];
}

const ACTIVE = new Set(['capturing', 'stopping', 'uploading', 'pending']);

// Recordings still under way: capturing or stopping here, or a cloud job
// capturing or uploading.
export function activeRecordings(recordings: RecordingRecord[]): RecordingRecord[] {
  return recordings.filter((recording) => typeof recording.status === 'string' && ACTIVE.has(recording.status));
}

// Whether the recording `id` is still capturing in `recordings`: a stop
// shows once it is not (stopping, saved, failed or gone).
export function stillCapturing(recordings: RecordingRecord[], id: string): boolean {
  return recordings.some((recording) => recording.id === id && recording.status === 'capturing');
}

export const CLOUD_FIRST = 'Connect your Orvello cloud account in Connections first.';

// Why the camera cannot record now, or null. The checks the native side
// would make anyway are made here first, so the button says so before it is
// pressed.
export function recordingProblem(
  camera: DeviceRecord,
  choice: RecordingChoice,
  context: { helper: CompanionState; cloudConnected: boolean; active: RecordingRecord[] },
): string | null {
  if (!context.helper.ready) return context.helper.sentence;
  if (!CAMERA_ID.test(camera.id) || camera.excluded === true) return 'Select an enrolled camera.';
  if (context.active.some((recording) => recording.cameraId === camera.id)) return 'This camera is already recording.';
  if (choice.storage === 'cloud' && !context.cloudConnected) return CLOUD_FIRST;
  if (!RECORDING_SECONDS.includes(choice.seconds))
    return 'Choose a camera and recording duration.';
  return null;
}

export function recordingParams(camera: DeviceRecord, choice: RecordingChoice) {
  return { storage: choice.storage, cameraId: camera.id, seconds: choice.seconds };
}

// The id of the recording a "recording.start" answer names: the camera
// helper's {"recording": {"id"}}, or the cloud job's own "id".
export function startedRecordingId(answer: unknown): string | null {
  if (!isObject(answer)) return null;
  const recording = isObject(answer.recording) ? answer.recording : answer;
  return typeof recording.id === 'string' && recording.id ? recording.id : null;
}

export type RecordingStatus =
  | { state: 'idle' }
  | { state: 'recording'; recording: RecordingRecord; text: string }
  | { state: 'ended'; recording: RecordingRecord; text: string; failed: boolean };

const UNDER_WAY_TEXT: Record<string, string> = {
  pending: 'Starting the recording…',
  capturing: 'Recording…',
  stopping: 'Finishing the clip…',
  uploading: 'Uploading the clip…',
};

// The recording a camera's record control started: the id its answer gave
// (none before the answer, or for a start the state alone tells of), where
// it is kept, and whether its start is still under way (asked, or listed
// under way by the state: state/under_way.ts).
export interface StartedRecording {
  id: string | null;
  storage: Storage;
  underWay: boolean;
}

// What a camera's record control shows: while a recording of the camera is
// under way, that it records (or finishes, or uploads); while the recording
// it started is not listed yet and its start is under way, that it starts
// (with the Stop button it will have, not yet usable); once the recording
// it started has ended, how it ended, with the clip's length or the
// helper's sentence; otherwise nothing.
export function recordingStatus(
  cameraId: string,
  recordings: RecordingRecord[],
  startedHere: StartedRecording | null,
  seconds: (value: number) => string = (value) => `${Math.round(value)} s`,
): RecordingStatus {
  const underWay = activeRecordings(recordings).find((recording) => recording.cameraId === cameraId);
  if (underWay) return { state: 'recording', recording: underWay, text: UNDER_WAY_TEXT[underWay.status as string] };
  const started = startedHere?.id ? recordings.find((recording) => recording.id === startedHere.id) : undefined;
  if (!started && startedHere?.underWay) {
    const { id, storage } = startedHere;
    const starting: RecordingRecord = { id: id ?? '', cameraId, status: 'pending', storage };
    return { state: 'recording', recording: starting, text: UNDER_WAY_TEXT.pending };
  }
  if (!started || (started.status !== 'saved' && started.status !== 'failed')) return { state: 'idle' };
  const message = typeof started.message === 'string' && started.message ? started.message : '';
  if (started.status === 'failed')
    return { state: 'ended', recording: started, failed: true, text: message || 'The recording failed.' };
  const length =
    typeof started.duration === 'number' ? started.duration : typeof started.seconds === 'number' ? started.seconds : null;
  const saved = length !== null ? `Clip saved (${seconds(length)}), in Recordings.` : 'Clip saved, in Recordings.';
  return { state: 'ended', recording: started, failed: false, text: message ? `${saved} ${message}` : saved };
}

// A UUID as the native side takes it for "recording.stop", "recording.play"
// and "recording.export".
export const RECORDING_ID = /^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$/;

// Live view.

// The only place the page may fetch a live view from (the page's policy
// allows nothing else).
export const HELPER_ORIGIN = 'http://127.0.0.1:18788';

export interface LiveSession {
  init: string;
  segments: string;
  mimeType: string;
  firstSegment: number;
}

export const UNPLAYABLE = 'The camera helper offered a live view this window cannot play.';

// The session of a "camera.session" answer, or the sentence why it cannot
// be played: fragmented MP4 from the camera helper's own address only.
export function liveSession(answer: unknown): LiveSession | string {
  const session = isObject(answer) && isObject(answer.session) ? answer.session : null;
  if (!session || session.transport !== 'fmp4') return UNPLAYABLE;
  const fromHelper = (url: unknown): url is string => typeof url === 'string' && url.startsWith(`${HELPER_ORIGIN}/`);
  const { init, segments, mimeType, firstSegment } = session;
  if (!fromHelper(init) || !fromHelper(segments) || typeof mimeType !== 'string' || !mimeType.startsWith('video/mp4'))
    return UNPLAYABLE;
  if (typeof firstSegment !== 'number' || !Number.isSafeInteger(firstSegment) || firstSegment < 0) return UNPLAYABLE;
  return { init, segments, mimeType, firstSegment };
}

export function segmentUrl(session: LiveSession, n: number): string {
  return `${session.segments}${n}.m4s`;
}

// How far behind the newest buffered picture a live view may fall.
export const MAX_BEHIND_SECONDS = 4;

// Where a live view playing at `currentTime` should jump to, with video
// buffered from `start` to `end`, or null to go on. Segments keep the
// stream's own time line, so a view that joins a running stream starts
// before its buffer and moves to its start; one left far behind goes to
// just before the newest picture.
export function liveSeek(currentTime: number, start: number, end: number): number | null {
  if (currentTime < start) return start;
  if (end - currentTime > MAX_BEHIND_SECONDS) return Math.max(start, end - 1);
  return null;
}
