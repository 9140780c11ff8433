import { Mail } from "lucide-react";
import type { Folder, MessageSummary, SpecialUse } from "../../api";
import type { Thread } from "../../lib";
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
export function ReaderPane({ thread, selectedCount }: ReaderPaneProps) {
  const { t } = useTexts();
  return (
    <section className="card flex min-w-0 flex-1 flex-col items-center justify-center text-muted" style={{ gap: 8 }}>
      <Mail size={28} aria-hidden="true" />
      <p>{thread ? thread.latest.subject || t.noSubject : selectedCount > 0 ? t.selected(selectedCount) : t.noSelection}</p>
    </section>
  );
}
