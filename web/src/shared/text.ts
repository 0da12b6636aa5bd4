// Text helpers the sections share.
import { showsNothing } from '../bridge/names';
import { BREAK_RUNS } from './grapheme_breaks';

// The classes of grapheme_breaks.ts (ICU's UGraphemeClusterBreak numbers;
// PICTOGRAPHIC: Extended_Pictographic, of the class Other).
const CONTROL = 1;
const CR = 2;
const EXTEND = 3;
const L = 4;
const LF = 5;
const LV = 6;
const LVT = 7;
const T = 8;
const V = 9;
const SPACING_MARK = 10;
const PREPEND = 11;
const REGIONAL_INDICATOR = 12;
const ZWJ = 17;
const PICTOGRAPHIC = 23;

// The starts of the runs of BREAK_RUNS and their classes, read once.
let runs: { starts: Uint32Array; classes: Uint8Array } | null = null;

function readRuns(): { starts: Uint32Array; classes: Uint8Array } {
  const starts: number[] = [];
  const classes: number[] = [];
  let at = 0;
  let digits = '';
  for (const char of BREAK_RUNS) {
    if (char >= 'A' && char <= 'Z') {
      at += parseInt(digits, 36);
      digits = '';
      starts.push(at);
      classes.push(char.charCodeAt(0) - 65);
    } else {
      digits += char;
    }
  }
  return { starts: Uint32Array.from(starts), classes: Uint8Array.from(classes) };
}

// The break class of a code point.
function breakClass(code: number): number {
  if (code < 0x7f) return code >= 0x20 ? 0 : code === 0x0d ? CR : code === 0x0a ? LF : CONTROL;
  runs ??= readRuns();
  const { starts, classes } = runs;
  let low = 0;
  let high = starts.length - 1;
  while (low < high) {
    const middle = (low + high + 1) >> 1;
    if (starts[middle] <= code) low = middle;
    else high = middle - 1;
  }
  return classes[low];
}

// The number of user-perceived characters (extended grapheme clusters) in
// `text`, as the native side counts the limits of names: by the rules of
// Unicode's text segmentation (UAX #29) of the version the web view's ICU
// implements, on the break classes of that ICU (grapheme_breaks.ts), so the
// count is the product's whatever Unicode the engine that runs the pages
// knows (a mark of a script newer than the web view's is a character of its
// own). A lone surrogate counts as one character, as a control.
export function graphemes(text: string): number {
  let count = 0;
  let previous = -1;
  // Regional indicators in a row up to the previous code point; whether the
  // previous code points are an Extended_Pictographic and its extenders, and
  // whether a joiner came right after such a run.
  let indicators = 0;
  let pictographic = false;
  let joinedPictographic = false;
  for (let index = 0; index < text.length; ) {
    const code = text.codePointAt(index)!;
    index += code > 0xffff ? 2 : 1;
    const current = breakClass(code);
    if (previous < 0 || breaksBetween(previous, current, indicators, joinedPictographic)) count++;
    indicators = current === REGIONAL_INDICATOR ? indicators + 1 : 0;
    joinedPictographic = current === ZWJ && pictographic;
    pictographic = current === PICTOGRAPHIC || (pictographic && current === EXTEND);
    previous = current;
  }
  return count;
}

// Whether a cluster ends between code points of the classes `before` and
// `after` (UAX #29's rules GB3 to GB999, in order).
function breaksBetween(before: number, after: number, indicators: number, joinedPictographic: boolean): boolean {
  if (before === CR && after === LF) return false;
  if (before === CONTROL || before === CR || before === LF) return true;
  if (after === CONTROL || after === CR || after === LF) return true;
  if (before === L && (after === L || after === V || after === LV || after === LVT)) return false;
  if ((before === LV || before === V) && (after === V || after === T)) return false;
  if ((before === LVT || before === T) && after === T) return false;
  if (after === EXTEND || after === ZWJ || after === SPACING_MARK) return false;
  if (before === PREPEND) return false;
  if (before === ZWJ && after === PICTOGRAPHIC && joinedPictographic) return false;
  if (before === REGIONAL_INDICATOR && after === REGIONAL_INDICATOR) return indicators % 2 === 0;
  return true;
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
const CONTROL_CHARACTER = /[\p{Cc}\p{Zl}\p{Zp}\p{Cs}\uFFFD]/u;

// `text` as a name of at most `limit` characters: without its blanks at both
// ends (empty when blank), and the first fault it has, or null.
export function checkedName(text: string, limit = NAME_LIMIT): { name: string; fault: NameFault | null } {
  const name = text.replace(EDGE_BLANKS, '');
  if (showsNothing(name)) return { name: '', fault: 'blank' };
  if (CONTROL_CHARACTER.test(name)) return { name, fault: 'control' };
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
