// The editor's form fields. A text or number field keeps what the user typed
// until it is taken: `commit` answers null when the edit took effect, or the
// sentence of the rule it breaks, which the field shows under itself while
// the typed text stays for the user to correct.
import { useEffect, useState } from 'preact/hooks';

import { Field } from '../../ui/controls';

type Commit = (text: string) => string | null;

export function TextField(props: { label: string; value: string; commit: Commit; hint?: string; type?: 'text' | 'number'; step?: number }) {
  const [draft, setDraft] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  // Another edit (undo, a drag) shows the document's value again.
  useEffect(() => {
    setDraft(null);
    setError(null);
  }, [props.value]);
  const take = () => {
    if (draft === null) return;
    const problem = props.commit(draft);
    setError(problem);
    if (!problem) setDraft(null);
  };
  return (
    <Field label={props.label} hint={props.hint} error={error}>
      {(id, describedBy) => (
        <input
          id={id}
          {...(props.type === 'number' ? { type: 'number' as const, step: props.step, inputMode: 'decimal' as const } : { type: 'text' as const })}
          value={draft ?? props.value}
          aria-invalid={error ? 'true' : undefined}
          aria-describedby={describedBy}
          onInput={(event) => setDraft((event.target as HTMLInputElement).value)}
          onChange={take}
          onKeyDown={(event) => {
            if (event.key === 'Enter') take();
            if (event.key === 'Escape' && draft !== null) {
              event.stopPropagation();
              setDraft(null);
              setError(null);
            }
          }}
        />
      )}
    </Field>
  );
}

export function NumberField(props: { label: string; value: number; commit: (value: number) => string | null; step?: number }) {
  return (
    <TextField
      label={props.label}
      type="number"
      step={props.step ?? 0.5}
      value={String(props.value)}
      commit={(text) => {
        const value = Number(text);
        if (text.trim() === '' || !Number.isFinite(value)) return 'Enter a number.';
        return props.commit(value);
      }}
    />
  );
}

export function SelectField(props: {
  label: string;
  value: string;
  choices: { value: string; label: string }[];
  onChange: (value: string) => void;
  hint?: string;
}) {
  const known = props.choices.some((choice) => choice.value === props.value);
  return (
    <Field label={props.label} hint={props.hint}>
      {(id, describedBy) => (
        <select
          id={id}
          value={known ? props.value : ''}
          aria-describedby={describedBy}
          onChange={(event) => props.onChange((event.target as HTMLSelectElement).value)}
        >
          {!known && (
            <option value="" disabled>
              —
            </option>
          )}
          {props.choices.map((choice) => (
            <option key={choice.value} value={choice.value}>
              {choice.label}
            </option>
          ))}
        </select>
      )}
    </Field>
  );
}
