// The document of a received message's frame. The message runs under its own
// policy: no script, no outside resource but (once allowed) images, no form.

export const FRAME_STYLE =
  "html{background:#fff;color:#111;font:14px/1.5 -apple-system,'Segoe UI',Roboto,Inter,sans-serif;}" +
  "body{margin:16px;overflow-wrap:anywhere;}img{max-width:100%;height:auto;}pre{white-space:pre-wrap;}" +
  "blockquote{margin:0 0 0 8px;padding-left:12px;border-left:2px solid #ccc;color:#555;}";

export function framePolicy(allowRemote: boolean): string {
  const images = allowRemote ? "data: https: http:" : "data:";
  return (
    "default-src 'none'; script-src 'none'; style-src 'unsafe-inline'; " +
    `img-src ${images}; font-src data:; media-src data:; form-action 'none'`
  );
}

const ANCHOR_TAG = /<a(?![A-Za-z0-9_])[^>]*>/gi;

// Where the first attribute named "target" starts (with the white space before
// it) and ends (after its value), read the way a parser reads a start tag.
function targetSpan(tag: string): [number, number] | undefined {
  let i = 2;
  const n = tag.length - 1;
  const isSpace = (c: string) => c === " " || c === "\t" || c === "\n" || c === "\r" || c === "\f";
  while (i < n) {
    const blankStart = i;
    while (i < n && (isSpace(tag[i]) || tag[i] === "/")) i++;
    const nameStart = i;
    while (i < n && !isSpace(tag[i]) && tag[i] !== "/" && tag[i] !== "=") i++;
    if (i === nameStart) {
      if (i < n) i++;
      continue;
    }
    const name = tag.slice(nameStart, i);
    let end = i;
    let j = i;
    while (j < n && isSpace(tag[j])) j++;
    if (tag[j] === "=") {
      j++;
      while (j < n && isSpace(tag[j])) j++;
      const quote = tag[j];
      if (quote === '"' || quote === "'") {
        const close = tag.indexOf(quote, j + 1);
        j = close < 0 || close > n ? n : close + 1;
      } else {
        while (j < n && !isSpace(tag[j])) j++;
      }
      end = j;
    }
    if (name.toLowerCase() === "target") {
      let start = nameStart;
      while (start > blankStart && isSpace(tag[start - 1])) start--;
      return [start, end];
    }
    i = end;
  }
  return undefined;
}

/** Drops the first target attribute of every link's start tag, so the base element's "_blank" holds. */
export function removeLinkTargets(html: string): string {
  return html.replace(ANCHOR_TAG, (tag) => {
    const span = targetSpan(tag);
    return span ? tag.slice(0, span[0]) + tag.slice(span[1]) : tag;
  });
}

export function frameDocument(html: string, allowRemote: boolean): string {
  return (
    '<!doctype html><html><head><meta charset="utf-8">' +
    `<meta http-equiv="Content-Security-Policy" content="${framePolicy(allowRemote)}">` +
    `<base target="_blank"><style>${FRAME_STYLE}</style></head>` +
    `<body>${removeLinkTargets(html)}</body></html>`
  );
}

const PIXELS = /^\s*(\d+(?:\.\d+)?)(?:px)?\s*$/i;

/**
 * Gives every image of a message that could not be loaded the size its width and height
 * attributes declare. The frame style lets an image's height follow its width, which a broken
 * image, having no shape of its own, turns into a square as wide as the card. An image that
 * declares no size keeps none.
 */
export function keepBrokenImageSizes(doc: Document): void {
  for (const img of Array.from(doc.images)) keepBrokenImageSize(img);
}

export function keepBrokenImageSize(img: HTMLImageElement): void {
  if (!img.complete || img.naturalWidth > 0) return;
  for (const side of ["width", "height"] as const) {
    const declared = PIXELS.exec(img.getAttribute(side) ?? "");
    if (declared) img.style.setProperty(side, `${declared[1]}px`);
  }
}
