// The recordings section: every clip, here and in the cloud, newest first,
// with its camera, time, length, place and status. A saved clip plays in a
// playback window ("recording.play") and is saved to a file the user chooses
// ("recording.export"); a clip still recording here can be stopped. A
// refusal of a row's button is a note at the window's foot, and the
// subtitle (the count of clips and of failed recordings, with, while the
// latest read of the camera helper's list failed, that it could not be read
// just now and why; or why none is read) is one line, so neither moves a
// row.
import { call } from '../../bridge/bridge';
import type { Store } from '../../state/store';
import { asked, underWay } from '../../state/under_way';
import { EmptyState } from '../../ui/empty_state';
import { Icon } from '../../ui/icons';
import { Name } from '../../ui/name';
import { showToast } from '../../ui/toast';
import { savedSentence } from '../../shared/text';
import { useAction, useRefusalNote } from '../action';
import { recordingsOf } from '../cameras/cameras';
import { type RecordingRow, recordingRows, recordingsSummary, recordingsWait } from './recordings';

function RowActions({ row, store }: { row: RecordingRow; store: Store }) {
  const action = useAction();
  useRefusalNote(action.error);
  const play = () => action.run(() => call('recording.play', { id: row.id }));
  const exportClip = async () => {
    const answer = await action.run(() => call('recording.export', { id: row.id }));
    const sentence = savedSentence(`The clip of ${row.camera}`, answer);
    if (sentence) showToast(sentence);
  };
  // Busy while the state shows the clip's stop under way.
  const stopping = underWay(store, 'recording.stop', row.id);
  const stop = () => action.run(() => asked(store, 'recording.stop', call('recording.stop', { id: row.id })));
  // The cell stays a table cell (its lines are its row's); the buttons
  // stand in a row inside it.
  return (
    <td>
      <div class="row-actions">
        {row.saved && (
          <>
            <button type="button" class="button" disabled={action.busy} aria-label={`Play the clip of ${row.camera} from ${row.time}`} onClick={play}>
              <Icon name="play" size={16} />
              Play
            </button>
            <button type="button" class="button" disabled={action.busy} aria-label={`Export the clip of ${row.camera} from ${row.time}`} onClick={exportClip}>
              <Icon name="export" size={16} />
              Export
            </button>
          </>
        )}
        {row.stoppable && (
          <button type="button" class="button" disabled={action.busy || stopping} aria-label={`Stop recording ${row.camera}`} onClick={stop}>
            <Icon name="stop" size={16} />
            Stop
          </button>
        )}
      </div>
    </td>
  );
}

export function Recordings({ store }: { store: Store }) {
  const cameras = new Map(store.cameras.value.map((camera) => [camera.id, camera]));
  const rows = recordingRows(recordingsOf(store.document.value.recordings), cameras);
  const wait = recordingsWait(store.document.value);
  const summary = recordingsSummary(rows, store.document.value);
  return (
    <section class="section recordings" aria-labelledby="section-title">
      <header class="section-head">
        <div class="head-text">
          <h1 id="section-title">Recordings</h1>
          <p class="section-sub line" role="status" title={summary}>
            {summary}
          </p>
        </div>
      </header>
      {rows.length === 0 ? (
        wait === null && (
          <EmptyState
            icon="recordings"
            title="No recordings yet"
            text="Record a clip from a camera's controls in Cameras; it appears here."
          >
            <button type="button" class="button" onClick={() => store.navigate('cameras')}>
              Go to the cameras
            </button>
          </EmptyState>
        )
      ) : (
        <div class="table-wrap">
          <table class="data-table">
            <caption class="visually-hidden">Recorded clips, newest first</caption>
            <thead>
              <tr>
                <th scope="col">Camera</th>
                <th scope="col">Time</th>
                <th scope="col">Length</th>
                <th scope="col">Place</th>
                <th scope="col">Status</th>
                <th scope="col">Actions</th>
              </tr>
            </thead>
            <tbody>
              {rows.map((row) => (
                <tr key={row.id} data-recording={row.id} data-status={row.status}>
                  <th scope="row">
                    <Name text={row.camera} lines={2} />
                  </th>
                  <td>{row.time}</td>
                  <td>{row.length}</td>
                  <td>{row.place}</td>
                  <td>
                    <span class={`status${row.failed ? ' failed' : row.saved ? ' saved' : ''}`}>{row.status}</span>
                    {row.note && <span class="row-sub">{row.note}</span>}
                  </td>
                  <RowActions row={row} store={store} />
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      )}
    </section>
  );
}
