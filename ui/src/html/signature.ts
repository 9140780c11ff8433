import { escapeHtml } from "./escape";

/** The signature as an HTML block under "-- "; "" when the signature is blank. */
export function signatureBlock(signature: string): string {
  const text = signature.trim();
  if (text === "") return "";
  return `<div class="tarn-signature">-- <br>${escapeHtml(text).replace(/\n/g, "<br>")}</div>`;
}

// Exactly as the sanitiser writes the kept class, so a cleaned draft is found too.
const SIGNATURE = /<div class="tarn-signature">[\s\S]*?<\/div>/;
const QUOTE_START = '<div class="tarn-quote"';

/** Replaces the signature block of the html, or inserts one above the quoted text (else at the end). */
export function applySignature(html: string, signature: string): string {
  const block = signatureBlock(signature);
  const old = SIGNATURE.exec(html);
  if (old) return html.slice(0, old.index) + block + html.slice(old.index + old[0].length);
  if (block === "") return html;
  const quote = html.indexOf(QUOTE_START);
  if (quote < 0) return `${html}<br>${block}`;
  return `${html.slice(0, quote)}${block}<br>${html.slice(quote)}`;
}
