import type { ReactNode } from "react";
import { useTexts } from "../../texts";

export function SettingsSection({ title, hint, children, last = false }: { title: string; hint?: string; children: ReactNode; last?: boolean }) {
  return (
    <section className={`py-6 first-of-type:pt-0${last ? "" : " border-b border-line"}`}>
      <h3 className="m-0 text-ink" style={{ fontSize: 16 }}>
        {title}
      </h3>
      {hint && (
        <p className="m-0 text-caption text-muted" style={{ marginTop: 2 }}>
          {hint}
        </p>
      )}
      <div style={{ marginTop: 12 }}>{children}</div>
    </section>
  );
}

export function ToggleRow({
  label,
  hint,
  checked,
  disabled = false,
  pending = false,
  hintPending = pending,
  onChange,
}: {
  label: string;
  hint?: string;
  checked: boolean;
  disabled?: boolean;
  /** What the switch and its hint say is not known yet: their place is kept, nothing is drawn. */
  pending?: boolean;
  /** Only the hint is not known yet. */
  hintPending?: boolean;
  onChange: (value: boolean) => void;
}) {
  const hidden = { visibility: "hidden" } as const;
  return (
    <label className={`flex items-center justify-between ${disabled ? "cursor-default" : "cursor-pointer"}`} style={{ gap: 24, padding: "8px 0" }}>
      <span className="flex flex-col">
        <span className="text-sm text-ink">{label}</span>
        {hint && (
          <span className="text-label text-muted" style={hintPending ? hidden : undefined}>
            {hint}
          </span>
        )}
      </span>
      <input
        type="checkbox"
        className="toggle"
        style={pending ? hidden : undefined}
        checked={checked}
        disabled={disabled || pending}
        onChange={(e) => onChange(e.target.checked)}
      />
    </label>
  );
}
