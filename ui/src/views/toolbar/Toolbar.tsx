import type { LucideIcon } from "lucide-react";
import { FolderInput } from "lucide-react";
import type { Folder } from "../../api";
import { folderLabel } from "../../lib";
import { useTexts } from "../../texts";

/** A toolbar's icon button; the title names the shortcut key when there is one. */
export function ToolbarButton({
  label,
  icon: Icon,
  shortcut,
  danger = false,
  onClick,
}: {
  label: string;
  icon: LucideIcon;
  shortcut?: string;
  danger?: boolean;
  onClick: () => void;
}) {
  return (
    <button
      type="button"
      className={`btn-icon${danger ? " hover:text-bad" : ""}`}
      title={shortcut ? `${label} (${shortcut})` : label}
      aria-label={label}
      onClick={onClick}
    >
      <Icon size={17} aria-hidden="true" />
    </button>
  );
}

export function ToolbarSeparator() {
  return <span aria-hidden="true" className="bg-line" style={{ width: 1, height: 20, margin: "0 6px", flexShrink: 0 }} />;
}

/**
 * A folder icon over a transparent native list, so the system draws the choice itself; the icon
 * looks and answers like the toolbar's buttons beside it, the focus ring included.
 */
export function MoveMenu({ folders, onMove }: { folders: Folder[]; onMove: (path: string) => void }) {
  const { t } = useTexts();
  return (
    <span className="btn-icon relative has-[select:focus-visible]:outline-2 has-[select:focus-visible]:outline-offset-2 has-[select:focus-visible]:outline-cherry">
      <FolderInput size={17} aria-hidden="true" />
      <select
        title={t.moveTo}
        aria-label={t.moveTo}
        value=""
        className="absolute inset-0 cursor-pointer opacity-0"
        onChange={(e) => {
          if (e.target.value !== "") onMove(e.target.value);
        }}
      >
        <option value="">{t.moveTo}</option>
        {folders.map((f) => (
          <option key={f.path} value={f.path}>
            {folderLabel(f, t)}
          </option>
        ))}
      </select>
    </span>
  );
}
