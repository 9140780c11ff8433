import {
  Bold,
  CircleAlert,
  Italic,
  Link2,
  List,
  LoaderCircle,
  Paperclip,
  RemoveFormatting,
  Send,
  Trash,
  TriangleAlert,
  Upload,
  X,
  type LucideIcon,
} from "lucide-react";
import { useEffect, useLayoutEffect, useRef, useState, type FormEvent, type KeyboardEvent, type ReactNode } from "react";
import { api, type Account, type Draft, type ErrorCode, type ErrorKind, type OutgoingAttachment } from "../../api";
import { applySignature, sanitizeHtml } from "../../html";
import { formatSize, isValidRecipient, shownFileName } from "../../lib";
import { useTexts } from "../../texts";
import { failureReason, type Failure } from "../toasts/failure";
import { RecipientInput, type RecipientInputHandle } from "./RecipientInput";

export const AUTOSAVE_MS = 3000;
/** Above this total the status line warns; most servers refuse bigger messages. */
export const ATTACHMENT_WARN_BYTES = 26_214_400;

export type CloseMode = "unchanged" | "save" | "discard";

export interface ComposerProps {
  accounts: Account[];
  draft: Draft;
  onClose: (draft: Draft, mode: CloseMode) => void;
  onSend: (draft: Draft) => void;
  /** An earlier send of this draft may have reached the server: said above the fields. */
  maybeSent?: boolean;
  /**
   * A local save failed once the composer had gone (replaced by another draft): while it is
   * shown, the composer itself marks a failing save for as long as the saves keep failing.
   */
  onKeepFailed?: (failure: { error: ErrorCode; detail?: string; kind?: ErrorKind }) => void;
}

const LINK_SCHEMES = /^(?:https?|mailto):/i;

function FormatButton({ label, title, icon: Icon, onClick }: { label: string; title: string; icon: LucideIcon; onClick: () => void }) {
  return (
    <button
      type="button"
      className="btn-icon"
      style={{ width: 32, height: 32 }}
      title={title}
      aria-label={label}
      // keeps the editor's selection: the command works on it
      onMouseDown={(e) => e.preventDefault()}
      onClick={onClick}
    >
      <Icon size={15} aria-hidden="true" />
    </button>
  );
}

function FieldRow({ label, htmlFor, children }: { label: string; htmlFor: string; children: ReactNode }) {
  return (
    <div className="flex items-center gap-2 shadow-[inset_0_-1px_0_var(--color-line)]" style={{ minHeight: 44 }}>
      <label htmlFor={htmlFor} className="shrink-0 text-muted" style={{ width: 56, fontSize: 13 }}>
        {label}
      </label>
      {children}
    </div>
  );
}

/** The modal dialog in which a message is written; it autosaves locally while changed. */
export function Composer({ accounts, draft: given, onClose, onSend, maybeSent = false, onKeepFailed }: ComposerProps) {
  const { t, locale } = useTexts();
  const [draft, setDraft] = useState<Draft>(given);
  const [copiesShown, setCopiesShown] = useState(given.cc.length > 0 || given.bcc.length > 0);
  const [error, setError] = useState<string>();
  const [dropOverlay, setDropOverlay] = useState(false);
  const [linkOpen, setLinkOpen] = useState(false);
  const [linkAddress, setLinkAddress] = useState("https://");
  const [sending, setSending] = useState(false);
  const dialogRef = useRef<HTMLDialogElement>(null);
  const editorRef = useRef<HTMLDivElement>(null);
  const linkInputRef = useRef<HTMLInputElement>(null);
  const changed = useRef(false);
  const left = useRef(false);
  const savedRange = useRef<Range | null>(null);
  const draftRef = useRef(draft);
  draftRef.current = draft;
  const toField = useRef<RecipientInputHandle>(null);
  const ccField = useRef<RecipientInputHandle>(null);
  const bccField = useRef<RecipientInputHandle>(null);
  const shownHere = useRef(true);
  // The failure of the latest local save while saves fail; cleared by the first that works.
  const [keepFailure, setKeepFailure] = useState<Failure | null>(null);
  const keepsAsked = useRef(0);
  const onKeepFailedRef = useRef(onKeepFailed);
  onKeepFailedRef.current = onKeepFailed;
  const attachButton = useRef<HTMLButtonElement>(null);
  const attachmentList = useRef<HTMLUListElement>(null);
  // A control that takes itself away (a button that shows rows, a remove button, the link form)
  // hands the focus on once the next render has drawn its successor: a focus left on a removed
  // element falls to the document, where keys reach no field.
  const focusAfterRender = useRef<(() => void) | null>(null);
  useLayoutEffect(() => {
    const focus = focusAfterRender.current;
    focusAfterRender.current = null;
    focus?.();
  });

  const account = accounts.find((a) => a.id === draft.accountId) ?? accounts[0];
  const total = draft.attachments.reduce((sum, a) => sum + (a.size ?? 0), 0);
  const toFocused = !(given.to.length > 0 || given.subject !== "");

  const snapshotFrom = (editor: HTMLElement | null): Draft => ({
    ...draftRef.current,
    html: editor?.innerHTML ?? draftRef.current.html,
    updatedAt: Date.now(),
  });
  const snapshot = () => snapshotFrom(editorRef.current);
  // What is kept on this computer: an address still being typed is part of the draft, though
  // the field keeps it as text while the user types on.
  const keptSnapshot = (editor: HTMLElement | null): Draft => {
    const snap = snapshotFrom(editor);
    const typed = (field: typeof toField, entries: string[]) => field.current?.entriesWithText() ?? entries;
    return { ...snap, to: typed(toField, snap.to), cc: typed(ccField, snap.cc), bcc: typed(bccField, snap.bcc) };
  };
  // Resolves once the back end has answered. A failure is marked in the composer until a save
  // works, or handed to the main view when the composer has gone. Only the latest save's answer
  // counts: an earlier one that comes back late tells an outdated state.
  const keepLocally = async (editor: HTMLElement | null): Promise<void> => {
    if (!changed.current || left.current) return;
    const asked = ++keepsAsked.current;
    const reply = await api.drafts.saveLocal(keptSnapshot(editor));
    if (asked !== keepsAsked.current) return;
    if (reply.ok) {
      setKeepFailure(null);
      return;
    }
    if (shownHere.current) setKeepFailure({ error: reply.error, detail: reply.detail, kind: reply.kind });
    else onKeepFailedRef.current?.(reply);
  };

  const update = (fields: Partial<Draft>) => {
    changed.current = true;
    // read at once by a send in the same event (a chip committed by Ctrl+Enter)
    draftRef.current = { ...draftRef.current, ...fields };
    setDraft((d) => ({ ...d, ...fields }));
  };
  // A changed recipient list or recipient text may have mended what the status line names.
  const updateRecipients = (fields: Partial<Draft>) => {
    setError(undefined);
    update(fields);
  };
  const onRecipientTyping = () => {
    changed.current = true;
    setError(undefined);
  };
  // Text still standing in a recipient field is what the user means to send to: it becomes
  // entries before the draft leaves, not 150 ms after the field lost the focus.
  const commitRecipientTexts = () => {
    for (const field of [toField, ccField, bccField]) field.current?.commitText();
  };
  const addAttachments = (files: OutgoingAttachment[]) => {
    if (files.length === 0) return;
    changed.current = true;
    setDraft((d) => ({ ...d, attachments: [...d.attachments, ...files] }));
  };

  // Mount: open modally before the first paint, fill the editor once, place the focus.
  useLayoutEffect(() => {
    shownHere.current = true;
    const dialog = dialogRef.current;
    if (dialog && !dialog.open && typeof dialog.showModal === "function") dialog.showModal();
    const editor = editorRef.current;
    if (!editor) return;
    editor.innerHTML = sanitizeHtml(given.html);
    if (!toFocused) {
      editor.focus();
      const range = document.createRange();
      range.setStart(editor, 0);
      range.collapse(true);
      const selection = window.getSelection();
      selection?.removeAllRanges();
      selection?.addRange(range);
    }
    // replaced by another draft without being closed: keep what was typed
    return () => {
      shownHere.current = false;
      void keepLocally(editor);
    };
    // the given draft is read once: the main view mounts a new composer per draft id
  }, []);

  useEffect(() => {
    // once handed over, the main view owns the draft: a late tick must not write it back
    const timer = setInterval(() => void keepLocally(editorRef.current), AUTOSAVE_MS);
    // Quitting does not wait for a hidden page: the program asks for this save and waits for it.
    const stopKeepingOnQuit = api.drafts.keepOnQuit(() => keepLocally(editorRef.current));
    // The window is hidden when it is closed, to the tray or before the program quits: what was
    // typed since the last tick is kept then, not lost with the page.
    const onHidden = () => {
      if (document.visibilityState === "hidden") void keepLocally(editorRef.current);
    };
    const onPageHide = () => void keepLocally(editorRef.current);
    document.addEventListener("visibilitychange", onHidden);
    window.addEventListener("pagehide", onPageHide);
    return () => {
      clearInterval(timer);
      stopKeepingOnQuit();
      document.removeEventListener("visibilitychange", onHidden);
      window.removeEventListener("pagehide", onPageHide);
    };
  }, []);

  useEffect(
    () =>
      api.onFileDrop((event) => {
        setDropOverlay(event.phase === "enter");
        if (event.phase === "drop") addAttachments(event.files);
      }),
    [],
  );

  useEffect(() => {
    if (linkOpen) linkInputRef.current?.focus();
  }, [linkOpen]);

  const close = (mode: CloseMode) => {
    left.current = true;
    onClose(snapshot(), mode);
  };
  // A close that keeps the draft keeps an address still being typed as well.
  const closeKeeping = () => {
    commitRecipientTexts();
    close(changed.current ? "save" : "unchanged");
  };

  const send = () => {
    commitRecipientTexts();
    const snap = snapshot();
    const recipients = [...snap.to, ...snap.cc, ...snap.bcc];
    if (recipients.length === 0) {
      setError(t.noRecipients);
      return;
    }
    const invalid = recipients.find((r) => !isValidRecipient(r));
    if (invalid !== undefined) {
      setError(t.invalidRecipient(invalid));
      return;
    }
    setError(undefined);
    setSending(true);
    left.current = true;
    onSend(snap);
  };

  const chooseSender = (value: string) => {
    const bar = value.indexOf("|");
    const accountId = value.slice(0, bar);
    const from = value.slice(bar + 1);
    const next = accounts.find((a) => a.id === accountId);
    if (!next) return;
    const editor = editorRef.current;
    if (next.id !== draft.accountId && editor) editor.innerHTML = applySignature(editor.innerHTML, next.signature);
    update({ accountId, from });
  };

  const format = (command: string) => {
    editorRef.current?.focus();
    document.execCommand(command);
    changed.current = true;
  };

  const closeLinkForm = () => {
    setLinkOpen(false);
    editorRef.current?.focus();
  };

  const toggleLinkForm = () => {
    if (linkOpen) {
      // the button keeps the focus where it was: in the form that goes away
      if (linkInputRef.current === document.activeElement) closeLinkForm();
      else setLinkOpen(false);
      return;
    }
    const selection = window.getSelection();
    savedRange.current = selection && selection.rangeCount > 0 ? selection.getRangeAt(0).cloneRange() : null;
    setLinkAddress("https://");
    setLinkOpen(true);
  };

  const submitLink = (e: FormEvent) => {
    e.preventDefault();
    setLinkOpen(false);
    const editor = editorRef.current;
    editor?.focus();
    const selection = window.getSelection();
    if (savedRange.current && selection) {
      selection.removeAllRanges();
      selection.addRange(savedRange.current);
    }
    const address = linkAddress.trim();
    if (!LINK_SCHEMES.test(address)) return;
    if (!selection || selection.rangeCount === 0 || selection.getRangeAt(0).collapsed) {
      const href = address.replace(/"/g, "%22");
      document.execCommand("insertHTML", false, `<a href="${href}">${address.replace(/</g, "&lt;")}</a>`);
    } else {
      document.execCommand("createLink", false, address);
    }
    changed.current = true;
  };

  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key === "Enter" && (e.ctrlKey || e.metaKey)) {
      e.preventDefault();
      send();
    } else if (e.key === "Escape") {
      e.preventDefault();
      if (linkOpen) closeLinkForm();
      else closeKeeping();
    }
  };

  const senderValue = `${draft.accountId}|${draft.from || account?.email || ""}`;

  const showCopies = () => {
    setCopiesShown(true);
    focusAfterRender.current = () => ccField.current?.focus();
  };

  const removeAttachment = (at: number, button: HTMLButtonElement) => {
    const focused = document.activeElement === button;
    update({ attachments: draft.attachments.filter((_, i) => i !== at) });
    if (!focused) return;
    // the chip that moved into its place, else the one before it, else where attachments come from
    focusAfterRender.current = () => {
      const removers = attachmentList.current?.querySelectorAll("button") ?? [];
      const next = removers[Math.min(at, removers.length - 1)] ?? attachButton.current;
      next?.focus();
    };
  };

  return (
    <dialog
      ref={dialogRef}
      aria-label={t.newMessage}
      className="card m-auto hidden flex-col overflow-hidden border-0 p-0 text-ink-soft open:flex backdrop:backdrop-blur-[2px]"
      style={{ width: 820, height: 780, maxWidth: "94vw", maxHeight: "92vh" }}
      onCancel={(e) => e.preventDefault()}
      onKeyDown={onKeyDown}
    >
      <header className="flex items-center gap-2" style={{ padding: "14px 16px 6px 24px" }}>
        <h2 className="m-0 min-w-0 flex-1 truncate" style={{ fontSize: 22 }}>
          {draft.subject || t.newMessage}
        </h2>
        <button type="button" className="btn-icon" title={t.closeSaves} aria-label={t.closeSaves} onClick={closeKeeping}>
          <X size={16} aria-hidden="true" />
        </button>
      </header>
      {maybeSent && (
        // a warning, as the toast that reports the same send: nothing failed, the user is to look first
        <div role="note" className="flex items-start gap-2 rounded-xl bg-warn/12 text-ink" style={{ margin: "4px 24px 6px", padding: "8px 12px", fontSize: 13 }}>
          <TriangleAlert size={15} className="shrink-0 text-warn" style={{ marginTop: 2 }} aria-hidden="true" />
          <span>
            <strong className="block font-semibold">{t.draftMaybeSent}</strong> {t.maybeSentHint}
          </span>
        </div>
      )}
      <div className="flex flex-col" style={{ padding: "0 24px" }}>
        <FieldRow label={t.from} htmlFor="c-from">
          <select
            id="c-from"
            className="select min-w-0 flex-1 border-0 bg-transparent text-ink"
            style={{ height: 36, fontSize: 14, paddingLeft: 0 }}
            value={senderValue}
            onChange={(e) => chooseSender(e.target.value)}
          >
            {accounts.flatMap((a) => [
              <option key={`${a.id}|${a.email}`} value={`${a.id}|${a.email}`}>
                {`${a.name} <${a.email}>`}
              </option>,
              ...a.aliases.map((alias) => (
                <option key={`${a.id}|${alias.address}`} value={`${a.id}|${alias.address}`}>
                  {`${alias.name || a.name} <${alias.address}>`}
                </option>
              )),
            ])}
          </select>
        </FieldRow>
        <FieldRow label={t.to} htmlFor="c-to">
          {/* Drawn after the field but reached before it: Tab from To goes on to Subject, as
              it does in other mail programs, and Shift+Tab from To reaches this button. */}
          {!copiesShown && (
            <button type="button" className="btn-ghost order-1" style={{ height: 28, padding: "0 10px" }} onClick={showCopies}>
              {`${t.cc} / ${t.bcc}`}
            </button>
          )}
          <RecipientInput handle={toField} id="c-to" label={t.to} value={draft.to} onChange={(to) => updateRecipients({ to })} onTyping={onRecipientTyping} autoFocus={toFocused} />
        </FieldRow>
        {copiesShown && (
          <>
            <FieldRow label={t.cc} htmlFor="c-cc">
              <RecipientInput handle={ccField} id="c-cc" label={t.cc} value={draft.cc} onChange={(cc) => updateRecipients({ cc })} onTyping={onRecipientTyping} />
            </FieldRow>
            <FieldRow label={t.bcc} htmlFor="c-bcc">
              <RecipientInput handle={bccField} id="c-bcc" label={t.bcc} value={draft.bcc} onChange={(bcc) => updateRecipients({ bcc })} onTyping={onRecipientTyping} />
            </FieldRow>
          </>
        )}
        <FieldRow label={t.subject} htmlFor="c-subject">
          <input
            id="c-subject"
            className="min-w-0 flex-1 border-0 bg-transparent text-ink outline-none"
            style={{ height: 36, fontSize: 14 }}
            value={draft.subject}
            onChange={(e) => update({ subject: e.target.value })}
          />
        </FieldRow>
      </div>
      <div
        ref={editorRef}
        contentEditable
        suppressContentEditableWarning
        role="textbox"
        aria-multiline="true"
        aria-label={t.newMessage}
        data-placeholder={t.newMessage}
        className="composer-body selectable order-1 min-h-0 flex-1 overflow-y-auto text-ink"
        style={{ padding: "12px 24px", fontSize: 15, lineHeight: 1.6 }}
        onInput={() => {
          changed.current = true;
        }}
        onPaste={(e) => {
          e.preventDefault();
          document.execCommand("insertText", false, e.clipboardData.getData("text/plain"));
          changed.current = true;
        }}
      />
      {/* Drawn above the body but reached after it: Tab from Subject goes into the body. */}
      <div style={{ padding: "0 24px" }}>
        <div role="toolbar" aria-label="Format" className="relative flex items-center gap-1" style={{ padding: "6px 0" }}>
          <FormatButton label={t.bold} title={`${t.bold} (${t.ctrl}+B)`} icon={Bold} onClick={() => format("bold")} />
          <FormatButton label={t.italic} title={`${t.italic} (${t.ctrl}+I)`} icon={Italic} onClick={() => format("italic")} />
          <FormatButton label={t.list} title={t.list} icon={List} onClick={() => format("insertUnorderedList")} />
          <FormatButton label={t.link} title={t.link} icon={Link2} onClick={toggleLinkForm} />
          <FormatButton label={t.clearFormat} title={t.clearFormat} icon={RemoveFormatting} onClick={() => format("removeFormat")} />
          {linkOpen && (
            <form className="card absolute z-10 flex items-center gap-2" style={{ top: "100%", left: 96, padding: 8 }} onSubmit={submitLink}>
              <input
                ref={linkInputRef}
                aria-label={t.linkPrompt}
                className="input"
                style={{ height: 34, width: 260 }}
                value={linkAddress}
                onChange={(e) => setLinkAddress(e.target.value)}
              />
              <button type="submit" className="btn-primary" style={{ height: 34 }}>
                OK
              </button>
            </form>
          )}
        </div>
      </div>
      {draft.attachments.length > 0 && (
        <ul ref={attachmentList} className="order-1 m-0 flex list-none flex-wrap gap-2" style={{ padding: "8px 24px" }}>
          {draft.attachments.map((a, i) => (
            <li key={i} className="flex items-center gap-2 rounded-full bg-sand" style={{ padding: "2px 4px 2px 10px", fontSize: 13 }}>
              <Paperclip size={12} aria-hidden="true" />
              <span className="truncate" style={{ maxWidth: 200 }}>
                <bdi>{shownFileName(a.filename)}</bdi>
              </span>
              <span className="text-muted tnum">{formatSize(a.size ?? 0, locale)}</span>
              <button
                type="button"
                className="btn-icon"
                style={{ width: 22, height: 22 }}
                aria-label={`${t.remove}: ${shownFileName(a.filename)}`}
                onClick={(e) => removeAttachment(i, e.currentTarget)}
              >
                <X size={12} aria-hidden="true" />
              </button>
            </li>
          ))}
        </ul>
      )}
      {keepFailure && (
        <div role="alert" className="order-1 flex items-start gap-2 rounded-xl bg-bad-tint text-ink" style={{ margin: "6px 24px 0", padding: "8px 12px", fontSize: 13 }}>
          <CircleAlert size={15} className="shrink-0 text-bad" style={{ marginTop: 2 }} aria-hidden="true" />
          <span>
            <strong className="font-semibold">{`${t.draftKeepFailed}: ${failureReason(t, keepFailure)}`}</strong> {t.draftKeepRetrying}
          </span>
        </div>
      )}
      {/* the page's notices while the composer is open: above the footer, never over its buttons */}
      <div data-toast-slot className="order-1" />
      <footer className="order-1 flex items-center gap-2" style={{ padding: "12px 16px 16px 24px" }}>
        <button type="button" className="btn-primary" title={`${t.send} (${t.ctrl}+Enter)`} disabled={sending} onClick={send}>
          {sending ? <LoaderCircle size={14} className="animate-spin" aria-hidden="true" /> : <Send size={14} aria-hidden="true" />}
          {t.send}
        </button>
        <button
          ref={attachButton}
          type="button"
          className="btn-icon"
          title={t.attach}
          aria-label={t.attach}
          onClick={() => {
            void api.mail.pickAttachments().then(addAttachments);
          }}
        >
          <Paperclip size={16} aria-hidden="true" />
        </button>
        <p aria-live="assertive" className="m-0 flex min-w-0 flex-1 items-center gap-1 truncate" style={{ fontSize: 13 }}>
          <StatusLine error={error} count={draft.attachments.length} total={total} />
        </p>
        <button type="button" className="btn-icon hover:text-bad" title={t.discard} aria-label={t.discard} onClick={() => close("discard")}>
          <Trash size={16} aria-hidden="true" />
        </button>
      </footer>
      {dropOverlay && (
        <div
          className="pointer-events-none absolute flex flex-col items-center justify-center gap-2 text-cherry"
          style={{ inset: 8, border: "2px dashed var(--color-cherry)", borderRadius: 16, background: "color-mix(in oklab, var(--color-tile) 94%, transparent)" }}
        >
          <Upload size={24} aria-hidden="true" />
          <span>{t.dropFiles}</span>
        </div>
      )}
    </dialog>
  );
}

function StatusLine({ error, count, total }: { error?: string; count: number; total: number }) {
  const { t, locale } = useTexts();
  if (error) return <span className="text-bad">{error}</span>;
  if (total > ATTACHMENT_WARN_BYTES) {
    return (
      <span className="inline-flex items-center gap-1 text-bad">
        <TriangleAlert size={14} aria-hidden="true" />
        {t.tooLarge(formatSize(total, locale))}
      </span>
    );
  }
  if (count > 0) return <span className="text-muted">{`${t.attachments(count)} · ${formatSize(total, locale)}`}</span>;
  return null;
}
