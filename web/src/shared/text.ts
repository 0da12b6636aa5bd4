// Text helpers the sections share.
import { showsNothing } from '../bridge/names';

// The number of user-perceived characters (grapheme clusters) in `text`, as
// the native side counts the limits of names.
export function graphemes(text: string): number {
  const Segmenter = (Intl as unknown as { Segmenter?: typeof Intl.Segmenter }).Segmenter;
  if (!Segmenter) return [...text].length;
  let count = 0;
  for (const _ of new Segmenter(undefined, { granularity: 'grapheme' }).segment(text)) count++;
  return count;
}

// The one rule of a name a person gives a device, a camera, a room, a group,
// a scene or the home, as the camera helper and the native side hold it
// (core/runtime/text.h; all count as graphemes() does): the white space and
// line breaks at both ends are removed, and that is the name. It is blank
// when it shows nothing (bridge/names.ts, showsNothing: empty, or only white
// space, invisible characters such as U+200B, the joiners and the Hangul
// fillers, and the two characters whose own glyph is empty, U+2800 and
// U+1D159). It holds a control character when it has one of category Cc
// (U+0000, a bell, a tab or line break inside), a line or paragraph
// separator (U+2028, U+2029) inside, or text that is not well-formed: a lone
// surrogate (half of an emoji cut by a paste; the native side reads it as
// U+FFFD) or U+FFFD itself. An emoji's joiners and variation selectors are
// no controls. It is too long past its limit: NAME_LIMIT characters for a
// device's, a camera's and the home's, 50 for a group's and a scene's, 100
// for a floor-plan room's. These are names as entered; how names from
// outside show is bridge/names.ts's rule.
export const NAME_LIMIT = 80;
export type NameFault = 'blank' | 'control' | 'long';

const EDGE_BLANKS = /^\p{White_Space}+|\p{White_Space}+$/gu;
const CONTROL = /[\p{Cc}\p{Zl}\p{Zp}\p{Cs}\uFFFD]/u;

// `text` as a name of at most `limit` characters: without its blanks at both
// ends (empty when blank), and the first fault it has, or null.
export function checkedName(text: string, limit = NAME_LIMIT): { name: string; fault: NameFault | null } {
  const name = text.replace(EDGE_BLANKS, '');
  if (showsNothing(name)) return { name: '', fault: 'blank' };
  if (CONTROL.test(name)) return { name, fault: 'control' };
  return { name, fault: graphemes(name) > limit ? 'long' : null };
}

// What is wrong with `text` as a name of at most `limit` characters, in the
// sentence the native side and the camera helper give for `what` ("camera
// name", "group name" …); null when nothing is. A blank `optional` name is
// no fault: its default follows.
export function nameProblem(text: string, what: string, optional = false, limit = NAME_LIMIT): string | null {
  const { fault } = checkedName(text, limit);
  if (fault === null || (fault === 'blank' && optional)) return null;
  if (fault === 'blank') return `Enter a ${what}; it cannot be blank.`;
  if (fault === 'control') return `Enter a ${what} without control characters, such as tabs or line breaks.`;
  return `Enter a ${what} of at most ${limit} characters.`;
}

// A port as typed: 1 to 65535, in digits.
export function portFits(text: string): boolean {
  return /^\d{1,5}$/.test(text) && Number(text) >= 1 && Number(text) <= 65535;
}

// A count as the pages' English texts write it, with a thousands separator
// ("2,000").
const counts = new Intl.NumberFormat('en');
export function countText(count: number): string {
  return counts.format(count);
}

// A count of things, as "1 device" or "2,000 devices".
export function countOf(count: number, one: string, many: string): string {
  return count === 1 ? `1 ${one}` : `${countText(count)} ${many}`;
}

// A moment (seconds since 1970) as the desktop writes dates and times.
export function dateTimeText(seconds: unknown, locale?: string): string {
  if (typeof seconds !== 'number' || !Number.isFinite(seconds) || seconds <= 0) return '';
  return new Date(seconds * 1000).toLocaleString(locale, { dateStyle: 'medium', timeStyle: 'short' });
}

// What a file export answered, as one sentence: "<subject> is saved as
// <path>." once it is written ("saved", with the file's "path"), without the
// path when the answer has none; null when nothing was written (the dialog
// was dismissed).
export function savedSentence(subject: string, answer: unknown): string | null {
  if (typeof answer !== 'object' || answer === null) return null;
  const { saved, path } = answer as { saved?: unknown; path?: unknown };
  if (saved !== true) return null;
  return typeof path === 'string' && path ? `${subject} is saved as ${path}.` : `${subject} is saved.`;
}
