import { describe, expect, it } from "vitest";
import { applySignature, signatureBlock } from "./signature";

const BLOCK_A = '<div class="tarn-signature">-- <br>A</div>';
const QUOTE = '<div class="tarn-quote"><div>On x, y wrote:</div><blockquote>q</blockquote></div>';

describe("signatureBlock", () => {
  it.each([
    ["", ""],
    ["  \n ", ""],
    ["Gruß\nTeam", '<div class="tarn-signature">-- <br>Gruß<br>Team</div>'],
    ["  <b>&\"x\"  ", '<div class="tarn-signature">-- <br>&lt;b&gt;&amp;&quot;x&quot;</div>'],
  ])("%j", (signature, block) => {
    expect(signatureBlock(signature)).toBe(block);
  });
});

describe("applySignature", () => {
  it.each([
    ["a new message", "<div><br></div>", "A", `<div><br></div><br>${BLOCK_A}`],
    ["no signature", "<div><br></div>", "", "<div><br></div>"],
    ["above the quote", `<div><br></div>${QUOTE}`, "A", `<div><br></div>${BLOCK_A}<br>${QUOTE}`],
    ["replacing the block", `<p>x</p>${BLOCK_A}<br>${QUOTE}`, "B", `<p>x</p><div class="tarn-signature">-- <br>B</div><br>${QUOTE}`],
    ["removing the block", `<p>x</p>${BLOCK_A}`, " ", "<p>x</p>"],
    // only the first block is replaced; "$" in the signature is taken literally
    ["first block only", `${BLOCK_A}${BLOCK_A}`, "$&", `<div class="tarn-signature">-- <br>$&amp;</div>${BLOCK_A}`],
    // a class written another way is not the sanitiser's block
    ["foreign class form", "<div class='tarn-signature'>old</div>", "A", `<div class='tarn-signature'>old</div><br>${BLOCK_A}`],
  ])("%s", (_name, html, signature, result) => {
    expect(applySignature(html, signature)).toBe(result);
  });
});
