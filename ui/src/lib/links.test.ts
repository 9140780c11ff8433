import { describe, expect, it } from "vitest";
import { linkPieces } from "./links";

const links = (text: string) => linkPieces(text).filter((p) => p.link).map((p) => p.text);

describe("linkPieces", () => {
  it.each([
    ["see https://a.de/x.", ["https://a.de/x"]],
    ["(http://a.de/p)", ["http://a.de/p"]],
    ["[https://a.de]", ["https://a.de"]],
    ["HTTPS://a.de and Http://b.de", []],
    ["go to https://a.de/?q=1&r=2!?", ["https://a.de/?q=1&r=2"]],
    ['"https://a.de/q" <http://b.de> \'https://c.de\'', ["https://a.de/q", "http://b.de", "https://c.de"]],
    ["two https://a.de, http://b.de;", ["https://a.de", "http://b.de"]],
    ["ftp://a.de mailto:x@y.z", []],
    ["https://a.de/x.y/z", ["https://a.de/x.y/z"]],
  ])("%j", (text, found) => {
    expect(links(text)).toEqual(found);
  });

  it("keeps every character of the text in order", () => {
    const text = "a https://x.de. b\nhttp://y.de";
    expect(linkPieces(text).map((p) => p.text).join("")).toBe(text);
    expect(linkPieces(text)).toEqual([
      { text: "a ", link: false },
      { text: "https://x.de", link: true },
      { text: ". b\n", link: false },
      { text: "http://y.de", link: true },
    ]);
  });
});
