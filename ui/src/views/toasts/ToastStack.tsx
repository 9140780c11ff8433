import { CircleAlert, CircleCheck, Info, LoaderCircle, TriangleAlert } from "lucide-react";
import { useLayoutEffect, useState } from "react";
import { createPortal } from "react-dom";
import { useTexts } from "../../texts";
import type { Toast } from "./useToasts";

function ToastIcon({ kind }: { kind: Toast["kind"] }) {
  if (kind === "error") return <CircleAlert size={15} className="shrink-0 text-cherry" aria-hidden="true" />;
  if (kind === "warning") return <TriangleAlert size={15} className="shrink-0 text-warn" aria-hidden="true" />;
  if (kind === "info") return <Info size={15} className="shrink-0 opacity-70" aria-hidden="true" />;
  if (kind === "pending")
    return <LoaderCircle size={15} className="shrink-0 animate-spin opacity-70" aria-hidden="true" />;
  return <CircleCheck size={15} className="shrink-0 opacity-70" aria-hidden="true" />;
}

/**
 * The dialog shown last, while one is shown. A modal dialog covers the rest of the page with its
 * backdrop and takes its input away, so the toasts move into it while it is open: a failure
 * reported while the user is in the settings or the composer is seen and can be closed. A dialog
 * with controls where the toasts would lie (the composer's Send and attach, the settings' pane
 * of fields) gives the toasts a place of their own, marked data-toast-slot, where they take room
 * instead of covering them; a dialog without one has nothing there to cover.
 */
function useDialogShown(): HTMLDialogElement | null {
  const [dialog, setDialog] = useState<HTMLDialogElement | null>(null);
  // after every render: the views mount their dialogs only while they show them
  useLayoutEffect(() => {
    const dialogs = document.querySelectorAll("dialog");
    const last = dialogs.length > 0 ? dialogs[dialogs.length - 1] : null;
    if (last !== dialog) setDialog(last);
  });
  return dialog?.isConnected ? dialog : null;
}

export function ToastStack({ toasts, onDismiss }: { toasts: Toast[]; onDismiss: (id: string) => void }) {
  const { t } = useTexts();
  const dialog = useDialogShown();
  const slot = dialog?.querySelector<HTMLElement>("[data-toast-slot]") ?? null;
  const stack = (
    <div
      aria-live="polite"
      className={
        slot
          ? "pointer-events-none flex flex-col items-center"
          : "pointer-events-none fixed left-1/2 z-40 flex -translate-x-1/2 flex-col items-center"
      }
      style={slot ? { gap: 8, paddingTop: toasts.length > 0 ? 8 : 0 } : { bottom: 24, gap: 8 }}
    >
      {toasts.map((toast) => (
        <div
          key={toast.id}
          role="status"
          data-kind={toast.kind}
          className="pointer-events-auto flex items-center rounded-full bg-ink text-paper text-caption shadow-lift"
          style={{ minWidth: 280, padding: "8px 8px 8px 20px", gap: 12 }}
        >
          <ToastIcon kind={toast.kind} />
          <span className="flex-1">{toast.text}</span>
          {toast.action && (
            <button
              type="button"
              className="rounded-full font-medium bg-paper/15 hover:bg-paper/25"
              style={{ height: 32, padding: "0 14px" }}
              onClick={() => {
                toast.action!.run();
                onDismiss(toast.id);
              }}
            >
              {toast.action.label}
            </button>
          )}
          {/* an error or a warning stays until read, so it can always be closed, also beside its action */}
          {(!toast.action || toast.onClose || toast.kind === "error" || toast.kind === "warning") && (
            <button
              type="button"
              aria-label={t.close}
              className="flex shrink-0 items-center justify-center rounded-full hover:bg-paper/15"
              style={{ width: 32, height: 32 }}
              onClick={() => {
                toast.onClose?.();
                onDismiss(toast.id);
              }}
            >
              ×
            </button>
          )}
        </div>
      ))}
    </div>
  );
  return dialog ? createPortal(stack, slot ?? dialog) : stack;
}
