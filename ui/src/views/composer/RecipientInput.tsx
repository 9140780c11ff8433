import { X } from "lucide-react";
import { useEffect, useImperativeHandle, useLayoutEffect, useRef, useState, type ClipboardEvent, type KeyboardEvent, type Ref } from "react";
import { api, type Contact } from "../../api";
import { addressPart, entryDisplayName, formatRecipient, isValidRecipient, splitRecipients } from "../../lib";
import { useTexts } from "../../texts";
import { PersonAvatar } from "../avatars/Avatars";

export const BLUR_COMMIT_MS = 150;
export const SUGGEST_DELAY_MS = 80;

export interface RecipientInputProps {
  id: string;
  label: string;
  value: string[];
  onChange: (entries: string[]) => void;
  autoFocus?: boolean;
  /** Lets the composer take the text still standing in the field before it sends. */
  handle?: Ref<RecipientInputHandle>;
  /** The text in the field changed (not the entries). */
  onTyping?: () => void;
}

export interface RecipientInputHandle {
  /** Commits the text still in the field at once, ahead of the commit the blur would make. */
  commitText: () => void;
  /** The entries with the text still in the field added, as a commit would make them; the field stays as it is. */
  entriesWithText: () => string[];
  /** Puts the focus in the text field. */
  focus: () => void;
}

function addressesOf(entries: readonly string[]): Set<string> {
  return new Set(entries.map((e) => addressPart(e).toLowerCase()));
}

// The entries followed by those of `added` whose address is not among them yet.
function withEntries(current: readonly string[], added: readonly string[]): string[] {
  const known = addressesOf(current);
  return [...current, ...added.filter((e) => !known.has(addressPart(e).toLowerCase()))];
}

/** Recipient chips followed by a text field with contact suggestions. */
export function RecipientInput({ id, label, value, onChange, autoFocus = false, handle, onTyping }: RecipientInputProps) {
  const { t } = useTexts();
  const [text, setShownText] = useState("");
  // A send in the same event as a key or a blur reads the field before React renders again.
  const textNow = useRef("");
  const setText = (next: string) => {
    textNow.current = next;
    setShownText(next);
  };
  const blurTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const [suggestions, setSuggestions] = useState<Contact[]>([]);
  const [active, setActive] = useState(0);
  const inputRef = useRef<HTMLInputElement>(null);
  // the blur timer commits after the parent may have re-rendered: read the latest list
  const latest = useRef({ value, onChange });
  latest.current = { value, onChange };
  const listId = `${id}-suggestions`;
  const shown = suggestions.length > 0;

  useEffect(() => {
    if (autoFocus) inputRef.current?.focus();
  }, [autoFocus]);

  const commit = (raw: string): boolean => {
    const entries = splitRecipients(raw);
    if (entries.length === 0) return false;
    const next = withEntries(latest.current.value, entries);
    // a second commit before the next render builds on this one
    latest.current = { ...latest.current, value: next };
    latest.current.onChange(next);
    setText("");
    setSuggestions([]);
    return true;
  };

  useImperativeHandle(handle, () => ({
    commitText: () => {
      clearTimeout(blurTimer.current);
      if (textNow.current.trim() !== "") commit(textNow.current);
    },
    entriesWithText: () => withEntries(latest.current.value, splitRecipients(textNow.current)),
    focus: () => inputRef.current?.focus(),
  }));

  useEffect(() => () => clearTimeout(blurTimer.current), []);

  const entriesKey = value.join("\u0001");
  useEffect(() => {
    const query = text.trim();
    if (query === "") {
      setSuggestions([]);
      return;
    }
    let stale = false;
    const timer = setTimeout(() => {
      api.contacts.suggest(query).then((contacts) => {
        if (stale) return;
        const present = addressesOf(latest.current.value);
        setSuggestions(contacts.filter((c) => !present.has(c.address)));
        setActive(0);
      });
    }, SUGGEST_DELAY_MS);
    return () => {
      stale = true;
      clearTimeout(timer);
    };
  }, [text, entriesKey]);

  const pick = (contact: Contact) => {
    commit(formatRecipient(contact));
    inputRef.current?.focus();
  };

  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    const blank = text.trim() === "";
    if ((e.key === "ArrowDown" || e.key === "ArrowUp") && shown) {
      e.preventDefault();
      const step = e.key === "ArrowDown" ? 1 : -1;
      setActive((a) => (a + step + suggestions.length) % suggestions.length);
    } else if ((e.key === "Enter" || e.key === "Tab") && shown && !blank) {
      e.preventDefault();
      pick(suggestions[Math.min(active, suggestions.length - 1)]);
    } else if ((e.key === "Enter" || e.key === "Tab") && !blank) {
      if (e.key === "Enter") e.preventDefault();
      commit(text);
    } else if (e.key === "Backspace" && text === "" && value.length > 0) {
      onChange(value.slice(0, -1));
    } else if (e.key === "Escape" && shown) {
      // the suggestions take this Escape: the composer must not close
      e.preventDefault();
      e.stopPropagation();
      setSuggestions([]);
    }
  };

  const onPaste = (e: ClipboardEvent<HTMLInputElement>) => {
    const pasted = e.clipboardData.getData("text/plain");
    if (!/[,;\n]/.test(pasted)) return;
    e.preventDefault();
    commit(text + pasted.replace(/\n/g, ","));
  };

  const onTyped = (next: string) => {
    if (next.endsWith(",") || next.endsWith(";")) {
      commit(next.slice(0, -1));
      return;
    }
    setText(next);
    onTyping?.();
  };

  // A focused button that goes with its chip would leave the focus on nothing: it goes to the
  // chip that takes its place, else the one before, else the text field.
  const pendingFocus = useRef<number | null>(null);
  const chipsRef = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    const at = pendingFocus.current;
    if (at === null) return;
    pendingFocus.current = null;
    const removers = chipsRef.current?.querySelectorAll<HTMLButtonElement>(":scope > span > button") ?? [];
    (removers[Math.min(at, removers.length - 1)] ?? inputRef.current)?.focus();
  });
  const removeEntry = (at: number, button: HTMLButtonElement) => {
    if (document.activeElement === button) pendingFocus.current = at;
    onChange(value.filter((_, i) => i !== at));
  };

  const onBlur = () => {
    const left = text;
    clearTimeout(blurTimer.current);
    blurTimer.current = setTimeout(() => {
      if (left.trim() !== "") commit(left);
      setSuggestions([]);
    }, BLUR_COMMIT_MS);
  };

  return (
    <div className="relative min-w-0 flex-1">
      <div
        ref={chipsRef}
        className="flex min-h-9 flex-wrap items-center gap-1"
        style={{ padding: "4px 0", cursor: "text" }}
        onClick={() => inputRef.current?.focus()}
      >
        {value.map((entry, i) => {
          const valid = isValidRecipient(entry);
          return (
            <span
              key={`${i}:${entry}`}
              title={entry}
              className={`inline-flex items-center gap-1 rounded-full ${valid ? "bg-sand text-ink" : "bg-bad-tint text-bad"}`}
              style={{ maxWidth: 260, padding: "2px 4px 2px 10px", fontSize: 13 }}
            >
              <span className="truncate">
                <bdi>{entryDisplayName(entry) || addressPart(entry)}</bdi>
              </span>
              <button
                type="button"
                className="btn-icon"
                style={{ width: 20, height: 20 }}
                aria-label={`${t.remove}: ${entry}`}
                onClick={(e) => {
                  e.stopPropagation();
                  removeEntry(i, e.currentTarget);
                }}
              >
                <X size={11} aria-hidden="true" />
              </button>
            </span>
          );
        })}
        <input
          ref={inputRef}
          id={id}
          role="combobox"
          aria-label={label}
          aria-expanded={shown}
          aria-controls={listId}
          aria-autocomplete="list"
          autoComplete="off"
          className="min-w-0 flex-1 border-0 bg-transparent text-ink outline-none"
          style={{ minWidth: 120, height: 28, fontSize: 14 }}
          value={text}
          onChange={(e) => onTyped(e.target.value)}
          onKeyDown={onKeyDown}
          onPaste={onPaste}
          onBlur={onBlur}
        />
      </div>
      {shown && (
        <ul
          id={listId}
          role="listbox"
          aria-label={label}
          className="card absolute left-0 z-10 m-0 list-none overflow-hidden p-1"
          style={{ top: "100%", width: "100%", maxWidth: 420 }}
        >
          {suggestions.map((c, i) => (
            <li
              key={c.address}
              role="option"
              aria-selected={i === active}
              className={`flex items-center gap-2 rounded-xl ${i === active ? "bg-sand" : ""}`}
              style={{ padding: "6px 8px", cursor: "pointer" }}
              onMouseEnter={() => setActive(i)}
              onMouseDown={(e) => e.preventDefault()}
              onClick={() => pick(c)}
            >
              <PersonAvatar name={c.name} address={c.address} size={30} />
              <span className="flex min-w-0 flex-col">
                {c.name && (
                  <span className="truncate text-ink">
                    <bdi>{c.name}</bdi>
                  </span>
                )}
                <span className="truncate text-muted" style={{ fontSize: 12 }}>
                  {c.address}
                </span>
              </span>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
