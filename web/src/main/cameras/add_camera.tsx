// The add-camera dialog: a stream address ("camera.add"), or a camera's
// address with an optional port and path ("camera.addIP"), each with the
// camera's user name, password and a name. The camera helper opens the
// stream before it answers; its refusal shows in the form. Once it has
// answered, the dialog says the camera is being added until the state lists
// it (or is one made after the refresh that would have), and then closes.
import { useState } from 'preact/hooks';

import { call, isObject } from '../../bridge/bridge';
import type { Store } from '../../state/store';
import { asked, underWay } from '../../state/under_way';
import { Field } from '../../ui/controls';
import { Dialog } from '../../ui/dialog';
import { FIELDS, Outcome, useAction } from '../action';
import { type CameraForm, cameraFormParams, cameraFormProblem, EMPTY_CAMERA_FORM } from './cameras';

const TYPED = { autoComplete: 'off', spellcheck: false, autoCapitalize: 'off' } as const;

// The id of the camera an add answered, or null.
function addedCameraId(answer: unknown): string | null {
  const camera = isObject(answer) && isObject(answer.camera) ? answer.camera : {};
  return typeof camera.id === 'string' ? camera.id : null;
}

// The actions that add a camera (the dialog and the Add camera button are
// busy while one is under way).
export const CAMERA_ADDS = ['camera.add', 'camera.addIP'] as const;

export function AddCameraDialog(props: {
  store: Store;
  open: boolean;
  onClose: () => void;
  onAdded: (id: string) => void;
}) {
  const [form, setForm] = useState<CameraForm>(EMPTY_CAMERA_FORM);
  const [touched, setTouched] = useState(false);
  // The helper has answered: the camera is being added.
  const [answered, setAnswered] = useState(false);
  const action = useAction();
  // Busy also while the state shows a camera being added from elsewhere.
  const busy = action.busy || underWay(props.store, CAMERA_ADDS);
  const problem = cameraFormProblem(form);
  // An edit takes away a refusal of what was sent.
  const change = (next: CameraForm) => {
    setForm(next);
    action.edited();
  };
  const set = (key: keyof CameraForm) => (event: Event) =>
    change({ ...form, [key]: (event.target as HTMLInputElement).value });
  const close = () => {
    setForm(EMPTY_CAMERA_FORM);
    setTouched(false);
    setAnswered(false);
    action.clear();
    props.onClose();
  };
  const submit = async (event: Event) => {
    event.preventDefault();
    setTouched(true);
    if (problem) return;
    const answer = await action.run(
      () =>
        asked(
          props.store,
          form.mode === 'url' ? 'camera.add' : 'camera.addIP',
          call(form.mode === 'url' ? 'camera.add' : 'camera.addIP', cameraFormParams(form)).then((answer) => {
            setAnswered(true);
            return answer;
          }),
        ),
      FIELDS,
    );
    if (answer === undefined) return;
    const id = addedCameraId(answer);
    close();
    if (id !== null) props.onAdded(id);
  };
  const text = (key: keyof CameraForm, label: string, hint?: string, type: 'text' | 'password' = 'text') => (
    <Field label={label} hint={hint}>
      {(id, describedBy) => (
        <input
          id={id}
          name={key}
          // Preact's input types tie "password" to other attributes.
          type={type as 'text'}
          value={form[key]}
          aria-describedby={describedBy}
          disabled={action.busy}
          onInput={set(key)}
          {...TYPED}
        />
      )}
    </Field>
  );
  return (
    <Dialog
      title="Add a camera"
      open={props.open}
      onClose={close}
      actions={
        <>
          <button type="button" class="button" onClick={close}>
            Cancel
          </button>
          <button type="submit" form="add-camera-form" class="button primary" disabled={busy}>
            {action.busy ? (answered ? 'Adding the camera…' : 'Opening the stream…') : busy ? 'Adding the camera…' : 'Add camera'}
          </button>
        </>
      }
    >
      <form id="add-camera-form" class="form" onSubmit={submit} noValidate>
        <fieldset class="segmented">
          <legend>Find the camera by</legend>
          {(
            [
              ['url', 'Stream address'],
              ['host', 'IP address'],
            ] as const
          ).map(([mode, label]) => (
            <label key={mode}>
              <input
                type="radio"
                name="camera-mode"
                value={mode}
                checked={form.mode === mode}
                onChange={() => change({ ...form, mode })}
              />
              {label}
            </label>
          ))}
        </fieldset>
        {form.mode === 'url' ? (
          text('url', 'Stream address', 'For example rtsp://192.168.1.20:554/stream1')
        ) : (
          <>
            {text('host', 'IP address or host name')}
            <div class="form-row">
              {text('port', 'Port', 'Empty for 554')}
              {text('path', 'Stream path', 'For example /stream1; empty for /')}
            </div>
          </>
        )}
        <div class="form-row">
          {text('username', 'User name')}
          {text('password', 'Password', undefined, 'password')}
        </div>
        {text('name', 'Name (optional)', 'How Orvello shows the camera')}
        {/* What the form lacks, else the refusal, in one place kept for them. */}
        <Outcome error={(touched && problem) || action.error} />
      </form>
    </Dialog>
  );
}
