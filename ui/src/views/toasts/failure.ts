import type { ErrorCode, ErrorKind } from "../../api";
import type { UiTexts } from "../../texts";

/** A failure as the back end reports it: its code, the reason when it gave one, and its kind when it knows it. */
export interface Failure {
  error: ErrorCode;
  detail?: string;
  kind?: ErrorKind;
}

// The detail of a refused address is the address, ": " and the parser's reason, that of a
// refused attachment the file's name, ": " and the system's reason; the reason never holds
// ": ", so the address or name is everything before the last one.
function refusedName(detail: string | undefined): string | undefined {
  const end = detail?.lastIndexOf(": ") ?? -1;
  return end > 0 ? detail?.slice(0, end) : undefined;
}

/** The page's own text for a failure's kind, or undefined for a kind it does not know. */
export function kindText(t: UiTexts, kind: ErrorKind, detail?: string): string | undefined {
  switch (kind) {
    case "imapExpectsTls":
      return t.securityMismatch("IMAP", "tls");
    case "imapExpectsStarttls":
      return t.securityMismatch("IMAP", "starttls");
    case "smtpExpectsTls":
      return t.securityMismatch("SMTP", "tls");
    case "smtpExpectsStarttls":
      return t.securityMismatch("SMTP", "starttls");
    case "passwordStore":
      return t.errors.storage;
    case "addressRefused": {
      const address = refusedName(detail);
      return address === undefined ? undefined : t.errorKinds.addressRefused(address);
    }
    case "attachmentNotAFile":
    case "attachmentGone":
    case "attachmentTooLarge":
    case "attachmentUnreadable": {
      const file = refusedName(detail);
      return file === undefined ? undefined : t.errorKinds[kind](file);
    }
    case "diskFull":
    case "fileGone":
    case "fileDenied":
    case "fileUnreadable":
    case "notAFile":
    case "fileTooLarge":
    case "alreadyDone":
    case "sendUnconfirmed":
    case "messageTooLarge":
      return t.errorKinds[kind];
    default:
      return undefined;
  }
}

/**
 * Why something failed, as the user reads it: the page's text for the failure's kind, else the
 * text of the code, or the reason the back end passed along where the code's text would say
 * nothing or the wrong thing. An "unknown" failure names its reason (such as the system's answer
 * when no program opens a file); a "storage" failure that is not the password store's is one of a
 * file or folder and names the system's reason, or says so without one, as the code's text speaks
 * of the password store; a kind this page does not know names the back end's reason too.
 */
export function failureReason(t: UiTexts, failure: Failure): string {
  const { error, kind } = failure;
  const detail = failure.detail?.trim();
  const known = kind === undefined ? undefined : kindText(t, kind, detail);
  if (known !== undefined) return known;
  if (!detail) return error === "storage" ? t.dataFailed : t.errors[error];
  if (kind !== undefined || error === "unknown" || error === "storage") return detail;
  return t.errors[error];
}

/**
 * A failure in the page's own words alone, for a line beside a form: the text of its kind, else
 * of its code. A "storage" failure of no kind the page knows is one of the program's data, never
 * the password store's, whose text belongs to the kind "passwordStore" only.
 */
export function failureLine(t: UiTexts, failure: Failure): string {
  const known = failure.kind === undefined ? undefined : kindText(t, failure.kind, failure.detail);
  if (known !== undefined) return known;
  return failure.error === "storage" ? t.dataFailed : t.errors[failure.error];
}

/** The text of a failure toast: what failed, then why. */
export function failureText(t: UiTexts, what: string, failure: Failure): string {
  return `${what}: ${failureReason(t, failure)}`;
}
