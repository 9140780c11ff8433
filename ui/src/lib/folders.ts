import type { Folder } from "../api/types";
import type { UiTexts } from "../texts/types";

function segments(folder: Pick<Folder, "path" | "delimiter">): string[] {
  return folder.path.split(folder.delimiter === "" ? "/" : folder.delimiter);
}

/** The display name of a folder: the role's name in the page language, else the last path segment. */
export function folderLabel(folder: Folder, t: UiTexts): string {
  if (folder.specialUse) return t.special[folder.specialUse];
  const parts = segments(folder);
  const last = parts[parts.length - 1];
  return last === "" ? folder.name : last;
}

/** Indentation level of a folder row; folders with a role always sit at the top level. */
export function folderDepth(folder: Folder): number {
  if (folder.specialUse) return 0;
  return Math.max(0, segments(folder).length - 1);
}
