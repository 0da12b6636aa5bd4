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

// A moment (seconds since 1970) as the desktop writes dates and times.
export function dateTimeText(seconds: unknown, locale?: string): string {
  if (typeof seconds !== 'number' || !Number.isFinite(seconds) || seconds <= 0) return '';
  return new Date(seconds * 1000).toLocaleString(locale, { dateStyle: 'medium', timeStyle: 'short' });
}
