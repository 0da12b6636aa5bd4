// A form's or button's request to the native side: busy while it waits, the
// native sentence of a refusal kept for the error line.
import type { ComponentChildren } from 'preact';
import { useState } from 'preact/hooks';

import { sentenceOf } from '../bridge/bridge';

export function useAction() {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  // Runs `work` unless one is already running; its answer, or undefined
  // after a refusal (whose sentence is then in `error`).
  async function run<T>(work: () => Promise<T>): Promise<T | undefined> {
    if (busy) return undefined;
    setBusy(true);
    setError(null);
    try {
      return await work();
    } catch (reason) {
      setError(sentenceOf(reason));
      return undefined;
    } finally {
      setBusy(false);
    }
  }
  return { busy, error, setError, run };
}

// The native sentence of a refusal, or a short note of what happened.
export function Outcome(props: { error: string | null; note?: ComponentChildren }) {
  if (props.error)
    return (
      <p class="field-error" role="alert">
        {props.error}
      </p>
    );
  if (props.note)
    return (
      <p class="hint" role="status">
        {props.note}
      </p>
    );
  return null;
}
