import type { Address } from "../api/types";

/** The name, " <", the address and ">" when the address has a name, else the address alone; "" for none. */
export function displayAddress(address: Address | null | undefined): string {
  if (!address) return "";
  return address.name ? `${address.name} <${address.address}>` : address.address;
}

const NEEDS_QUOTES = /[",<>@]/;

/** An address as a recipient entry; names that would confuse splitting are quoted. */
export function formatRecipient(address: Address): string {
  const name = address.name ?? "";
  if (name === "") return address.address;
  const shown = NEEDS_QUOTES.test(name) ? `"${name.replace(/"/g, "")}"` : name;
  return `${shown} <${address.address}>`;
}

/** Typed text as entries: "," and ";" separate, except inside double quotes or angle brackets. */
export function splitRecipients(text: string): string[] {
  const entries: string[] = [];
  let piece = "";
  let inQuotes = false;
  let inBrackets = false;
  const finish = () => {
    const entry = piece.trim();
    if (entry !== "") entries.push(entry);
    piece = "";
  };
  for (const ch of text) {
    if (ch === '"') inQuotes = !inQuotes;
    else if (ch === "<") inBrackets = true;
    else if (ch === ">") inBrackets = false;
    else if ((ch === "," || ch === ";") && !inQuotes && !inBrackets) {
      finish();
      continue;
    }
    piece += ch;
  }
  finish();
  return entries;
}

function stripOneQuotePair(text: string): string {
  let s = text;
  if (s.startsWith('"')) s = s.slice(1);
  if (s.endsWith('"')) s = s.slice(0, -1);
  return s;
}

/** The address of an entry: inside the first angle brackets, else the whole entry. */
export function addressPart(entry: string): string {
  const bracketed = /<([^>]+)>/.exec(entry);
  return stripOneQuotePair((bracketed ? bracketed[1] : entry).trim());
}

/** The name shown on a chip: the text before the first "<", unquoted; "" when there is no bracket. */
export function entryDisplayName(entry: string): string {
  const at = entry.indexOf("<");
  if (at < 0) return "";
  return stripOneQuotePair(entry.slice(0, at).trim());
}

// The local part stays ASCII: mail to one beyond it cannot be sent (the
// back end refuses it by name); international domains go out as A-labels.
const PLAUSIBLE_ADDRESS = /^[!-;=?A-~]+@[^\s@<>]+\.[^\s@<>]+$/;

export function isValidRecipient(entry: string): boolean {
  return PLAUSIBLE_ADDRESS.test(addressPart(entry));
}
