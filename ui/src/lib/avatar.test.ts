import { describe, expect, it } from "vitest";
import { accountFill, accountTextColor, avatarHue, avatarInitials } from "./avatar";

describe("avatarHue", () => {
  it.each([
    // key | expected hue (from an independent 32-bit reference computation)
    ["?", 160],
    ["a", 25],
    ["bob", 25],
    // the running value passes 2^31: a signed 32-bit step would index outside the list
    ["anna@example.org", 345],
    ["ANNA@Example.org", 345],
    // long keys: without the cut to 32 bits the value loses precision
    ["zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz@example.com", 160],
    // a character beyond U+FFFF counts once, by its high surrogate
    ["\u{1F600}x", 25],
  ])("%j gives %d", (key, hue) => {
    expect(avatarHue(key)).toBe(hue);
  });
});

describe("avatarInitials", () => {
  it.each([
    ["Anna Berg", "AB"],
    ["anna berg lind", "AB"],
    ["Anna", "A"],
    ["first.last@example.org", "FL"],
    ["anna@example.org", "AE"],
    ["a_b-c", "AB"],
    ['"Berg, Anna" (Vertrieb)', "BA"],
    ["[Team] | Ops", "TO"],
    ["\"'()|[]", "?"],
    ["", "?"],
    ["  \t ", "?"],
    ["\u{1D4D0}nna Berg", "\u{1D4D0}B"],
    ["Billing \u202eDesk", "BD"],
    ["\u2067\u200f\u05d0\u05d1 Berg\u2069", "\u05d0B"],
    ["\u{1F600}", "\u{1F600}"],
    ["éva ödön", "ÉÖ"],
  ])("%j gives %j", (text, want) => {
    expect(avatarInitials(text)).toBe(want);
  });
});

describe("account colours", () => {
  it.each([
    ["#e4f222", "var(--color-cherry)", "var(--color-on-cherry)"],
    ["#E4F222", "var(--color-cherry)", "var(--color-on-cherry)"],
    ["#e0195a", "#e0195a", "#ffffff"], // weighted about 92
    ["#d97706", "#d97706", "#ffffff"], // about 135
    ["#ffd700", "#ffd700", "#16110f"], // about 202
    ["#8c8c8c", "#8c8c8c", "#ffffff"], // exactly 140
    ["#8d8c8c", "#8d8c8c", "#16110f"], // just above 140
    ["#FFFFFF", "#FFFFFF", "#16110f"],
    ["red", "red", "#ffffff"],
    ["#abc", "#abc", "#ffffff"],
    ["#ffffffff", "#ffffffff", "#ffffff"],
    ["#gggggg", "#gggggg", "#ffffff"],
  ])("%s", (color, fill, text) => {
    expect(accountFill(color)).toBe(fill);
    expect(accountTextColor(color)).toBe(text);
  });
});
