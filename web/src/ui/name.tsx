// Names that come from outside (devices, rooms, cameras, groups, scenes,
// plans, the home): the invisible format characters (U+200B, U+FEFF, the
// explicit direction controls: embeddings, overrides, isolates …) are taken
// out, so "\u202Eexe.txt" reads as it is stored and cannot turn the text
// around it, and so are control characters (bridge/names.ts, plainName);
// what is left is shown isolated (<bdi>), so a name in a
// right-to-left script keeps its own order without reordering the words
// beside it. A long name is clamped to a few lines; the whole of it is the
// element's text (so the accessible name of what it labels) and its tooltip
// while clamped. Beyond LONGEST characters a name is cut with "…": a
// 100 kB name would make every line of the page wait for its layout.
import type { JSX } from 'preact';

import { shownName } from '../bridge/names';

export { LONGEST, nameOr, plainName, shortened, shownName } from '../bridge/names';

// The name as an element: isolated, and clamped to `lines` lines when given
// (the tooltip then carries the whole name while it does not fit).
export function Name(props: { text: string; lines?: number; class?: string }): JSX.Element {
  const text = shownName(props.text);
  if (!props.lines) return <bdi class={props.class}>{text}</bdi>;
  return (
    <bdi
      class={`clamp${props.class ? ` ${props.class}` : ''}`}
      style={{ '--lines': String(props.lines) }}
      onPointerEnter={(event) => {
        const element = event.currentTarget as HTMLElement;
        const clamped = element.scrollHeight > element.clientHeight + 1 || element.scrollWidth > element.clientWidth + 1;
        if (clamped) element.title = text;
        else element.removeAttribute('title');
      }}
    >
      {text}
    </bdi>
  );
}
