type FormatKind = "time" | "dayMonth" | "numeric" | "full";

const DATE_OPTIONS: Record<FormatKind, Intl.DateTimeFormatOptions> = {
  time: { hour: "2-digit", minute: "2-digit" },
  dayMonth: { day: "numeric", month: "short" },
  numeric: { day: "2-digit", month: "2-digit", year: "numeric" },
  full: { dateStyle: "full", timeStyle: "short" },
};

// Building a formatter costs far more than using one, and a list formats a date per row.
const dateFormats = new Map<string, Intl.DateTimeFormat>();
const numberFormats = new Map<string, Intl.NumberFormat>();

function dateFormat(locale: string, kind: FormatKind): Intl.DateTimeFormat {
  const key = `${kind}\u0001${locale}`;
  let format = dateFormats.get(key);
  if (!format) {
    format = new Intl.DateTimeFormat(locale, DATE_OPTIONS[kind]);
    dateFormats.set(key, format);
  }
  return format;
}

/** The short date of a list row: the time today, day and month this year, else the full numeric date. */
export function formatListDate(date: string, locale: string): string {
  const when = new Date(date);
  const now = new Date();
  const sameYear = when.getFullYear() === now.getFullYear();
  if (sameYear && when.getMonth() === now.getMonth() && when.getDate() === now.getDate()) {
    return dateFormat(locale, "time").format(when);
  }
  return dateFormat(locale, sameYear ? "dayMonth" : "numeric").format(when);
}

/**
 * Builds the list's date formats ahead of its rows: the first use of a format loads its locale
 * data, which is better spent while the list is on its way than while its first rows render.
 */
export function prepareListDates(locale: string): void {
  const now = new Date();
  for (const kind of ["time", "dayMonth", "numeric"] as const) dateFormat(locale, kind).format(now);
}

export function formatFullDate(date: string, locale: string): string {
  return dateFormat(locale, "full").format(new Date(date));
}

const UNITS = ["B", "KB", "MB", "GB"] as const;

/** A byte count with a binary unit; the unit is chosen before rounding. */
export function formatSize(bytes: number, locale: string): string {
  let value = bytes;
  let unit = 0;
  while (value >= 1024 && unit < UNITS.length - 1) {
    value /= 1024;
    unit++;
  }
  const key = `${unit === 0 ? 0 : 1}\u0001${locale}`;
  let format = numberFormats.get(key);
  if (!format) {
    format = new Intl.NumberFormat(locale, { maximumFractionDigits: unit === 0 ? 0 : 1 });
    numberFormats.set(key, format);
  }
  return `${format.format(value)} ${UNITS[unit]}`;
}

const ROLE_LABELS: ReadonlyMap<string, string> = new Map([
  ["abuse", "Abuse"],
  ["admin", "Admin"],
  ["billing", "Billing"],
  ["buchhaltung", "Buchhaltung"],
  ["datenschutz", "Datenschutz"],
  ["dev", "Development"],
  ["hello", "Hallo"],
  ["help", "Hilfe"],
  ["hilfe", "Hilfe"],
  ["info", "Info"],
  ["jobs", "Jobs"],
  ["karriere", "Karriere"],
  ["kontakt", "Kontakt"],
  ["contact", "Kontakt"],
  ["legal", "Legal"],
  ["marketing", "Marketing"],
  ["noreply", "No-Reply"],
  ["no-reply", "No-Reply"],
  ["partner", "Partner"],
  ["postmaster", "Postmaster"],
  ["presse", "Presse"],
  ["pve", "Proxmox"],
  ["rechnung", "Rechnung"],
  ["sales", "Sales"],
  ["security", "Security"],
  ["social", "Social Media"],
  ["status", "Status"],
  ["support", "Support"],
  ["team", "Team"],
  ["vertrieb", "Vertrieb"],
  ["webmaster", "Webmaster"],
  ["monitoring", "Monitoring"],
]);

// The mail domains of the deployment this build serves.
const ORGANISATION_LABELS: ReadonlyMap<string, string> = new Map([
  ["tarnwick.de", "Tarnwick"],
  ["tarnwick.com", "Tarnwick"],
  ["tarnwick-labs.de", "Tarnwick Labs"],
  ["status.tarnwick.de", "Status Tarnwick"],
]);

/** A default display name for a role mailbox of a known organisation, else the empty text. */
export function senderLabel(address: string): string {
  const parts = address.trim().toLowerCase().split("@");
  if (parts.length !== 2 || parts[0] === "" || parts[1] === "") return "";
  const role = ROLE_LABELS.get(parts[0]);
  const organisation = ORGANISATION_LABELS.get(parts[1]);
  if (role === undefined || organisation === undefined) return "";
  if (organisation.toLowerCase().startsWith(role.toLowerCase())) return organisation;
  return `${role} | ${organisation}`;
}
