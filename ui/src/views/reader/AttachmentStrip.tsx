import { Download, ExternalLink, Paperclip } from "lucide-react";
import type { MessageDetail } from "../../api";
import { formatSize, shownFileName } from "../../lib";
import { useTexts } from "../../texts";

export type AttachmentMode = "open" | "save";

export function AttachmentStrip({
  detail,
  onAttachment,
}: {
  detail: MessageDetail;
  onAttachment: (detail: MessageDetail, index: number, mode: AttachmentMode) => void;
}) {
  const { t, locale } = useTexts();
  const total = detail.attachments.reduce((sum, a) => sum + a.size, 0);
  const previews = detail.attachments.filter((a) => a.preview);
  return (
    <div className="flex flex-col gap-2">
      <p className="flex items-center text-muted" style={{ fontSize: 12 }}>
        <Paperclip size={12} aria-hidden="true" />
        {` ${t.attachments(detail.attachments.length)} · ${formatSize(total, locale)}`}
      </p>
      <ul className="flex flex-wrap gap-2">
        {detail.attachments.map((a) => {
          const name = shownFileName(a.filename);
          return (
            <li
              key={a.index}
              className="flex items-center gap-2 rounded-full bg-sand text-ink-soft"
              style={{ padding: "2px 4px 2px 12px", fontSize: 13 }}
            >
              <span className="truncate" style={{ maxWidth: 220 }} title={name}>
                <bdi>{name}</bdi>
              </span>
              <span className="text-muted tnum">{formatSize(a.size, locale)}</span>
              <button
                type="button"
                className="btn-icon"
                style={{ width: 26, height: 26 }}
                title={t.open}
                aria-label={`${t.open}: ${name}`}
                onClick={() => onAttachment(detail, a.index, "open")}
              >
                <ExternalLink size={13} aria-hidden="true" />
              </button>
              <button
                type="button"
                className="btn-icon"
                style={{ width: 26, height: 26 }}
                title={t.save}
                aria-label={`${t.save}: ${name}`}
                onClick={() => onAttachment(detail, a.index, "save")}
              >
                <Download size={13} aria-hidden="true" />
              </button>
            </li>
          );
        })}
      </ul>
      {previews.length > 0 && (
        <div className="flex flex-wrap gap-2">
          {previews.map((a) => (
            <button
              key={a.index}
              type="button"
              title={shownFileName(a.filename)}
              className="overflow-hidden rounded-xl border-0 bg-sand p-0"
              style={{ cursor: "pointer" }}
              onClick={() => onAttachment(detail, a.index, "open")}
            >
              <img
                src={a.preview}
                alt={shownFileName(a.filename)}
                className="block"
                style={{ maxWidth: 320, maxHeight: 192, width: "auto", height: "auto", objectFit: "contain" }}
              />
            </button>
          ))}
        </div>
      )}
    </div>
  );
}
