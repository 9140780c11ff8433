import type { ErrorKind } from "../api";
import { type UiTexts, uiTexts } from "../texts";

// What the back end answers when the data folder is full or read-only: the system's words with
// their number beside the kind, which alone the page goes by.
const FAILURES = [
  { name: "a full disk", detail: "No space left on device (os error 28)", kind: "diskFull" },
  { name: "a read-only file system", detail: "Read-only file system (os error 30)", kind: "fileDenied" },
  { name: "a data folder the user may not write", detail: "Permission denied (os error 13)", kind: "fileDenied" },
] as const satisfies readonly { name: string; detail: string; kind: ErrorKind }[];

export interface DiskFailure {
  name: string;
  texts: UiTexts;
  failure: { error: "storage"; detail: string; kind: "diskFull" | "fileDenied" };
}

/** Each failure in each language of the page, named "<failure> (<language>)" for a test table. */
export const DISK_FAILURES: DiskFailure[] = (["en", "de"] as const).flatMap((language) =>
  FAILURES.map(({ name, detail, kind }) => ({
    name: `${name} (${language})`,
    texts: uiTexts[language],
    failure: { error: "storage" as const, detail, kind },
  })),
);
