// The cameras section (also the whole page of a camera window): the home's
// cameras live in the "cameraLayout" preference (a wall of equal tiles, one
// camera in focus with the others beside it, or compact tiles), the picture
// filling its tile or shown whole ("cameraImageFit"); the selected camera's
// controls ("cameraControls"): recording here or in the cloud, the access
// checks and commands of a camera whose source answers them, and removal; the recordings under way; and the
// add-camera dialog. While the camera helper is not ready its forms are
// disabled and its status sentence says why. What comes and goes stands
// where it moves nothing: the helper's sentence on the subtitle line, the
// recordings under way after the cameras, the answers of the controls in
// places kept for them, a refused Stop in a note at the window's foot.
import { useState } from 'preact/hooks';

import { call, isObject, sentenceOf } from '../../bridge/bridge';
import type { CompanionReply, DeviceRecord, PreferenceParams } from '../../bridge/methods';
import { deviceName, type Store } from '../../state/store';
import { asked, underWay } from '../../state/under_way';
import { Choice } from '../../ui/controls';
import { Dialog } from '../../ui/dialog';
import { EmptyState } from '../../ui/empty_state';
import { Icon } from '../../ui/icons';
import { Name } from '../../ui/name';
import { StatusPlace } from '../../ui/status_place';
import { Tile } from '../../ui/tile';
import { showToast } from '../../ui/toast';
import { Outcome, useAction, useRefusalNote } from '../action';
import { type CompanionState, companionState } from '../companion';
import { AddCameraDialog, CAMERA_ADDS } from './add_camera';
import {
  activeRecordings,
  CAMERA_LAYOUTS,
  cameraDetail,
  cameraView,
  fitText,
  IMAGE_FITS,
  layoutText,
  offersCameraAccess,
  RECORDING_SECONDS,
  type RecordingChoice,
  recordingChoice,
  recordingParams,
  recordingProblem,
  type RecordingRecord,
  recordingStatus,
  recordingsOf,
  secondsText,
  type StartedRecording,
  startedRecordingId,
  storageText,
} from './cameras';
import { LiveView } from './live_view';
import { lengthText, STATUS_TEXT } from '../recordings/recordings';
import { countOf, countText } from '../../shared/text';

async function savePreferences(params: PreferenceParams) {
  try {
    await call('preferences.save', params);
  } catch (error) {
    showToast(sentenceOf(error), true);
  }
}

// The helper's answer to a check or a command, as one line.
function answerLine(answer: unknown): string {
  if (isObject(answer)) {
    if (typeof answer.message === 'string' && answer.message) return answer.message;
    if (typeof answer.status === 'string' && answer.status) return answer.status;
  }
  return 'Done.';
}

// While the camera helper is not ready, what it is doing, on the section's
// subtitle line after the count of cameras: one line whatever it says (cut
// with an ellipsis, whole in the line's tooltip), so its coming and going
// moves no camera.
function helperNote(helper: CompanionState): string {
  if (helper.ready) return '';
  return helper.included
    ? `Camera helper: ${helper.sentence}. Cameras can be added, watched and recorded once it is ready.`
    : 'The camera helper is not included in this build of Orvello, so cameras cannot be added here.';
}

function HelperNote({ helper }: { helper: CompanionState }) {
  if (helper.ready) return null;
  return (
    <span class="companion-note" role="status">
      <Icon name="warning" size={16} />
      {helper.included ? (
        <span>
          Camera helper: <strong>{helper.sentence}</strong>. Cameras can be added, watched and recorded once it is
          ready.
        </span>
      ) : (
        <span>{helperNote(helper)}</span>
      )}
    </span>
  );
}

// Stops a recording here ("recording.stop"): "Stopping…" while the state
// shows its stop under way.
function StopButton({ recording, label, store }: { recording: RecordingRecord; label: string; store: Store }) {
  const action = useAction();
  useRefusalNote(action.error);
  const busy = action.busy || underWay(store, 'recording.stop', recording.id);
  const stop = () => action.run(() => asked(store, 'recording.stop', call('recording.stop', { id: recording.id })));
  return (
    <>
      <button
        type="button"
        class="button"
        disabled={busy || recording.status !== 'capturing' || recording.storage === 'cloud'}
        aria-label={label}
        onClick={stop}
      >
        <Icon name="stop" size={16} />
        {busy ? 'Stopping…' : 'Stop'}
      </button>
    </>
  );
}

function ActiveRecordings(props: { active: RecordingRecord[]; cameras: Map<string, DeviceRecord>; store: Store }) {
  if (!props.active.length) return null;
  return (
    <section class="panel" aria-labelledby="active-recordings-title">
      <h2 id="active-recordings-title" class="panel-title">
        Recording now
      </h2>
      <ul class="plain-list active-recordings">
        {props.active.map((recording) => {
          const camera = recording.cameraId ? props.cameras.get(recording.cameraId) : undefined;
          const name = camera ? deviceName(camera) : (recording.name ?? 'Camera');
          const length = typeof recording.seconds === 'number' ? lengthText(recording.seconds) : '';
          return (
            <li key={recording.id} data-recording={recording.id}>
              <span class="row-text">
                <span class="recording-dot" aria-hidden="true" />
                <span class="row-title">
                  <Name text={name} lines={2} />
                </span>
                <span class="row-sub">
                  {[
                    STATUS_TEXT[recording.status ?? ''] ?? 'Finishing',
                    length,
                    storageText(recording.storage === 'cloud' ? 'cloud' : 'local'),
                  ]
                    .filter(Boolean)
                    .join(' · ')}
                </span>
              </span>
              {recording.storage !== 'cloud' && (
                <StopButton recording={recording} label={`Stop recording ${name}`} store={props.store} />
              )}
            </li>
          );
        })}
      </ul>
    </section>
  );
}

// Records a clip of the camera: "Starting…" until the answer, then
// "Starting the recording…" while the state shows its start under way (also
// in a view made anew, another window or a page loaded again), "Recording…"
// (with Stop, for a clip kept here) while one is under way, then how the one
// started here ended.
function RecordForm(props: {
  store: Store;
  camera: DeviceRecord;
  choice: RecordingChoice;
  problem: string | null;
  recordings: RecordingRecord[];
}) {
  const action = useAction();
  const [started, setStarted] = useState<Omit<StartedRecording, 'underWay'> | null>(null);
  // Its start under way as the state tells it (asked here or elsewhere);
  // until the state does, "Starting…" on the button.
  const startingNow = underWay(props.store, 'recording.start', props.camera.id);
  const starting = action.busy || startingNow;
  const status = recordingStatus(
    props.camera.id,
    props.recordings,
    started
      ? { ...started, underWay: starting }
      : startingNow
        ? { id: null, storage: props.choice.storage, underWay: true }
        : null,
    lengthText,
  );
  const record = async () => {
    setStarted(null);
    const { storage } = props.choice;
    await action.run(() =>
      asked(
        props.store,
        'recording.start',
        call('recording.start', recordingParams(props.camera, props.choice)).then((answer) => {
          const id = startedRecordingId(answer);
          if (id !== null) setStarted({ id, storage });
          return answer;
        }),
      ),
    );
  };
  return (
    <div class="control-group" role="group" aria-label="Record a clip">
      <h3>Record</h3>
      <div class="form-row">
        <Choice
          label="Keep clips on"
          value={props.choice.storage}
          choices={['local', 'cloud']}
          text={storageText}
          onChange={(value) => savePreferences({ recordingStorage: value })}
        />
        <Choice
          label="Length"
          value={String(props.choice.seconds)}
          choices={RECORDING_SECONDS.map(String)}
          text={(choice) => secondsText(Number(choice))}
          onChange={(value) => savePreferences({ recordingSeconds: Number(value) })}
        />
      </div>
      <div class="toolbar">
        {status.state === 'recording' ? (
          <>
            <span class="recording-now" role="status">
              <span class="recording-dot" aria-hidden="true" />
              {status.text}
            </span>
            {status.recording.storage !== 'cloud' && (
              <StopButton
                recording={status.recording}
                label={`Stop recording ${deviceName(props.camera)}`}
                store={props.store}
              />
            )}
          </>
        ) : (
          <>
            <button
              type="button"
              class="button primary record"
              disabled={starting || props.problem !== null}
              onClick={record}
            >
              <Icon name="record" size={16} />
              {action.busy ? 'Starting…' : `Record ${lengthText(props.choice.seconds)}`}
            </button>
            {props.problem && <span class="hint">{props.problem}</span>}
          </>
        )}
      </div>
      {action.error ? (
        <Outcome error={action.error} />
      ) : (
        <StatusPlace
          look={status.state === 'ended' && status.failed ? 'field-error' : 'hint'}
          role="status"
          small
          attributes={{ 'data-recording-result': '' }}
        >
          {status.state === 'ended' ? status.text : null}
        </StatusPlace>
      )}
    </div>
  );
}

// A camera's access checks and commands (cameras from a Tapo account).
function CameraAccess(props: { camera: DeviceRecord; disabled: boolean }) {
  const action = useAction();
  const [line, setLine] = useState<string | null>(null);
  const id = props.camera.id;
  const run = async (request: () => Promise<CompanionReply>) => {
    setLine(null);
    const answer = await action.run(request);
    if (answer !== undefined) setLine(answerLine(answer));
  };
  const disabled = props.disabled || action.busy;
  return (
    <div class="control-group" role="group" aria-label="Camera access">
      <h3>Camera access</h3>
      <div class="toolbar">
        <button type="button" class="button" disabled={disabled} onClick={() => run(() => call('camera.check', { id }))}>
          Check access
        </button>
        <button type="button" class="button" disabled={disabled} onClick={() => run(() => call('camera.enable', { id }))}>
          Turn on local access
        </button>
        <button type="button" class="button" disabled={disabled} onClick={() => run(() => call('camera.feedback', { id }))}>
          Camera status
        </button>
        <button
          type="button"
          class="button"
          disabled={disabled}
          onClick={() => run(() => call('camera.command', { id, command: 'privacy', value: true }))}
        >
          Privacy on
        </button>
        <button
          type="button"
          class="button"
          disabled={disabled}
          onClick={() => run(() => call('camera.command', { id, command: 'privacy', value: false }))}
        >
          Privacy off
        </button>
      </div>
      <Outcome error={action.error} note={line} />
    </div>
  );
}

// Removes the camera ("camera.remove"): "Removing…" while the state shows
// its removal under way.
function RemoveCamera(props: { store: Store; camera: DeviceRecord; disabled: boolean }) {
  const [asking, setAsking] = useState(false);
  const action = useAction();
  const name = deviceName(props.camera);
  const id = props.camera.id;
  const removing = action.busy || underWay(props.store, 'camera.remove', id);
  const remove = async () => {
    const answer = await action.run(() => asked(props.store, 'camera.remove', call('camera.remove', { id })));
    if (answer !== undefined) setAsking(false);
  };
  return (
    <>
      <button type="button" class="button danger" disabled={props.disabled} onClick={() => setAsking(true)}>
        <Icon name="remove" size={16} />
        Remove camera
      </button>
      <Dialog
        title={`Remove ${name}?`}
        open={asking}
        onClose={() => setAsking(false)}
        actions={
          <>
            <button type="button" class="button" onClick={() => setAsking(false)}>
              Keep it
            </button>
            <button type="button" class="button danger" disabled={removing} onClick={remove}>
              {removing ? 'Removing…' : 'Remove'}
            </button>
          </>
        }
      >
        <p>Its live view and any recording under way stop. Saved clips stay in Recordings.</p>
        <Outcome error={action.error} />
      </Dialog>
    </>
  );
}

function CameraControls(props: {
  store: Store;
  camera: DeviceRecord;
  helper: CompanionState;
  choice: RecordingChoice;
  problem: string | null;
  recordings: RecordingRecord[];
}) {
  const name = deviceName(props.camera);
  return (
    <section class="panel camera-controls" aria-labelledby="camera-controls-title">
      <header class="panel-head">
        <h2 id="camera-controls-title" class="panel-title">
          <Name text={name} lines={2} />
        </h2>
        <button
          type="button"
          class="icon-button"
          aria-label="Close the camera's controls"
          onClick={() => savePreferences({ cameraControls: false })}
        >
          <Icon name="close" />
        </button>
      </header>
      <p class="section-sub">{cameraDetail(props.camera)}</p>
      <RecordForm
        key={props.camera.id}
        store={props.store}
        camera={props.camera}
        choice={props.choice}
        problem={props.problem}
        recordings={props.recordings}
      />
      {offersCameraAccess(props.camera) && <CameraAccess camera={props.camera} disabled={!props.helper.ready} />}
      <div class="toolbar">
        <RemoveCamera store={props.store} camera={props.camera} disabled={!props.helper.ready} />
      </div>
    </section>
  );
}

function CameraTile(props: {
  camera: DeviceRecord;
  selected: boolean;
  controlsOpen: boolean;
  recording: boolean;
  fit: 'fill' | 'fit';
  live: boolean;
  waiting: string;
  large?: boolean;
}) {
  const name = deviceName(props.camera);
  const open = props.selected && props.controlsOpen;
  return (
    <Tile
      icon="cameras"
      title={name}
      subtitle={cameraDetail(props.camera)}
      badge={props.recording ? 'Recording' : undefined}
      class={`camera-tile${props.selected ? ' selected' : ''}${props.large ? ' large' : ''}`}
      data={{ camera: props.camera.id }}
      actions={
        <button
          type="button"
          class="icon-button"
          aria-label={`Controls of ${name}`}
          aria-pressed={open}
          onClick={() =>
            savePreferences(open ? { cameraControls: false } : { selectedCamera: props.camera.id, cameraControls: true })
          }
        >
          <Icon name="controls" />
        </button>
      }
    >
      <LiveView
        cameraId={props.camera.id}
        name={name}
        fit={props.fit}
        active={props.live && props.camera.excluded !== true}
        waiting={props.waiting}
      />
    </Tile>
  );
}

export function Cameras({ store, windowed = false }: { store: Store; windowed?: boolean }) {
  const [adding, setAdding] = useState(false);
  // An addition under way (from this view, another or before a reload)
  // while the dialog is closed.
  const cameraAdding = !adding && underWay(store, CAMERA_ADDS);
  const preferences = store.preferences.value;
  const view = cameraView(preferences, store.cameras.value);
  const helper = companionState(store.document.value.services, 'cameras');
  const recordings = recordingsOf(store.document.value.recordings);
  const active = activeRecordings(recordings);
  const choice = recordingChoice(preferences);
  const cloud = store.document.value.connections?.cloud;
  const cloudConnected = isObject(cloud) && cloud.connected === true;
  const byId = new Map(store.cameras.value.map((camera) => [camera.id, camera]));
  const live = helper.ready && store.visible.value;
  const waiting = helper.ready ? 'The live view is paused while the window is hidden.' : `Camera helper: ${helper.sentence}`;
  const recordingIds = new Set(active.map((recording) => recording.cameraId));
  const shown = [...(view.main ? [view.main] : []), ...view.tiles];
  const counted = `${countOf(shown.length, 'camera', 'cameras')}${active.length ? ` · ${countText(active.length)} recording` : ''}`;
  const subtitle = [counted, helperNote(helper)].filter(Boolean).join(' ');

  const tile = (camera: DeviceRecord, large = false) => (
    <CameraTile
      key={camera.id}
      camera={camera}
      selected={view.selected?.id === camera.id}
      controlsOpen={view.controls}
      recording={recordingIds.has(camera.id)}
      fit={view.fit}
      live={live}
      waiting={waiting}
      large={large}
    />
  );

  return (
    <section class={`section cameras layout-${view.layout}`} aria-labelledby="section-title">
      <header class="section-head">
        <div class="head-text">
          <h1 id="section-title">Cameras</h1>
          <p class="section-sub line" title={subtitle}>
            {counted}
            <HelperNote helper={helper} />
          </p>
        </div>
        <div class="toolbar">
          <Choice
            label="Layout"
            value={view.layout}
            choices={[...CAMERA_LAYOUTS]}
            text={layoutText}
            onChange={(value) => savePreferences({ cameraLayout: value })}
          />
          <Choice
            label="Picture"
            value={view.fit}
            choices={[...IMAGE_FITS]}
            text={fitText}
            onChange={(value) => savePreferences({ cameraImageFit: value })}
          />
          {!windowed && (
            <button
              type="button"
              class="button"
              onClick={() => call('cameras.openWindow', {}).catch((error) => showToast(sentenceOf(error), true))}
            >
              <Icon name="window" size={16} />
              Open in a window
            </button>
          )}
          <button
            type="button"
            class="button primary"
            disabled={!helper.ready || cameraAdding}
            title={cameraAdding ? 'A camera is being added.' : undefined}
            onClick={() => setAdding(true)}
          >
            <Icon name="add" size={16} />
            Add camera
          </button>
        </div>
      </header>
      {shown.length === 0 ? (
        <EmptyState
          icon="cameras"
          title="No cameras yet"
          text="Add a camera by its stream address or IP address to watch and record it here."
        />
      ) : (
        <div class="camera-area">
          {view.main && <div class="camera-focus">{tile(view.main, true)}</div>}
          {view.tiles.length > 0 && <div class="camera-grid">{view.tiles.map((camera) => tile(camera))}</div>}
          {view.controls && view.selected && (
            <CameraControls
              store={store}
              camera={view.selected}
              helper={helper}
              choice={choice}
              problem={recordingProblem(view.selected, choice, { helper, cloudConnected, active })}
              recordings={recordings}
            />
          )}
        </div>
      )}
      <ActiveRecordings active={active} cameras={byId} store={store} />
      <AddCameraDialog
        store={store}
        open={adding}
        onClose={() => setAdding(false)}
        onAdded={(id) => savePreferences({ selectedCamera: id, cameraControls: true })}
      />
    </section>
  );
}
