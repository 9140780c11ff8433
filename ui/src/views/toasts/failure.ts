import type { ErrorCode } from "../../api";
import type { UiTexts } from "../../texts";

// The credential store's own failures: it cannot be reached, refuses the call, holds a password
// that is not text, or takes no password that long. Every other "storage" failure is one of a file
// or folder, and its detail is the system's reason.
const CREDENTIAL_STORE_DETAIL = /secure storage|^Data is not UTF-8 encoded$|^Attribute 'password encoded as UTF-16'/;

function shownReason(t: UiTexts, error: ErrorCode, detail: string | undefined): string {
  if (!detail) return t.errors[error];
  if (error === "unknown") return detail;
  if (error === "storage" && !CREDENTIAL_STORE_DETAIL.test(detail)) return detail;
  return t.errors[error];
}

/**
 * The text of a failure toast: what failed, then why. An "unknown" failure names the reason the
 * back end passed along (such as the system's answer when no program opens a file), as the
 * generic text alone would tell the user nothing; so does a failed file or folder, whose fixed
 * text speaks of the password store.
 */
export function failureText(t: UiTexts, what: string, failure: { error: ErrorCode; detail?: string }): string {
  return `${what}: ${shownReason(t, failure.error, failure.detail?.trim())}`;
}
