// The frame of one connection card: its name, its state, the details under
// it, then its forms and buttons.
import type { ComponentChildren } from 'preact';
import { useId } from 'preact/hooks';

export function ConnectionCard(props: {
  id: string;
  title: string;
  connected: boolean;
  state: string;
  lines?: string[];
  children?: ComponentChildren;
}) {
  const titleId = useId();
  return (
    <article class="connection-card" data-connection={props.id} aria-labelledby={titleId}>
      <header class="card-head">
        <h3 id={titleId}>{props.title}</h3>
        <span class={`state-badge${props.connected ? ' on' : ''}`}>{props.state}</span>
      </header>
      {props.lines && props.lines.length > 0 && (
        <ul class="card-lines">
          {props.lines.map((line) => (
            <li key={line}>{line}</li>
          ))}
        </ul>
      )}
      {props.children}
    </article>
  );
}

// A button that runs an action once at a time, showing `busyText` meanwhile.
export function ActionButton(props: {
  text: string;
  busyText?: string;
  busy: boolean;
  // Unavailable for another reason than a running action.
  disabled?: boolean;
  primary?: boolean;
  label?: string;
  type?: 'button' | 'submit';
  onClick?: () => void;
}) {
  return (
    <button
      type={props.type ?? 'button'}
      class={`button${props.primary ? ' primary' : ''}`}
      disabled={props.busy || props.disabled}
      aria-label={props.label}
      onClick={props.onClick}
    >
      {props.busy && props.busyText ? props.busyText : props.text}
    </button>
  );
}

// Runs `action` with `setBusy` around it; a refusal's sentence goes to
// `setError`, which is cleared first.
export async function running(
  setBusy: (busy: boolean) => void,
  setError: (sentence: string | null) => void,
  action: () => Promise<unknown>,
  sentenceOf: (error: unknown) => string,
): Promise<boolean> {
  setBusy(true);
  setError(null);
  try {
    await action();
    return true;
  } catch (error) {
    setError(sentenceOf(error));
    return false;
  } finally {
    setBusy(false);
  }
}
