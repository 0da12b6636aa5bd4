// Names that come from outside across the bridge (devices, rooms, cameras,
// groups, scenes, plans, the home, what a peer reports) as text: the
// explicit direction controls (embeddings, overrides, isolates) taken out, so
// "\u202Eexe.txt" reads as it is stored and cannot turn the text around it;
// the control characters that the rule of names refuses (shared/text.ts)
// taken out too, those that break or space a line (a tab, a line break,
// U+2028, U+2029) read as a space, so a name stored before the rule held (a
// restored backup, an older store, a peer) shows what it holds ("Kit\u0000chen"
// reads "Kitchen") and one that holds nothing else shows its fallback
// (nameOr); and a name beyond LONGEST characters cut with "…" (a 100 kB name
// would make every line of the page wait for its layout). ui/name.tsx shows
// them.
// U+202A–U+202E: LRE, RLE, PDF, LRO, RLO; U+2066–U+2069: LRI, RLI, FSI, PDI.
const DIRECTION_CONTROLS = /[\u202A-\u202E\u2066-\u2069]/g;
// Controls (category Cc) and the line and paragraph separators; those that
// are white space (a tab, the line breaks, U+0085, U+2028, U+2029) space
// the words they stood between.
const CONTROLS = /[\p{Cc}\p{Zl}\p{Zp}]/gu;
const SPACING = /\p{White_Space}/u;
// Either of them (a name with neither, nearly every one, is taken as it is).
const NOT_PLAIN = /[\u202A-\u202E\u2066-\u2069\p{Cc}\p{Zl}\p{Zp}]/u;

export const LONGEST = 1000;

// The name with its direction controls and control characters removed.
export function plainName(text: string): string {
  if (!NOT_PLAIN.test(text)) return text;
  return text.replace(DIRECTION_CONTROLS, '').replace(CONTROLS, (control) => (SPACING.test(control) ? ' ' : ''));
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

// Whether a name shows nothing: it is empty, or every character in it is
// white space, invisible (Default_Ignorable_Code_Point: U+200B, the joiners,
// the Hangul fillers …) or one of the two whose own glyph is empty, U+2800
// (a blank braille pattern) and U+1D159. The rule of names refuses such a
// name (shared/text.ts); one stored before shows a fallback instead.
const SHOWS_SOMETHING = /[^\p{White_Space}\p{Default_Ignorable_Code_Point}\u2800\u{1D159}]/u;
export function showsNothing(text: string): boolean {
  return !SHOWS_SOMETHING.test(text);
}

// The name as plainName gives it, or `fallback` when that shows nothing:
// every name from outside that may show nothing (blank, or made only of
// controls such as "\u0000") is shown through here.
export function nameOr(text: unknown, fallback: string): string {
  const name = typeof text === 'string' ? plainName(text) : '';
  return showsNothing(name) ? fallback : name;
}

// The text a name shows: plain, and cut past LONGEST characters.
export function shownName(text: string): string {
  return shortened(plainName(text));
}
