const formats = new Map<string, Intl.NumberFormat>();

/** A count with the digit grouping of the given locale. */
export function grouped(n: number, locale: string): string {
  let format = formats.get(locale);
  if (!format) {
    format = new Intl.NumberFormat(locale);
    formats.set(locale, format);
  }
  return format.format(n);
}
