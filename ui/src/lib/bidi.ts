/** The controls that set the direction of the text after them: embeddings, overrides, isolates and marks. */
const BIDI_CONTROLS = /[\u061c\u200e\u200f\u202a-\u202e\u2066-\u2069]/g;

/** The text without those controls, which take no room when drawn. */
export function withoutBidiControls(text: string): string {
  return text.replace(BIDI_CONTROLS, "");
}

/**
 * A file name as it is drawn: without the controls that would turn its end around, so
 * "invoice\u202efdp.exe" shows the ".exe" it is saved with, not ".pdf".
 */
export const shownFileName = withoutBidiControls;
