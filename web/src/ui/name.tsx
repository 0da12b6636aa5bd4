// Names that come from outside (devices, rooms, cameras, scenes, plans, the
// home): the explicit direction controls (embeddings, overrides, isolates)
// are taken out, so "\u202Eexe.txt" reads as it is stored and cannot turn
// the text around it; what is left is shown isolated (<bdi>), so a name in a
// right-to-left script keeps its own order without reordering the words
// beside it. A long name is clamped to a few lines; the whole of it is the
// element's text (so the accessible name of what it labels) and its tooltip
// while clamped. Beyond LONGEST characters a name is cut with "…": a
// 100 kB name would make every line of the page wait for its layout.
import type { JSX } from 'preact';

// U+202A–U+202E: LRE, RLE, PDF, LRO, RLO; U+2066–U+2069: LRI, RLI, FSI, PDI.
const DIRECTION_CONTROLS = /[\u202A-\u202E\u2066-\u2069]/g;

export const LONGEST = 1000;

// The name with its direction controls removed.
export function plainName(text: string): string {
  return text.replace(DIRECTION_CONTROLS, '');
}

// At most `limit` characters of `text` (cut between user-perceived
// characters) and "…" when something was cut.
export function shortened(text: string, limit = LONGEST): string {
  if (text.length <= limit) return text;
  const Segmenter = (Intl as unknown as { Segmenter?: typeof Intl.Segmenter }).Segmenter;
  let end = limit;
  if (Segmenter) {
    // The last boundary at or before the limit, in a slice a little longer
    // than it (a cluster is short; the rest of the text is never walked).
    end = 0;
    for (const { index } of new Segmenter(undefined, { granularity: 'grapheme' }).segment(text.slice(0, limit + 64))) {
      if (index > limit) break;
      end = index;
    }
  } else if (/[\uD800-\uDBFF]/.test(text[limit - 1])) {
    end = limit - 1;
  }
  return `${text.slice(0, end)}…`;
}

// The text a name shows: plain, and cut past LONGEST characters.
export function shownName(text: string): string {
  return shortened(plainName(text));
}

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
