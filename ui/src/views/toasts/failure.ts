import type { ErrorCode } from "../../api";
import type { UiTexts } from "../../texts";

/**
 * The text of a failure toast: what failed, then why. An "unknown" failure names the reason the
 * back end passed along (such as the system's answer when no program opens a file), as the
 * generic text alone would tell the user nothing.
 */
export function failureText(t: UiTexts, what: string, failure: { error: ErrorCode; detail?: string }): string {
  const detail = failure.detail?.trim();
  const reason = failure.error === "unknown" && detail ? detail : t.errors[failure.error];
  return `${what}: ${reason}`;
}
