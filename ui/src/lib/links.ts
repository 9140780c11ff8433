/** A run of plain text, or a web address to be drawn as a link. */
export interface TextPiece {
  text: string;
  link: boolean;
}

// Lower-case schemes only; the address ends before white space, quotes, angle brackets, ")" and "]".
const WEB_ADDRESS = /https?:\/\/[^\s<>"')\]]*/g;
const TRAILING_PUNCTUATION = /[.,;:!?]+$/;

/** Splits plain text into text and web addresses; punctuation after an address stays text. */
export function linkPieces(text: string): TextPiece[] {
  const pieces: TextPiece[] = [];
  let rest = 0;
  for (const match of text.matchAll(WEB_ADDRESS)) {
    const start = match.index;
    const address = match[0].replace(TRAILING_PUNCTUATION, "");
    if (start > rest) pieces.push({ text: text.slice(rest, start), link: false });
    pieces.push({ text: address, link: true });
    rest = start + address.length;
  }
  if (rest < text.length) pieces.push({ text: text.slice(rest), link: false });
  return pieces;
}
