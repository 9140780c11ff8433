import { LoaderCircle } from "lucide-react";
import { useTexts } from "../../texts";
import { Wordmark } from "../brand/Brand";

export interface SplashState {
  state: "checking" | "downloading";
  progress: number;
}

/** Covers the whole window while the program looks for or installs an update. */
export function UpdateSplash({ state, progress }: SplashState) {
  const { t } = useTexts();
  return (
    <div role="status" aria-live="polite" className="fixed inset-0 z-50 flex flex-col items-center justify-center bg-paper text-muted" style={{ gap: 20 }}>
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
  );
}
