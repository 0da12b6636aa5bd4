// A modal dialog on the platform's <dialog>: it traps focus, closes on
// Escape and gives focus back to what opened it. It opens centred and then
// keeps its top edge where it opened while its height changes (an error line
// comes or goes, a hint changes as a person types): what is under the
// pointer stays there. Its title often holds a name from outside: it is
// shown as one (ui/name.tsx).
import type { ComponentChildren } from 'preact';
import { useEffect, useId, useRef } from 'preact/hooks';

import { Name } from './name';

// The least room between a dialog and the window's top and bottom edges
// (the dialog's height is held within the window less these, shell.css).
export const DIALOG_MARGIN = 24;

// Where a dialog's top edge stands, in pixels from the window's top, once
// its height or the window's changed: where it stood before, unless the
// dialog would then reach into the bottom margin, when it moves up just
// enough, and never into the top margin. It never moves down.
export function dialogTop(before: number, height: number, viewport: number, margin = DIALOG_MARGIN): number {
  return Math.round(Math.max(margin, Math.min(before, viewport - margin - height)));
}

// Places the open `dialog` centred, then by dialogTop at every change of its
// height or of the window's; the function returned stops.
function holdTop(dialog: HTMLDialogElement): () => void {
  let top = (window.innerHeight - dialog.offsetHeight) / 2;
  const place = () => {
    top = dialogTop(top, dialog.offsetHeight, window.innerHeight);
    dialog.style.top = `${top}px`;
  };
  place();
  const observer = new ResizeObserver(place);
  observer.observe(dialog);
  window.addEventListener('resize', place);
  return () => {
    observer.disconnect();
    window.removeEventListener('resize', place);
  };
}

export function Dialog(props: {
  title: string;
  open: boolean;
  onClose: () => void;
  children: ComponentChildren;
  actions?: ComponentChildren;
  wide?: boolean;
}) {
  const ref = useRef<HTMLDialogElement>(null);
  const titleId = useId();
  useEffect(() => {
    const dialog = ref.current;
    if (!dialog) return;
    if (props.open && !dialog.open) {
      const opener = document.activeElement as HTMLElement | null;
      dialog.showModal();
      const release = holdTop(dialog);
      return () => {
        release();
        if (dialog.open) dialog.close();
        opener?.focus?.();
      };
    }
    return undefined;
  }, [props.open]);
  if (!props.open) return null;
  return (
    <dialog
      ref={ref}
      class={`dialog${props.wide ? ' wide' : ''}`}
      aria-labelledby={titleId}
      onCancel={(event) => {
        event.preventDefault();
        props.onClose();
      }}
    >
      <h2 id={titleId} class="dialog-title">
        <Name text={props.title} lines={3} />
      </h2>
      <div class="dialog-body">{props.children}</div>
      {props.actions && <div class="dialog-actions">{props.actions}</div>}
    </dialog>
  );
}
