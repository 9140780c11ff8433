import { LoaderCircle, TriangleAlert } from "lucide-react";
import { useTexts } from "../../texts";
import { Wordmark } from "../brand/Brand";
import { type Failure, failureReason } from "../toasts/failure";

export interface AccountsUnreadableProps {
  failure: Failure;
  /** Reads the list again; true while that is under way. */
  onRetry: () => void;
  retrying: boolean;
}

/**
 * The window at start when the list of accounts is there but cannot be read. It stands in for the
 * sign-in view: signing in would have to write the list, and a list built from nothing would
 * replace the accounts the file still holds.
 */
export function AccountsUnreadable({ failure, onRetry, retrying }: AccountsUnreadableProps) {
  const { t } = useTexts();
  const texts = t.accountsUnreadable;
  const kind = failure.kind;
  const known =
    kind === "fileDenied" || kind === "fileUnreadable" || kind === "notAFile" || kind === "fileTooLarge";
  return (
    <div className="h-full overflow-y-auto bg-paper" style={{ padding: 24 }}>
      <div className="mx-auto flex min-h-full flex-col justify-center" style={{ maxWidth: 480 }}>
        <div className="flex justify-center" style={{ marginBottom: 28 }}>
          <Wordmark large />
        </div>
        <section className="card" style={{ padding: 32 }} role="alert" aria-labelledby="accounts-unreadable-title">
          <h1 id="accounts-unreadable-title" className="flex items-center text-subheading" style={{ gap: 10 }}>
            <TriangleAlert size={20} className="shrink-0 text-bad" aria-hidden="true" />
            {texts.title}
          </h1>
          <p className="text-sm" style={{ marginTop: 12 }}>
            {known ? texts[kind] : texts.other}
          </p>
          {/* Without a kind the page has words for, the system's reason is all that names the cause. */}
          {!known && (
            <p className="text-caption text-muted" style={{ marginTop: 8 }}>
              {failureReason(t, failure)}
            </p>
          )}
          <p className="text-sm text-muted" style={{ marginTop: 12 }}>
            {texts.kept}
          </p>
          <button
            type="button"
            className="btn-primary w-full"
            style={{ height: 48, marginTop: 24 }}
            disabled={retrying}
            onClick={onRetry}
          >
            {retrying && <LoaderCircle size={14} className="animate-spin" aria-hidden="true" />}
            {t.retry}
          </button>
        </section>
      </div>
    </div>
  );
}
