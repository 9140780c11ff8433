import { withoutBidiControls } from "./bidi";

export const AVATAR_HUES = [345, 25, 95, 160, 205, 265] as const;

/** The accent stands in for this stored account colour. */
const ACCENT_ACCOUNT_COLOR = "#e4f222";

/** A stable hue for a correspondent: the same key in any letter case gives the same hue. */
export function avatarHue(key: string): number {
  let h = 0;
  // one step per character; beyond U+FFFF only the high surrogate counts
  for (const ch of key.toLowerCase()) {
    // h * 31 + c stays below 2^53, so the sum is exact before it is cut to 32 bits
    h = (h * 31 + ch.charCodeAt(0)) >>> 0;
  }
  return AVATAR_HUES[h % AVATAR_HUES.length];
}

/** One or two upper-case initials of a name or an address, or "?". */
export function avatarInitials(text: string): string {
  // A direction control takes no room: as an initial it would leave the letter out.
  const parts = withoutBidiControls(text)
    .replace(/["'()|[\]]/g, " ")
    .split(/[\s@._-]+/)
    .filter((part) => part !== "");
  if (parts.length === 0) return "?";
  const first = (part: string) => String.fromCodePoint(part.codePointAt(0)!);
  const initials = parts.length >= 2 ? first(parts[0]) + first(parts[1]) : first(parts[0]);
  return initials.toUpperCase();
}

const isAccent = (color: string) => color.toLowerCase() === ACCENT_ACCOUNT_COLOR;

export function accountFill(color: string): string {
  return isAccent(color) ? "var(--color-cherry)" : color;
}

/** Dark text on light fills, white text otherwise, by the weighted brightness of the colour. */
export function accountTextColor(color: string): string {
  if (isAccent(color)) return "var(--color-on-cherry)";
  if (!/^#[0-9a-f]{6}$/i.test(color)) return "#ffffff";
  const r = parseInt(color.slice(1, 3), 16);
  const g = parseInt(color.slice(3, 5), 16);
  const b = parseInt(color.slice(5, 7), 16);
  // compared scaled by 1000 so the boundary of exactly 140 is exact
  return 299 * r + 587 * g + 114 * b > 140_000 ? "#16110f" : "#ffffff";
}
