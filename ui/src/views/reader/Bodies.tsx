import { ImageOff } from "lucide-react";
import { useEffect, useMemo, useRef, useState } from "react";
import { api } from "../../api";
import { frameDocument, keepBrokenImageSize, keepBrokenImageSizes } from "../../html";
import { linkPieces } from "../../lib";
import { useTexts } from "../../texts";

const MIN_HEIGHT = 120;

/**
 * A received HTML body in a frame that runs no script, submits no form and cannot reach the
 * page; same origin only so that the page can read the document's height.
 */
export function HtmlBody({ html, allowRemote, title }: { html: string; allowRemote: boolean; title: string }) {
  const srcDoc = useMemo(() => frameDocument(html, allowRemote), [html, allowRemote]);
  const [height, setHeight] = useState(200);
  const frameRef = useRef<HTMLIFrameElement>(null);

  useEffect(() => {
    const frame = frameRef.current;
    if (!frame) return;
    let observer: ResizeObserver | undefined;
    // load and error events do not bubble: caught on the way down, for images failing late
    const onError = (e: Event) => {
      const target = e.target as Element | null;
      if (target?.tagName === "IMG") keepBrokenImageSize(target as HTMLImageElement);
    };
    const measure = () => {
      const doc = frame.contentDocument;
      const root = doc?.documentElement;
      if (!doc || !root) return;
      keepBrokenImageSizes(doc);
      doc.addEventListener("error", onError, true);
      const update = () => setHeight(Math.max(MIN_HEIGHT, root.scrollHeight));
      update();
      observer?.disconnect();
      if (typeof ResizeObserver === "function") {
        observer = new ResizeObserver(update);
        observer.observe(root);
      }
    };
    frame.addEventListener("load", measure);
    if (frame.contentDocument?.readyState === "complete") measure();
    return () => {
      frame.removeEventListener("load", measure);
      observer?.disconnect();
    };
  }, [srcDoc]);

  return (
    <iframe
      ref={frameRef}
      sandbox="allow-same-origin allow-popups"
      srcDoc={srcDoc}
      title={title}
      className="block w-full border-0"
      style={{ height, borderRadius: 12, background: "#ffffff" }}
    />
  );
}

/** A plain-text body; web addresses open in the system browser, nothing else is interpreted. */
export function TextBody({ text }: { text: string }) {
  const pieces = useMemo(() => linkPieces(text), [text]);
  return (
    <div
      className="selectable text-ink-soft"
      style={{ whiteSpace: "pre-wrap", overflowWrap: "anywhere", fontSize: 15, lineHeight: 1.6 }}
    >
      {pieces.map((piece, i) =>
        piece.link ? (
          <a
            key={i}
            href={piece.text}
            className="text-cherry"
            style={{ textDecoration: "underline", textDecorationThickness: 1, textUnderlineOffset: 2 }}
            onClick={(e) => {
              e.preventDefault();
              api.app.openExternal(piece.text).catch(() => {});
            }}
          >
            {piece.text}
          </a>
        ) : (
          piece.text
        ),
      )}
    </div>
  );
}

export function RemoteBanner({ onAllow }: { onAllow: () => void }) {
  const { t } = useTexts();
  return (
    <div className="flex items-center gap-3 rounded-xl bg-sand text-ink-soft" style={{ padding: "8px 12px", fontSize: 13 }}>
      <ImageOff size={16} aria-hidden="true" className="shrink-0" />
      <span className="flex-1">{t.remoteBlocked}</span>
      <button type="button" className="btn-secondary bg-tile" style={{ height: 30 }} onClick={onAllow}>
        {t.loadRemote}
      </button>
    </div>
  );
}
