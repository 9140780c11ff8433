import { describe, expect, it } from "vitest";
import type { Folder } from "../api/types";
import { uiTexts } from "../texts";
import { folderDepth, folderLabel } from "./folders";

const folder = (over: Partial<Folder>): Folder => ({ path: "INBOX", name: "INBOX", delimiter: "/", unseen: 0, selectable: true, ...over });

describe("folderLabel and folderDepth", () => {
  it.each<[Partial<Folder>, string, string, number]>([
    [{ path: "INBOX", specialUse: "inbox" }, "Posteingang", "Inbox", 0],
    [{ path: "Work/Deleted", specialUse: "trash" }, "Papierkorb", "Bin", 0],
    [{ path: "Work/Projects/2024", name: "2024" }, "2024", "2024", 2],
    [{ path: "Work.Projects", delimiter: ".", name: "Projects" }, "Projects", "Projects", 1],
    [{ path: "a/b", delimiter: "" }, "b", "b", 1],
    [{ path: "Odd/", name: "Odd" }, "Odd", "Odd", 1],
    [{ path: "Notes", name: "Notes" }, "Notes", "Notes", 0],
    [{ path: "", name: "" }, "", "", 0],
  ])("%o gives %s / %s at depth %d", (over, de, en, depth) => {
    expect(folderLabel(folder(over), uiTexts.de)).toBe(de);
    expect(folderLabel(folder(over), uiTexts.en)).toBe(en);
    expect(folderDepth(folder(over))).toBe(depth);
  });
});
