import { describe, expect, it } from "vitest";
import { frameDocument, keepBrokenImageSize, keepBrokenImageSizes, removeLinkTargets } from "./frame";

describe("frameDocument", () => {
  it("is the exact document with the narrow policy until remote content is allowed", () => {
    expect(frameDocument('<a target="_top" href="https://x">x</a>', false)).toBe(
      '<!doctype html><html><head><meta charset="utf-8">' +
        "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; script-src 'none'; " +
        "style-src 'unsafe-inline'; img-src data:; font-src data:; media-src data:; form-action 'none'\">" +
        '<base target="_blank"><style>' +
        "html{background:#fff;color:#111;font:14px/1.5 -apple-system,'Segoe UI',Roboto,Inter,sans-serif;}" +
        "body{margin:16px;overflow-wrap:anywhere;}img{max-width:100%;height:auto;}pre{white-space:pre-wrap;}" +
        "blockquote{margin:0 0 0 8px;padding-left:12px;border-left:2px solid #ccc;color:#555;}" +
        '</style></head><body><a href="https://x">x</a></body></html>',
    );
  });

  it("widens only the image sources once allowed", () => {
    const narrow = frameDocument("<p>x</p>", false);
    const wide = frameDocument("<p>x</p>", true);
    expect(wide).toBe(narrow.replace("img-src data:;", "img-src data: https: http:;"));
  });
});

describe("target rule", () => {
  it.each([
    ['<a target="_top" href="u">', '<a href="u">'],
    ["<a href='u' target='_self'>", "<a href='u'>"],
    ["<A TARGET = _parent href=u>", "<A href=u>"],
    ['<a href="u"\n\ttarget="x">t</a>', '<a href="u">t</a>'],
    // the second target of one tag stays
    ['<a target="a" target="b">', '<a target="b">'],
    // every link is handled, other elements are not
    ['<a target=x><area target=y><abbr target=z><a_b target=w><a target=v>', "<a><area target=y><abbr target=z><a_b target=w><a>"],
    ['<form target="x"><a9 target=y>', '<form target="x"><a9 target=y>'],
    // inside a value "target" is no attribute; a name merely ending in target neither
    ["<a title='a target=b' data-target=c target=d>", "<a title='a target=b' data-target=c>"],
    // a slash separates attributes as it does for the parser
    ["<a/target=_top href=u>", "<a/ href=u>"],
    // the search ends at the tag's end
    ['<a href="u">target="x"</a>', '<a href="u">target="x"</a>'],
    ["<a target>", "<a>"],
    ["plain text, no tags", "plain text, no tags"],
  ])("%j", (html, result) => {
    expect(removeLinkTargets(html)).toBe(result);
  });
});

describe("images that could not be loaded", () => {
  it.each<[string, string, string, string]>([
    ["both sides declared", '<img src="https://x.test/a.png" width="600" height="120">', "600px", "120px"],
    ["declared in pixels, with spaces", '<img src="https://x.test/a.png" width=" 40px " height="20">', "40px", "20px"],
    ["one side declared", '<img src="https://x.test/a.png" height="90">', "", "90px"],
    ["nothing declared", '<img src="https://x.test/a.png">', "", ""],
    ["a size that is not pixels", '<img src="https://x.test/a.png" width="50%" height="auto">', "", ""],
  ])("%s keep that size", (_, html, width, height) => {
    const doc = document.implementation.createHTMLDocument();
    doc.body.innerHTML = html;
    const img = doc.images[0];
    // the test DOM loads no image: this one has been tried and failed
    Object.defineProperty(img, "complete", { value: true });
    keepBrokenImageSizes(doc);
    expect([img.style.width, img.style.height]).toEqual([width, height]);
  });

  it("leave a loaded image to the frame style", () => {
    const doc = document.implementation.createHTMLDocument();
    doc.body.innerHTML = '<img src="data:image/png;base64,AA==" width="600" height="120">';
    const img = doc.images[0];
    Object.defineProperty(img, "complete", { value: true });
    Object.defineProperty(img, "naturalWidth", { value: 1200 });
    keepBrokenImageSize(img);
    expect(img.getAttribute("style")).toBeNull();
  });
});
