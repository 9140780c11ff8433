import { LoaderCircle } from "lucide-react";
import { useEffect, useRef } from "react";
import { useTexts } from "../../texts";
import { Wordmark } from "../brand/Brand";

export interface SplashState {
  state: "checking" | "downloading";
  progress: number;
}

/**
 * Covers the whole window while the program looks for or installs an update. It is a modal
 * dialog of its own, so it also covers a settings dialog that stays open beneath it.
 */
export function UpdateSplash({ state, progress }: SplashState) {
  const { t } = useTexts();
  const dialogRef = useRef<HTMLDialogElement>(null);
  useEffect(() => {
    const dialog = dialogRef.current;
    if (!dialog || dialog.open) return;
    if (typeof dialog.showModal === "function") dialog.showModal();
    else dialog.setAttribute("open", "");
  }, []);
  return (
    <dialog
      ref={dialogRef}
      className="fixed inset-0 z-50 m-0 h-full max-h-none w-full max-w-none border-0 bg-paper p-0 text-muted"
      onCancel={(e) => e.preventDefault()}
    >
      <div role="status" aria-live="polite" className="flex h-full flex-col items-center justify-center" style={{ gap: 20 }}>
        <Wordmark large />
        <div className="flex items-center" style={{ gap: 8, fontSize: 14 }}>
          <LoaderCircle size={16} className="animate-spin text-cherry" aria-hidden="true" />
          <span>{state === "checking" ? t.updateChecking : t.updateInstalling}</span>
        </div>
        {state === "downloading" && (
          <div
            role="progressbar"
            aria-valuemin={0}
            aria-valuemax={100}
            aria-valuenow={progress}
            className="overflow-hidden rounded-full bg-sand"
            style={{ width: 256 }}
          >
            <div className="bg-cherry transition-[width]" style={{ height: 6, width: `${progress}%` }} />
          </div>
        )}
      </div>
    </dialog>
  );
}
