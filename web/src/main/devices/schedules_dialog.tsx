// A switch's schedules: the list ("schedules.list" for the device, asked
// again after each change: the native side pushes none), a remove button for
// each, and the form that adds a daily time or a timer. Refusals show the
// native sentence.
import { useCallback, useEffect, useState } from 'preact/hooks';

import { call, sentenceOf } from '../../bridge/bridge';
import type { DeviceRecord } from '../../bridge/methods';
import { deviceName } from '../../state/store';
import { ErrorLine, Field, TextField } from '../../ui/controls';
import { Dialog } from '../../ui/dialog';
import { MAX_MINUTES, NEW_SCHEDULE, type ScheduleForm, type ScheduleLine, scheduleLines, scheduleParams } from './schedules';

export function SchedulesDialog(props: { device: DeviceRecord; onClose: () => void }) {
  const { device } = props;
  const name = deviceName(device);
  const [lines, setLines] = useState<ScheduleLine[] | null>(null);
  const [form, setForm] = useState<ScheduleForm>(NEW_SCHEDULE);
  const [problem, setProblem] = useState<{ field: 'time' | 'minutes'; text: string } | null>(null);
  const [refusal, setRefusal] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);

  const deviceId = device.id;
  const load = useCallback(async () => {
    try {
      const answer = await call('schedules.list', { deviceId });
      setLines(scheduleLines(answer.items));
    } catch (error) {
      setRefusal(sentenceOf(error));
      setLines([]);
    }
  }, [deviceId]);
  useEffect(() => {
    void load();
  }, [load]);

  async function add(event: Event) {
    event.preventDefault();
    const outcome = scheduleParams(device.id, form);
    setProblem(outcome.problem ?? null);
    setRefusal(null);
    if (!outcome.params) return;
    setBusy(true);
    try {
      await call('schedules.add', outcome.params);
      await load();
    } catch (error) {
      setRefusal(sentenceOf(error));
    } finally {
      setBusy(false);
    }
  }

  async function remove(id: string) {
    setBusy(true);
    setRefusal(null);
    try {
      await call('schedules.remove', { id });
      await load();
    } catch (error) {
      setRefusal(sentenceOf(error));
    } finally {
      setBusy(false);
    }
  }

  return (
    <Dialog
      title={`Schedules of ${name}`}
      open
      wide
      onClose={props.onClose}
      actions={
        <button type="button" class="button" onClick={props.onClose}>
          Close
        </button>
      }
    >
      {lines === null ? (
        <p class="quiet">Loading…</p>
      ) : lines.length === 0 ? (
        <p class="quiet">No schedules yet.</p>
      ) : (
        <ul class="plain-list schedule-list" aria-label="Schedules">
          {lines.map((line) => (
            <li key={line.id} class={line.active ? '' : 'finished'}>
              <div class="row-text">
                <span class="row-title">{line.what}</span>
                <span class="row-sub">{[line.status, line.last].filter(Boolean).join(' · ')}</span>
              </div>
              <button
                type="button"
                class="button"
                disabled={busy}
                aria-label={`Remove: ${line.what}`}
                onClick={() => remove(line.id)}
              >
                Remove
              </button>
            </li>
          ))}
        </ul>
      )}
      <form class="schedule-form" noValidate onSubmit={add}>
        <h3>New schedule</h3>
        <fieldset class="segmented">
          <legend>When</legend>
          <label>
            <input
              type="radio"
              name="schedule-mode"
              checked={form.mode === 'daily'}
              onChange={() => setForm({ ...form, mode: 'daily' })}
            />
            Every day
          </label>
          <label>
            <input
              type="radio"
              name="schedule-mode"
              checked={form.mode === 'timer'}
              onChange={() => setForm({ ...form, mode: 'timer' })}
            />
            Once, after a timer
          </label>
        </fieldset>
        <div class="form-row">
          {form.mode === 'daily' ? (
            <TextField
              label="Time"
              name="time"
              type="time"
              error={problem?.field === 'time' ? problem.text : null}
              value={form.time}
              onInput={(time) => setForm({ ...form, time })}
            />
          ) : (
            <TextField
              label={`Minutes from now (1 to ${MAX_MINUTES})`}
              name="minutes"
              type="number"
              error={problem?.field === 'minutes' ? problem.text : null}
              value={form.minutes}
              attributes={{ min: 1, max: MAX_MINUTES, step: 1, inputMode: 'numeric' }}
              onInput={(minutes) => setForm({ ...form, minutes })}
            />
          )}
          <Field label="Then">
            {(id) => (
              <select
                id={id}
                name="power"
                value={form.power ? 'on' : 'off'}
                onChange={(event) => setForm({ ...form, power: (event.target as HTMLSelectElement).value === 'on' })}
              >
                <option value="on">Turn on</option>
                <option value="off">Turn off</option>
              </select>
            )}
          </Field>
          <button type="submit" class="button primary" disabled={busy}>
            Add schedule
          </button>
        </div>
        <ErrorLine sentence={refusal} />
      </form>
    </Dialog>
  );
}
