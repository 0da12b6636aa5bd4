// The place of a sentence that comes and goes beside what a person pressed
// (a refusal, a note of what happened): there, two lines high, also while
// empty, so its coming or going never moves what stands below it (a card
// under the one pressed, a dialog's buttons). A longer sentence is cut to
// those lines with an ellipsis; the whole of it is read to assistive
// technology and is its tooltip while it is cut.
import type { ComponentChildren } from 'preact';

export function StatusPlace(props: {
  // The sentence; nothing shows for none.
  children?: ComponentChildren;
  // The sentence's look ("inline-error", "field-error", "hint").
  look: string;
  role: 'alert' | 'status';
  // Small text (the place is as high as two lines of it).
  small?: boolean;
  attributes?: Record<string, string>;
}) {
  const shown = props.children !== null && props.children !== undefined && props.children !== '' && props.children !== false;
  return (
    <div class={`status-place${props.small ? ' small' : ''}`}>
      {shown && (
        <p
          {...props.attributes}
          class={`${props.look} clamp`}
          style={{ '--lines': '2' }}
          role={props.role}
          onPointerEnter={(event) => {
            const element = event.currentTarget as HTMLElement;
            if (element.scrollHeight > element.clientHeight + 1) element.title = element.textContent ?? '';
            else element.removeAttribute('title');
          }}
        >
          {props.children}
        </p>
      )}
    </div>
  );
}
