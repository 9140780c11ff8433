// Runs inside the program's page during the composer flows (composer.test.mjs
// bundles it and hands it to the page as script): the sanitiser and its tables
// from the same sources the page is built from, checked by WebKit's own parser,
// and the meaning of composed HTML read back through the engine's styles.
import { sanitizeHtml } from "../src/html/sanitize";
import { SANITIZE_EXPECTED, SANITIZE_HOSTILE, hostileFaults } from "../src/test/sanitizeCases";

export { sanitizeHtml };

/** Every case of the sanitiser's tables that does not hold here, as readable findings. */
export function sanitiserFaults(): string[] {
  const faults: string[] = [];
  for (const [input, want] of SANITIZE_EXPECTED) {
    const out = sanitizeHtml(input);
    if (out !== want) faults.push(`${JSON.stringify(input)} gave ${JSON.stringify(out)}, not ${JSON.stringify(want)}`);
  }
  for (const [name, payload] of SANITIZE_HOSTILE) {
    for (const fault of hostileFaults(sanitizeHtml(payload), sanitizeHtml)) faults.push(`${name}: ${fault}`);
  }
  return faults;
}

/** A stretch of text with what a reader sees of it. */
export interface Run {
  text: string;
  bold: boolean;
  italic: boolean;
  /** "UL 1" for the first item of a bulleted list, "" outside lists. */
  item: string;
  href: string | null;
}

/** The runs of text, and the elements that are neither text formatting nor structure (an image, a script). */
export interface Meaning {
  runs: Run[];
  foreign: string[];
}

function itemOf(el: Element): string {
  const li = el.closest("li");
  const list = li?.parentElement;
  if (!li || !list) return "";
  return `${list.nodeName} ${Array.from(list.children).indexOf(li) + 1}`;
}

/** What a reader gets of an element: its text in runs of equal look, and what else it holds. */
export function meaningOf(root: Element): Meaning {
  const runs: Run[] = [];
  const walker = root.ownerDocument.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const text = (node.textContent ?? "").replace(/\s+/g, " ");
    const parent = node.parentElement;
    if (!parent || text.trim() === "") continue;
    const style = getComputedStyle(parent);
    const run = {
      text,
      bold: Number(style.fontWeight) >= 600,
      italic: style.fontStyle === "italic",
      item: itemOf(parent),
      href: parent.closest("a")?.getAttribute("href") ?? null,
    };
    const last = runs[runs.length - 1];
    if (last && last.bold === run.bold && last.italic === run.italic && last.item === run.item && last.href === run.href) {
      last.text += run.text;
    } else {
      runs.push(run);
    }
  }
  for (const run of runs) run.text = run.text.trim();
  const foreign = Array.from(root.querySelectorAll("img, script, style, svg, iframe, object, embed, form, input"));
  return { runs, foreign: foreign.map((el) => el.nodeName) };
}

/** The meaning of HTML as the program's engine shows it, read from a hidden element of the page. */
export function meaningOfHtml(html: string): Meaning {
  const holder = document.createElement("div");
  holder.hidden = true;
  holder.innerHTML = html;
  document.body.append(holder);
  try {
    return meaningOf(holder);
  } finally {
    holder.remove();
  }
}
