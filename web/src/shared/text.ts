// Text helpers the sections share.

// The number of user-perceived characters (grapheme clusters) in `text`, as
// the native side counts the limits of names.
export function graphemes(text: string): number {
  const Segmenter = (Intl as unknown as { Segmenter?: typeof Intl.Segmenter }).Segmenter;
  if (!Segmenter) return [...text].length;
  let count = 0;
  for (const _ of new Segmenter(undefined, { granularity: 'grapheme' }).segment(text)) count++;
  return count;
}

// A name the native side keeps: not blank, at most `limit` characters.
export function nameFits(text: string, limit = 80): boolean {
  return text.trim() !== '' && graphemes(text) <= limit;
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
