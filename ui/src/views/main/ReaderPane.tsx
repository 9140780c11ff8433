import { Mail } from "lucide-react";
import { useEffect, useRef } from "react";
import type { Folder, MessageSummary, SpecialUse } from "../../api";
import { messageKey, type Thread } from "../../lib";
import { useTexts } from "../../texts";
import type { DetailEntry } from "./state";

export interface ReaderPaneProps {
  thread: Thread | undefined;
  selectedCount: number;
  details: Record<string, DetailEntry>;
  folders: Folder[];
  folderKind: SpecialUse | undefined;
  hasArchive: boolean;
  onLoad: (summary: MessageSummary) => void;
}

/** The right pane until the reader is in place: the open conversation's subject, or what is selected. */
export function ReaderPane({ thread, selectedCount, onLoad }: ReaderPaneProps) {
  const { t } = useTexts();
  const latest = thread?.latest;
  const load = useRef(onLoad);
  load.current = onLoad;
  // Only a change of the shown message asks again, not a new callback.
  const shownKey = latest ? messageKey(latest) : null;
  useEffect(() => {
    if (latest) load.current(latest);
  }, [shownKey]);
  return (
    <section className="card flex min-w-0 flex-1 flex-col items-center justify-center text-muted" style={{ gap: 8 }}>
      <Mail size={28} aria-hidden="true" />
      <p>{thread ? thread.latest.subject || t.noSubject : selectedCount > 0 ? t.selected(selectedCount) : t.noSelection}</p>
    </section>
  );
}
