// Names that come from outside across the bridge (devices, rooms, cameras,
// groups, scenes, plans, the home, what a peer reports) as text: the
// invisible format characters taken out (the default-ignorable ones of
// category Cf: U+200B, U+FEFF, the soft hyphen, the word joiner and the
// explicit direction controls, embeddings, overrides and isolates), so
// "Zero\u200BWidth" reads as the "ZeroWidth" it looks like and
// "\u202Eexe.txt" reads as it is stored and cannot turn the text around it,
// while the joiners, the direction marks and the format characters that
// shape or tag what stands beside them stay (an emoji's joiners and flag, a
// Persian word's non-joiner); the control characters that the rule of names
// refuses (shared/text.ts) taken out too, those that break or space a line
// (a tab, a line break, U+2028, U+2029) read as a space, so a name stored
// before the rule held (a restored backup, an older store, a peer) shows
// what it holds ("Kit\u0000chen" reads "Kitchen") and one that holds nothing
// else shows its fallback (nameOr); and a name beyond LONGEST characters cut
// with "…" (a 100 kB name would make every line of the page wait for its
// layout). ui/name.tsx shows them. The native side shows names by the same
// rule (brindle::text::shownName), on one table both sides' tests read
// (tests/core/runtime/fixtures/shown_names.json).
// Kept of the default-ignorable format characters: U+061C, U+200C–U+200F
// (the joiners and the direction marks), U+180E, U+1BCA0–U+1BCA3,
// U+1D173–U+1D17A and the tags U+E0020–U+E007F.
const INVISIBLE_FORMAT =
  /(?![\u061C\u180E\u200C-\u200F\u{1BCA0}-\u{1BCA3}\u{1D173}-\u{1D17A}\u{E0020}-\u{E007F}])(?=\p{Cf})\p{Default_Ignorable_Code_Point}/gu;
// Controls (category Cc) and the line and paragraph separators; those that
// are white space (a tab, the line breaks, U+0085, U+2028, U+2029) space
// the words they stood between.
const CONTROLS = /[\p{Cc}\p{Zl}\p{Zp}]/gu;
const SPACING = /\p{White_Space}/u;
// Either of them, or a default-ignorable character that is kept (a name with
// none, nearly every one, is taken as it is).
const NOT_PLAIN = /[\p{Default_Ignorable_Code_Point}\p{Cc}\p{Zl}\p{Zp}]/u;

export const LONGEST = 1000;

// The name with its invisible format characters and control characters
// removed.
export function plainName(text: string): string {
  if (!NOT_PLAIN.test(text)) return text;
  return text.replace(INVISIBLE_FORMAT, '').replace(CONTROLS, (control) => (SPACING.test(control) ? ' ' : ''));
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
