const NAMED: Readonly<Record<string, string>> = {
  amp: "&",
  lt: "<",
  gt: ">",
  quot: '"',
  apos: "'",
  nbsp: " ",
};

const REPLACEMENT = "\uFFFD";

function decodeReference(match: string, body: string): string {
  if (body[0] !== "#") {
    const name = body.toLowerCase();
    return Object.hasOwn(NAMED, name) ? NAMED[name] : match;
  }
  const code = body[1] === "x" || body[1] === "X" ? parseInt(body.slice(2), 16) : parseInt(body.slice(1), 10);
  // a number beyond Unicode or a surrogate half names no character
  if (code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return REPLACEMENT;
  return String.fromCodePoint(code);
}

function decodeReferences(text: string): string {
  return text.replace(/&(#\d+|#x[0-9a-f]+|\w+);/gi, decodeReference);
}

function quoteLines(inner: string): string {
  // The quoted text is decoded here already; escaping it again keeps the outer pass from
  // reading decoded "<note>" as a tag or decoding "&amp;lt;" a second time.
  const text = htmlToText(inner).replace(/\s+$/, "").replace(/&/g, "&amp;").replace(/</g, "&lt;");
  return text
    .split("\n")
    .map((line) => (line === "" ? ">" : `> ${line}`))
    .join("\n");
}

function linkText(_match: string, href: string, content: string): string {
  const text = content.replace(/<[^>]+>/g, "").trim();
  if (text === "" || text === href || href.startsWith("mailto:")) return text || href;
  return `${text} (${href})`;
}

function tidyLine(line: string): string {
  // leading spaces go, but one stays before ">" so that quoted lines keep their shape
  return line
    .replace(/[ \t]+$/, "")
    .replace(/^ +/, (spaces: string, _at: number, whole: string) => (whole[spaces.length] === ">" ? " " : ""));
}

/** The plain-text part that travels beside composed HTML; always ends with one line feed. */
export function htmlToText(html: string): string {
  let text = html
    .replace(/\r?\n/g, " ")
    .replace(/<(script|style)[\s\S]*?<\/\1>/gi, "")
    .replace(/<blockquote\b[^>]*>([\s\S]*)<\/blockquote>/gi, (_m, inner: string) => `\n${quoteLines(inner)}\n`)
    .replace(/<a\b[^>]*href\s*=\s*"([^"]*)"[^>]*>([\s\S]*?)<\/a>/gi, linkText)
    .replace(/<br\s*\/?>/gi, "\n")
    .replace(/<li\b[^>]*>/gi, "\n• ")
    .replace(/<\/li>/gi, "")
    .replace(/<\/(ul|ol)>/gi, "\n\n")
    .replace(/<\/(p|div|h[1-6]|tr)>/gi, "\n")
    .replace(/<[^>]+>/g, "");
  text = decodeReferences(text);
  text = text.split("\n").map(tidyLine).join("\n");
  return `${text.replace(/\n{3,}/g, "\n\n").trim()}\n`;
}
