import type { ErrorCode } from "../../api";
import type { UiTexts } from "../../texts";

/** A failure as the back end reports it: its code, and the reason when it gave one. */
export interface Failure {
  error: ErrorCode;
  detail?: string;
}

// The credential store's own failures: it cannot be reached, refuses the call, holds no password
// for the account, holds one that is not text, or takes no password that long. Every other
// "storage" failure is one of a file or folder, and its detail is the system's reason; a file
// whose name holds the store's words is still a file.
const CREDENTIAL_STORE_DETAIL =
  /^(Couldn't access platform secure storage|Platform secure storage failure|No matching entry found in secure storage)|^Data is not UTF-8 encoded$|^Attribute 'password encoded as UTF-16'/;

// An address the send refused before it reached any server: the address, then why the envelope
// cannot carry it. The code's own text would blame the server and name no address.
const REFUSED_ADDRESS_DETAIL = /: (Invalid input|Unbalanced angle bracket|Missing domain or user|Invalid email user|Invalid email domain)$/;

/**
 * Why something failed, as the user reads it: the text of the code, or the reason the back end
 * passed along where the code's text would say nothing or the wrong thing. An "unknown" failure
 * names its reason (such as the system's answer when no program opens a file); a failed file or
 * folder names the system's reason, as the code's text speaks of the password store; an address
 * refused before sending names that address.
 */
export function failureReason(t: UiTexts, failure: Failure): string {
  const { error } = failure;
  const detail = failure.detail?.trim();
  if (!detail) return t.errors[error];
  if (error === "unknown") return detail;
  if (error === "storage" && !CREDENTIAL_STORE_DETAIL.test(detail)) return detail;
  if (error === "smtpRejected" && REFUSED_ADDRESS_DETAIL.test(detail)) return detail;
  return t.errors[error];
}

/** The text of a failure toast: what failed, then why. */
export function failureText(t: UiTexts, what: string, failure: Failure): string {
  return `${what}: ${failureReason(t, failure)}`;
}
