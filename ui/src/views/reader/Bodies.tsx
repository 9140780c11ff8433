import { ImageOff } from "lucide-react";
import { useEffect, useMemo, useRef, useState, type RefObject } from "react";
import { api } from "../../api";
import { frameDocument, keepBrokenImageSize, keepBrokenImageSizes } from "../../html";
import { linkPieces } from "../../lib";
import { useTexts } from "../../texts";

const MIN_HEIGHT = 120;

// The body frame the pointer went into last: its selection is what the user copies, as it would
// be if that frame had kept the focus.
let pointedFrame: HTMLIFrameElement | null = null;

function hasSelection(selection: Selection | null | undefined): selection is Selection {
  return !!selection && selection.rangeCount > 0 && !selection.isCollapsed;
}

/**
 * Keys typed while a frame has the focus stay in the frame's document, and a frame that runs no
 * script cannot hand them on (nor can the page listen there: the engine runs no listener in a
 * document that may not run scripts). So a frame that the pointer put the focus into gives it
 * back to `holder` at once, which leaves the selection being made in the frame as it is, and the
 * window's keys work again. The frame's own selection keys, copy and select all, are done from
 * here. A frame reached with Tab keeps the focus: its links are reached with the keyboard.
 */
function useFocusGivenBack(frameRef: RefObject<HTMLIFrameElement | null>, holderRef: RefObject<HTMLElement | null>) {
  useEffect(() => {
    const frame = frameRef.current;
    const holder = holderRef.current;
    if (!frame || !holder) return;
    let tabbing = false;
    const focusLeftHere = () => {
      const focused = document.activeElement;
      return focused === holder || focused === document.body || focused === null;
    };
    const onKeyDown = (e: KeyboardEvent) => {
      if (e.key === "Tab") {
        // the focus moves while this key is handled: a blur until then is the keyboard's
        tabbing = true;
        setTimeout(() => {
          tabbing = false;
        }, 0);
        return;
      }
      if (pointedFrame !== frame || !(e.ctrlKey || e.metaKey) || e.altKey || !focusLeftHere()) return;
      const key = e.key.toLowerCase();
      const inner = frame.contentWindow?.getSelection();
      const doc = frame.contentDocument;
      if ((key === "c" || key === "insert") && hasSelection(inner) && !hasSelection(window.getSelection()) && doc) {
        e.preventDefault();
        doc.execCommand("copy");
      } else if (key === "a" && inner && doc?.body) {
        e.preventDefault();
        inner.selectAllChildren(doc.body);
      }
    };
    const onBlur = () => {
      if (tabbing || document.activeElement !== frame) return;
      // after the press that moved the focus has been handled, so that its selection goes on
      setTimeout(() => {
        if (document.activeElement !== frame) return;
        pointedFrame = frame;
        // a selection left in the page would be copied in place of the frame's
        window.getSelection()?.removeAllRanges();
        holder.focus({ preventScroll: true });
      }, 0);
    };
    window.addEventListener("keydown", onKeyDown);
    window.addEventListener("blur", onBlur);
    return () => {
      window.removeEventListener("keydown", onKeyDown);
      window.removeEventListener("blur", onBlur);
      if (pointedFrame === frame) pointedFrame = null;
    };
  }, [frameRef, holderRef]);
}

/**
 * A received HTML body in a frame that runs no script, submits no form and cannot reach the
 * page; same origin only so that the page can read the document's height.
 */
export function HtmlBody({ html, allowRemote, title }: { html: string; allowRemote: boolean; title: string }) {
  const srcDoc = useMemo(() => frameDocument(html, allowRemote), [html, allowRemote]);
  const [height, setHeight] = useState(200);
  const frameRef = useRef<HTMLIFrameElement>(null);
  const holderRef = useRef<HTMLDivElement>(null);
  useFocusGivenBack(frameRef, holderRef);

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
    <div ref={holderRef} tabIndex={-1} className="outline-none">
      <iframe
        ref={frameRef}
        sandbox="allow-same-origin allow-popups"
        srcDoc={srcDoc}
        title={title}
        className="block w-full border-0"
        style={{ height, borderRadius: 12, background: "#ffffff" }}
      />
    </div>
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
