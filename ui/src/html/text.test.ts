import { describe, expect, it } from "vitest";
import { escapeHtml, textToHtml } from "./escape";
import { htmlToText } from "./text";

describe("htmlToText", () => {
  it.each([
    ["empty text", "", "\n"],
    ["paragraphs", "<p>a</p><p>b</p>", "a\nb\n"],
    ["list", "<ul><li>x</li><li>y</li></ul>", "• x\n• y\n"],
    ["table row", "<tr><td>a</td><td>b</td></tr>", "ab\n"],
    ["source line breaks are spaces", "a\r\nb\nc", "a b c\n"],
    ["script and style vanish", "a<script>x()</script><STYLE>p{}</STYLE>b", "ab\n"],
    ["link text equals href", '<a href="https://a">https://a</a>', "https://a\n"],
    ["mailto link", '<a href="mailto:x@y">Write to X</a>', "Write to X\n"],
    ["link with text", '<a href="https://a">docs</a>', "docs (https://a)\n"],
    ["link with markup in its text", '<a class="l" href="https://a"><b> docs </b></a>', "docs (https://a)\n"],
    ["link without text", '<a href="https://a"></a>', "https://a\n"],
    ["single-quoted href is not a link", "<a href='https://a'>docs</a>", "docs\n"],
    ["br forms", "a<br>b<BR/>c<br />d", "a\nb\nc\nd\n"],
    ["headings and divs", "<h1>T</h1><div>x</div>", "T\nx\n"],
    ["runs of blank lines shrink to one", "a<br><br><br><br>b", "a\n\nb\n"],
    ["trailing blanks and leading spaces go, tabs stay", "<div>  a  </div><div>\tb\t</div>", "a\n\tb\n"],
    ["named references", "&amp; &LT;x&gt; &quot;q&quot; &apos;s&apos; a&NBSP;b", "& <x> \"q\" 's' a b\n"],
    ["numeric references", "&#x41;&#65;&#X42;", "AAB\n"],
    ["unknown names stay", "&copy; &foo; &constructor; &__proto__;", "&copy; &foo; &constructor; &__proto__;\n"],
    ["decoded once outside quotes", "&amp;lt;note&amp;gt;", "&lt;note&gt;\n"],
    ["escaped tag outside quotes", "&lt;note&gt;", "<note>\n"],
    ["beyond U+10FFFF", "a&#1114112;b&#x110000;c", "a\uFFFDb\uFFFDc\n"],
    ["huge number", `a&#${"9".repeat(400)};b`, "a\uFFFDb\n"],
    ["surrogates", "a&#xD800;b&#57343;c", "a\uFFFDb\uFFFDc\n"],
    ["highest code point", "&#x10FFFF;", "\u{10FFFF}\n"],
  ])("%s", (_name, html, want) => {
    expect(htmlToText(html)).toBe(want);
  });

  it.each([
    ["lines and an empty line", "<blockquote>a<br><br>b</blockquote>", "> a\n>\n> b\n"],
    ["nested quotes", "<blockquote>a<blockquote>b</blockquote></blockquote>", "> a\n> > b\n"],
    [
      "two quotes form one block",
      "<blockquote>a</blockquote>mid<blockquote>b</blockquote>",
      "> amidb\n",
    ],
    ["an escaped tag inside a quote stays as typed", "<blockquote>&lt;note&gt;</blockquote>", "> <note>\n"],
    ["references inside a quote are decoded once", "<blockquote>&amp;lt;b&amp;gt; &amp;amp;</blockquote>", "> &lt;b&gt; &amp;\n"],
    ["a reference beyond Unicode inside a quote", "<blockquote>&amp;#1114112;</blockquote>", "> &#1114112;\n"],
    ["text around a quote", "<p>Hi</p><blockquote><p>x</p></blockquote><p>Bye</p>", "Hi\n\n> x\nBye\n"],
  ])("quotes: %s", (_name, html, want) => {
    expect(htmlToText(html)).toBe(want);
  });

  it("renders a reply with signature and quote in order", () => {
    const html =
      "<p>Thanks</p>" +
      '<div class="tarn-signature">-- <br>Anna<br>Team</div><br>' +
      '<div class="tarn-quote">On 5 Dec, Bob wrote:<br><blockquote>Hello<br>World</blockquote></div>';
    expect(htmlToText(html)).toBe("Thanks\n--\nAnna\nTeam\n\nOn 5 Dec, Bob wrote:\n\n> Hello\n> World\n");
  });
});

describe("escapeHtml and textToHtml", () => {
  it.each([
    ["a<b & c>d", "a&lt;b &amp; c&gt;d"],
    ['say "hi"', "say &quot;hi&quot;"],
    ["it's", "it's"],
    ["&lt;", "&amp;lt;"],
  ])("escapeHtml(%j)", (text, want) => {
    expect(escapeHtml(text)).toBe(want);
  });

  it.each([
    ["a\r\nb", "a<br>b"],
    ["a\nb\n", "a<br>b<br>"],
    // Old Mac line ends: each lone CR is a line break of its own.
    ["a\rb\rc", "a<br>b<br>c"],
    ["a\r\rb", "a<br><br>b"],
    ["a\n\r\nb\r", "a<br><br>b<br>"],
    ["<x>\n&", "&lt;x&gt;<br>&amp;"],
  ])("textToHtml(%j)", (text, want) => {
    expect(textToHtml(text)).toBe(want);
  });
});
