import { useEffect, useRef } from "react";
import type { UiTexts } from "../../texts";
import type { Toast } from "../toasts/useToasts";
import { canSelfUpdate, checkForUpdate, type Update } from "./updates";

export const RECHECK_INTERVAL_MS = 21_600_000;

/**
 * The main view's re-check: every six hours after mount (none at mount), one sticky toast per
 * newly found version. A language change restarts the timer; a failed tick is ignored.
 */
export function usePeriodicUpdateCheck(
  t: UiTexts,
  showToast: (toast: Omit<Toast, "id">, lifetime?: number) => string,
  onUpdate: ((update: Update) => Promise<void>) | undefined,
) {
  const lastAnnounced = useRef("");
  const latest = useRef({ showToast, onUpdate });
  latest.current = { showToast, onUpdate };

  useEffect(() => {
    const tick = async () => {
      const update = (await canSelfUpdate()) ? await checkForUpdate() : null;
      if (!update || update.version === lastAnnounced.current) return;
      lastAnnounced.current = update.version;
      const { showToast } = latest.current;
      showToast(
        {
          text: t.updateAvailable(update.version),
          kind: "info",
          action: {
            label: t.updateNow,
            run: () => {
              const install = latest.current.onUpdate;
              if (!install) return;
              install(update).catch(() => latest.current.showToast({ text: t.updateFailed, kind: "error" }, 4000));
            },
          },
        },
        0,
      );
    };
    const timer = setInterval(() => void tick().catch(() => {}), RECHECK_INTERVAL_MS);
    return () => clearInterval(timer);
  }, [t]);
}
