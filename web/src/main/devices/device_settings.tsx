// A device's (or camera's) settings in the main window: its name, room, the
// enabled, favourite and excluded marks and, for a voice-assistant device,
// its classification as a plain switch; saved with "device.edit". Opened for
// the device the store names as being edited: from the Devices section, or
// by the host's editDevice (whatever section shows).
import { useEffect, useMemo, useState } from 'preact/hooks';

import { call, sentenceOf } from '../../bridge/bridge';
import { collator, deviceName, type Store } from '../../state/store';
import { ErrorLine, Switch, TextField } from '../../ui/controls';
import { Dialog } from '../../ui/dialog';
import { canClassifyAsSwitch, formOf, type SettingsForm, settingsParams } from './device_list';

export function DeviceSettings({ store }: { store: Store }) {
  const id = store.editingDevice.value;
  const device = id ? store.device(id) : undefined;
  const camera = id ? store.camera(id) : undefined;
  const record = device ?? camera;
  // An id that names nothing (any more) closes the dialog.
  const editing = store.editingDevice;
  useEffect(() => {
    if (id && !record) editing.value = null;
  }, [id, record, editing]);
  if (!id || !record) return null;
  return <SettingsDialog key={id} store={store} id={id} camera={!device} />;
}

function SettingsDialog(props: { store: Store; id: string; camera: boolean }) {
  const { store, id, camera } = props;
  const device = (camera ? store.camera(id) : store.device(id))!;
  const [form, setForm] = useState<SettingsForm>(() => formOf(device));
  const [problem, setProblem] = useState<{ field: 'name' | 'room'; text: string } | null>(null);
  const [refusal, setRefusal] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const deviceShapes = store.deviceShapes.value;
  const cameraShapes = store.cameraShapes.value;
  const rooms = useMemo(
    () => [...new Set([...deviceShapes, ...cameraShapes].map((shape) => shape.room))].sort(collator.compare),
    [deviceShapes, cameraShapes],
  );
  const close = () => (store.editingDevice.value = null);

  async function save(event: Event) {
    event.preventDefault();
    const outcome = settingsParams(device, camera, form);
    setProblem(outcome.problem ?? null);
    setRefusal(null);
    if (!outcome.params) return;
    setSaving(true);
    try {
      await call('device.edit', outcome.params);
      close();
    } catch (error) {
      setRefusal(sentenceOf(error));
    } finally {
      setSaving(false);
    }
  }

  const flag = (key: 'enabled' | 'favourite' | 'excluded' | 'asSwitch', label: string, hint: string) => (
    <div class="switch-row">
      <div class="row-text">
        <span class="row-title">{label}</span>
        <span class="row-sub">{hint}</span>
      </div>
      <Switch label={label} checked={form[key]} onChange={(on) => setForm({ ...form, [key]: on })} />
    </div>
  );

  return (
    <Dialog
      title={`Settings of ${deviceName(device)}`}
      open
      onClose={close}
      actions={
        <>
          <button type="button" class="button" onClick={close}>
            Cancel
          </button>
          <button type="submit" form="device-settings" class="button primary" disabled={saving}>
            {saving ? 'Saving…' : 'Save'}
          </button>
        </>
      }
    >
      <form id="device-settings" class="settings-form" onSubmit={save}>
        <TextField
          label="Name"
          name="name"
          error={problem?.field === 'name' ? problem.text : null}
          value={form.name}
          onInput={(name) => setForm({ ...form, name })}
        />
        <TextField
          label="Room"
          name="room"
          error={problem?.field === 'room' ? problem.text : null}
          value={form.room}
          attributes={{ list: 'device-rooms' }}
          onInput={(room) => setForm({ ...form, room })}
        />
        <datalist id="device-rooms">
          {rooms.map((room) => (
            <option value={room} key={room} />
          ))}
        </datalist>
        {!camera && flag('enabled', 'Enabled', 'Orvello controls it and runs its schedules.')}
        {flag('favourite', 'Favourite', 'Marked as one of the home’s favourites.')}
        {flag('excluded', 'Excluded', 'Left out of the overview and the device lists.')}
        {canClassifyAsSwitch(device, camera) &&
          flag('asSwitch', 'Treat as a switch', 'Alexa sees it as a plain on/off switch; this cannot be undone here.')}
        {!camera && device.categoryOverride === 'switch' && <p class="quiet">Treated as a switch.</p>}
        <ErrorLine sentence={refusal} />
      </form>
    </Dialog>
  );
}
