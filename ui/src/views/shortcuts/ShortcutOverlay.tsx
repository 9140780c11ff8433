import { type KeyboardEvent, useLayoutEffect, useRef } from "react";
import { useTexts } from "../../texts";
import { ShortcutTable } from "./ShortcutTable";

/** The modal list of keyboard shortcuts; Escape or a click beside its content closes it. */
export function ShortcutOverlay({ onClose }: { onClose: () => void }) {
  const { t } = useTexts();
  const dialogRef = useRef<HTMLDialogElement>(null);

  useLayoutEffect(() => {
    const dialog = dialogRef.current;
    if (dialog && !dialog.open && typeof dialog.showModal === "function") dialog.showModal();
  }, []);

  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key !== "Escape") return;
    e.preventDefault();
    onClose();
  };

  return (
    <dialog
      ref={dialogRef}
      aria-label={t.shortcuts}
      className="card m-auto hidden border-0 text-ink-soft shadow-lift open:block"
      style={{ width: 440, maxWidth: "92vw", maxHeight: "92vh", padding: 24 }}
      onCancel={(e) => {
        e.preventDefault();
        onClose();
      }}
      onKeyDown={onKeyDown}
      // The backdrop and the dialog's own margin report the dialog itself as the target.
      onClick={(e) => {
        if (e.target === e.currentTarget) onClose();
      }}
    >
      <ShortcutTable />
    </dialog>
  );
}
