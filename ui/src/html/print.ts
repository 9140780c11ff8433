// The print document of one message and the hidden frame that prints it.

import type { Address, MessageDetail } from "../api/types";
import { formatFullDate } from "../lib/format";
import { displayAddress } from "../lib/recipients";
import { escapeHtml } from "./escape";

// Remote images never print, whatever the reader allowed.
export const PRINT_POLICY =
  "default-src 'none'; script-src 'none'; style-src 'unsafe-inline'; img-src data:; form-action 'none'";

export const PRINT_STYLE =
  "body{font:13px/1.5 -apple-system,'Segoe UI',Roboto,Inter,sans-serif;color:#000;margin:24px}" +
  "h1{font-size:18px;font-weight:600;margin:0 0 12px}\n" +
  ".tarn-head{border-collapse:collapse;margin-bottom:16px}.tarn-head td{padding:1px 12px 1px 0;vertical-align:top}" +
  ".tarn-head td:first-child{color:#555}hr{border:0;border-top:1px solid #ccc;margin:12px 0 16px}img{max-width:100%}";

// Printing has its own labels: it follows the system language, not the page's text table.
const LABELS = {
  de: { from: "Von", to: "An", cc: "Cc", date: "Datum", attachments: "Anhänge" },
  en: { from: "From", to: "To", cc: "Cc", date: "Date", attachments: "Attachments" },
} as const;

function shownList(addresses: readonly Address[]): string {
  return addresses.map(displayAddress).join(", ");
}

export function printDocument(detail: MessageDetail, languageTag: string): string {
  const labels = languageTag.toLowerCase().startsWith("de") ? LABELS.de : LABELS.en;
  const subject = escapeHtml(detail.subject);
  const rows: [string, string][] = [
    [labels.from, displayAddress(detail.from)],
    [labels.to, shownList(detail.to)],
  ];
  if (detail.cc.length > 0) rows.push([labels.cc, shownList(detail.cc)]);
  rows.push([labels.date, formatFullDate(detail.date, languageTag)]);
  const table = rows.map(([label, value]) => `<tr><td>${label}</td><td>${escapeHtml(value)}</td></tr>`).join("");
  const attachments =
    detail.attachments.length > 0
      ? `<p>${labels.attachments}: ${escapeHtml(detail.attachments.map((a) => a.filename).join(", "))}</p>`
      : "";
  const content = detail.html
    ? detail.html
    : `<pre style="white-space:pre-wrap;font:inherit">${escapeHtml(detail.text ?? "")}</pre>`;
  return (
    '<!doctype html><html><head><meta charset="utf-8">' +
    `<meta http-equiv="Content-Security-Policy" content="${PRINT_POLICY}">` +
    `<title>${subject}</title><style>${PRINT_STYLE}</style></head>` +
    `<body><h1>${subject}</h1><table class="tarn-head">${table}</table>${attachments}<hr>${content}</body></html>`
  );
}

export const PRINT_REMOVE_AFTER_PRINT_MS = 500;
export const PRINT_REMOVE_AT_LATEST_MS = 600_000;

/**
 * Prints the message from a hidden sandboxed frame: the print dialog is allowed, scripts,
 * forms and pop-ups are not. Resolves once printing was asked for, or once a frame without
 * a window was dropped; rejects when the frame refuses to print.
 */
export function printMessage(detail: MessageDetail, languageTag: string): Promise<void> {
  return new Promise((resolve, reject) => {
    const frame = document.createElement("iframe");
    frame.setAttribute("sandbox", "allow-same-origin allow-modals");
    frame.setAttribute("aria-hidden", "true");
    frame.tabIndex = -1;
    frame.setAttribute("style", "position:fixed;left:-10000px;top:0;width:800px;height:600px;border:0");
    frame.srcdoc = printDocument(detail, languageTag);
    const remove = () => frame.remove();
    frame.addEventListener(
      "load",
      () => {
        const view = frame.contentWindow;
        if (!view) {
          remove();
          resolve();
          return;
        }
        view.addEventListener("afterprint", () => setTimeout(remove, PRINT_REMOVE_AFTER_PRINT_MS));
        setTimeout(remove, PRINT_REMOVE_AT_LATEST_MS);
        try {
          view.focus();
          view.print();
        } catch (e) {
          remove();
          reject(e);
          return;
        }
        // WebKitGTK runs no listener in a frame that may not run script, so "afterprint" is
        // never heard from this one; its print() returns only once the dialog has closed.
        setTimeout(remove, PRINT_REMOVE_AFTER_PRINT_MS);
        resolve();
      },
      { once: true },
    );
    document.body.appendChild(frame);
  });
}
