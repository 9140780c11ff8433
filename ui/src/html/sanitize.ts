const ALLOWED = new Set([
  "A", "B", "STRONG", "I", "EM", "U", "S", "P", "DIV", "SPAN", "BR", "HR", "UL", "OL", "LI",
  "BLOCKQUOTE", "PRE", "CODE", "H1", "H2", "H3", "H4", "TABLE", "THEAD", "TBODY", "TR", "TD", "TH",
]);

const REMOVED = new Set([
  "SCRIPT", "STYLE", "IFRAME", "OBJECT", "EMBED", "TEMPLATE", "NOSCRIPT", "TITLE", "SVG", "MATH",
  "TEXTAREA", "SELECT",
]);

/** In order of precedence: an element with both keeps the first. */
const KEPT_CLASSES = ["tarn-signature", "tarn-quote"];

const LINK_TARGET = /^(?:https?|mailto):/i;

// Only tag patterns run over the raw text. Event attributes and script addresses are left to the
// element walk, which drops every attribute but a checked href and a kept class: a pattern for
// them would also rewrite the message's own words (such as "if one = 5 then").
const DANGEROUS_ELEMENT = /<(script|style|iframe|object|embed|form)\b[\s\S]*?<\/\1\s*>/gi;
const DANGEROUS_TAG = /<\/?(script|style|iframe|object|embed|form|meta|link|base)\b[^>]*>/gi;

function clean(parent: Node): void {
  for (const node of Array.from(parent.childNodes)) {
    if (node.nodeType === Node.COMMENT_NODE) {
      // conditional comments can carry markup that another reader would bring to life
      node.remove();
      continue;
    }
    if (node.nodeType !== Node.ELEMENT_NODE) continue;
    const el = node as Element;
    const name = el.nodeName.toUpperCase();
    if (REMOVED.has(name)) {
      el.remove();
      continue;
    }
    clean(el);
    if (!ALLOWED.has(name)) {
      el.replaceWith(...Array.from(el.childNodes));
      continue;
    }
    const href = el.getAttribute("href");
    const kept = KEPT_CLASSES.find((c) => el.classList.contains(c));
    // A fresh element of the same name: removing attributes leaves state behind that the
    // serialiser writes back (the customised-element name of `is`), a new one carries nothing.
    const fresh = el.ownerDocument.createElement(name.toLowerCase());
    fresh.append(...Array.from(el.childNodes));
    if (name === "A" && href !== null) {
      const target = href.trim();
      if (LINK_TARGET.test(target)) fresh.setAttribute("href", target);
    }
    if (kept) fresh.setAttribute("class", kept);
    el.replaceWith(fresh);
  }
}

/** Composed HTML reduced to the allowed elements, links to http, https and mailto, and the kept classes. */
export function sanitizeHtml(html: string): string {
  const text = html.replace(DANGEROUS_ELEMENT, "").replace(DANGEROUS_TAG, "");
  const doc = new DOMParser().parseFromString(text, "text/html");
  clean(doc.body);
  return doc.body.innerHTML;
}
