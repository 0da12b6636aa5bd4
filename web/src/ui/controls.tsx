// Small form controls with accessible names: a switch, a slider, a colour,
// a choice and a labelled form field with its error line. A switch, a
// slider, a colour and a choice can show a value asked for that the device
// has not reported yet (`unconfirmed`): marked so to the eye (controls.css,
// without changing the control's size) and, in words, as the control's
// description.
import type { ComponentChildren } from 'preact';
import { useEffect, useId, useState } from 'preact/hooks';

import { StatusPlace } from './status_place';

export const UNCONFIRMED_TEXT = 'Not yet reported by the device.';

// The description of a control whose value is not yet reported, shown to
// assistive technology only.
function UnconfirmedNote({ id }: { id: string }) {
  return (
    <span id={id} class="visually-hidden">
      {UNCONFIRMED_TEXT}
    </span>
  );
}

export function Switch(props: {
  label: string;
  checked: boolean | undefined;
  unconfirmed?: boolean;
  disabled?: boolean;
  pending?: boolean;
  onChange: (checked: boolean) => void;
}) {
  const id = useId();
  const checked = props.checked === true;
  const unconfirmed = props.unconfirmed === true;
  return (
    <>
      <button
        type="button"
        role="switch"
        class={`switch${checked ? ' on' : ''}${props.pending ? ' pending' : ''}${unconfirmed ? ' unconfirmed' : ''}`}
        aria-checked={checked}
        aria-label={props.label}
        aria-describedby={unconfirmed ? `${id}-unconfirmed` : undefined}
        aria-busy={props.pending ? 'true' : undefined}
        disabled={props.disabled}
        onClick={() => props.onChange(!checked)}
      >
        <span class="switch-thumb" aria-hidden="true" />
      </button>
      {unconfirmed && <UnconfirmedNote id={`${id}-unconfirmed`} />}
    </>
  );
}

// Sends its value when the user lets go (a drag, a click on the track) or on
// each key press, not while dragging. At rest it shows `value`, marked as
// not yet reported when `unconfirmed` (a value asked for that the device
// has not reported); what the user drags shows, marked so too, until it is
// sent or `value` changes.
export function Slider(props: {
  label: string;
  value: number | undefined;
  unconfirmed?: boolean;
  min: number;
  max: number;
  step: number;
  text: (value: number) => string;
  disabled?: boolean;
  onCommit: (value: number) => void;
}) {
  const id = useId();
  const resting = typeof props.value === 'number' ? props.value : props.min;
  const [draft, setDraft] = useState<number | null>(null);
  useEffect(() => {
    setDraft(null);
  }, [props.value]);
  const shown = draft ?? resting;
  const unconfirmed = draft !== null ? draft !== props.value : props.unconfirmed === true;
  return (
    <div class="slider">
      <div class="slider-head">
        <label for={id}>{props.label}</label>
        <output for={id} class={unconfirmed ? 'unconfirmed' : undefined}>
          {typeof props.value === 'number' || draft !== null ? props.text(shown) : '—'}
        </output>
      </div>
      <input
        id={id}
        type="range"
        min={props.min}
        max={props.max}
        step={props.step}
        value={shown}
        disabled={props.disabled}
        aria-valuetext={props.text(shown)}
        aria-describedby={unconfirmed ? `${id}-unconfirmed` : undefined}
        onInput={(event) => setDraft(Number((event.target as HTMLInputElement).value))}
        onChange={(event) => {
          setDraft(null);
          props.onCommit(Number((event.target as HTMLInputElement).value));
        }}
      />
      {unconfirmed && <UnconfirmedNote id={`${id}-unconfirmed`} />}
    </div>
  );
}

export function ColourInput(props: {
  label: string;
  value: string | undefined;
  unconfirmed?: boolean;
  disabled?: boolean;
  onCommit: (value: string) => void;
}) {
  const id = useId();
  const value = typeof props.value === 'string' && /^#[0-9a-fA-F]{6}$/.test(props.value) ? props.value : '#ffffff';
  const unconfirmed = props.unconfirmed === true;
  return (
    <div class={`colour${unconfirmed ? ' unconfirmed' : ''}`}>
      <label for={id}>{props.label}</label>
      <input
        id={id}
        type="color"
        value={value.toLowerCase()}
        aria-describedby={unconfirmed ? `${id}-unconfirmed` : undefined}
        disabled={props.disabled}
        onChange={(event) => props.onCommit((event.target as HTMLInputElement).value)}
      />
      {unconfirmed && <UnconfirmedNote id={`${id}-unconfirmed`} />}
    </div>
  );
}

export function Choice(props: {
  label: string;
  value: string | undefined;
  unconfirmed?: boolean;
  choices: string[];
  text: (choice: string) => string;
  disabled?: boolean;
  onChange: (value: string) => void;
}) {
  const id = useId();
  const known = typeof props.value === 'string' && props.choices.includes(props.value);
  const unconfirmed = props.unconfirmed === true;
  return (
    <div class={`choice${unconfirmed ? ' unconfirmed' : ''}`}>
      <label for={id}>{props.label}</label>
      <select
        id={id}
        value={known ? props.value : ''}
        aria-describedby={unconfirmed ? `${id}-unconfirmed` : undefined}
        disabled={props.disabled}
        onChange={(event) => props.onChange((event.target as HTMLSelectElement).value)}
      >
        {!known && (
          <option value="" disabled>
            —
          </option>
        )}
        {props.choices.map((choice) => (
          <option value={choice} key={choice}>
            {props.text(choice)}
          </option>
        ))}
      </select>
      {unconfirmed && <UnconfirmedNote id={`${id}-unconfirmed`} />}
    </div>
  );
}

// A labelled field with its hint and the native sentence of a refusal. A
// field given an `error` (null for none) keeps the sentence's place while
// it has none (ui/status_place.tsx), so one that comes as a person types
// or saves moves nothing under it.
export function Field(props: {
  label: string;
  hint?: string;
  error?: string | null;
  children: (id: string, describedBy: string | undefined) => ComponentChildren;
}) {
  const id = useId();
  const hintId = props.hint ? `${id}-hint` : undefined;
  const errorId = props.error ? `${id}-error` : undefined;
  const describedBy = [hintId, errorId].filter(Boolean).join(' ') || undefined;
  return (
    <div class={`field${props.error ? ' invalid' : ''}`}>
      <label for={id}>{props.label}</label>
      {props.children(id, describedBy)}
      {props.hint && (
        <p class="field-hint" id={hintId}>
          {props.hint}
        </p>
      )}
      {props.error !== undefined && (
        <StatusPlace look="field-error" role="alert" small attributes={errorId ? { id: errorId } : undefined}>
          {props.error}
        </StatusPlace>
      )}
    </div>
  );
}

// A labelled text input (text, password, search, number, time) with its hint
// and error line; `attributes` go to the input as they are.
export function TextField(props: {
  label: string;
  name: string;
  value: string;
  onInput: (value: string) => void;
  type?: 'text' | 'password' | 'search' | 'number' | 'time';
  hint?: string;
  error?: string | null;
  attributes?: Record<string, string | number | boolean>;
}) {
  return (
    <Field label={props.label} hint={props.hint} error={props.error}>
      {(id, describedBy) => {
        // The input's attributes as one object: the type union of the
        // input's typings does not follow a type chosen at run time.
        const attributes: Record<string, unknown> = {
          ...props.attributes,
          id,
          name: props.name,
          type: props.type ?? 'text',
          value: props.value,
          'aria-describedby': describedBy,
          onInput: (event: Event) => props.onInput((event.target as HTMLInputElement).value),
        };
        return <input {...(attributes as Record<string, never>)} />;
      }}
    </Field>
  );
}

// The native sentence of a refusal, next to what the user did, in a place
// kept for it (ui/status_place.tsx).
export function ErrorLine({ sentence }: { sentence: string | null }) {
  return (
    <StatusPlace look="inline-error" role="alert">
      {sentence}
    </StatusPlace>
  );
}
