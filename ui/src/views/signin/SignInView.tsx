import { ChevronDown, LoaderCircle } from "lucide-react";
import { type FormEvent, useEffect, useRef, useState } from "react";
import { api } from "../../api";
import type { Account, Security, ServerSettings } from "../../api";
import { senderLabel } from "../../lib";
import { type UiTexts, useTexts } from "../../texts";
import { Wordmark } from "../brand/Brand";
import { type Failure, failureLine } from "../toasts/failure";

const PROVIDER_HOST = "mail.tarnwick.de";

export const DEFAULT_SERVER: Readonly<ServerSettings> = Object.freeze({
  imapHost: PROVIDER_HOST,
  imapPort: 993,
  imapSecurity: "tls",
  smtpHost: PROVIDER_HOST,
  smtpPort: 465,
  smtpSecurity: "tls",
});

const SMTP_PORT_FOR: Record<Security, number> = { tls: 465, starttls: 587 };

/**
 * The error line: what the back end named by kind (a security choice the port does not take, the
 * password store, a damaged accounts file), said in the page's language, or the code's text.
 */
export function signInErrorText(t: UiTexts, failure: Failure): string {
  return failureLine(t, failure);
}

interface ServerFieldsProps {
  title: string;
  host: string;
  port: number;
  security: Security;
  onHost: (host: string) => void;
  onPort: (port: number) => void;
  onSecurity: (security: Security) => void;
}

function ServerFields({ title, host, port, security, onHost, onPort, onSecurity }: ServerFieldsProps) {
  const { t } = useTexts();
  return (
    <fieldset className="flex flex-col" style={{ gap: 8 }}>
      <legend className="label">{title}</legend>
      <div className="flex" style={{ gap: 8 }}>
        <input
          className="input min-w-0 flex-1 font-mono text-caption"
          aria-label={title}
          value={host}
          onChange={(e) => onHost(e.target.value)}
        />
        <input
          className="input font-mono text-caption"
          style={{ width: 80 }}
          type="number"
          required
          min={1}
          max={65535}
          aria-label={t.port}
          id={`${title.replace(/\W/g, "")}-port`}
          value={port === 0 ? "" : port}
          onChange={(e) => onPort(e.target.value === "" ? 0 : Number(e.target.value))}
        />
      </div>
      <select
        className="input select"
        aria-label={t.security}
        value={security}
        onChange={(e) => onSecurity(e.target.value as Security)}
      >
        <option value="tls">{t.tls}</option>
        <option value="starttls">{t.starttls}</option>
      </select>
    </fieldset>
  );
}

/** Connects a mailbox: the back end checks both servers before it stores anything. */
export function SignInView({ onDone, onCancel }: { onDone: (account: Account) => void; onCancel?: () => void }) {
  const { t } = useTexts();
  const [email, setEmail] = useState("");
  const [name, setName] = useState("");
  const [nameEdited, setNameEdited] = useState(false);
  const [password, setPassword] = useState("");
  const [server, setServer] = useState<ServerSettings>(DEFAULT_SERVER);
  const [advancedOpen, setAdvancedOpen] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const patch = (p: Partial<ServerSettings>) => setServer((s) => ({ ...s, ...p }));
  const buttonsRef = useRef<HTMLDivElement>(null);

  // The error line makes the form taller: the buttons below it stay in sight, so that the
  // user can send the corrected form again without looking for them.
  useEffect(() => {
    if (error) buttonsRef.current?.scrollIntoView?.({ block: "nearest" });
  }, [error]);

  async function submit(e: FormEvent) {
    e.preventDefault();
    if (busy) return;
    setBusy(true);
    setError(null);
    try {
      const reply = await api.accounts.add({ name, email: email.trim(), password, server });
      if (reply.ok) onDone(reply.data);
      else setError(signInErrorText(t, reply));
    } catch {
      setError(t.errors.unknown);
    } finally {
      setBusy(false);
    }
  }

  return (
    <div className="h-full overflow-y-auto bg-paper" style={{ padding: 24 }}>
      <div className="mx-auto flex min-h-full flex-col justify-center" style={{ maxWidth: 440 }}>
        <div className="flex justify-center" style={{ marginBottom: 28 }}>
          <Wordmark large />
        </div>
        <div className="card" style={{ padding: 32 }}>
          <form onSubmit={submit} aria-busy={busy}>
            <h1 className="text-subheading">{onCancel ? t.addAccountTitle : t.loginTitle}</h1>
            <p className="text-sm text-muted" style={{ marginTop: 8 }}>
              {t.loginLead}
            </p>
            <div className="flex flex-col" style={{ marginTop: 24, gap: 16 }}>
              <div>
                <label className="label" htmlFor="email">
                  {t.email}
                </label>
                <input
                  id="email"
                  className="input"
                  type="email"
                  required
                  autoFocus
                  autoComplete="username"
                  placeholder="name@tarnwick.de"
                  value={email}
                  onChange={(e) => {
                    setEmail(e.target.value);
                    if (!nameEdited) setName(senderLabel(e.target.value));
                  }}
                />
              </div>
              <div>
                <label className="label" htmlFor="name">
                  {t.name}
                </label>
                <input
                  id="name"
                  className="input"
                  placeholder={t.namePlaceholder}
                  autoComplete="name"
                  value={name}
                  onChange={(e) => {
                    setName(e.target.value);
                    setNameEdited(e.target.value !== "");
                  }}
                />
              </div>
              <div>
                <label className="label" htmlFor="password">
                  {t.password}
                </label>
                <input
                  id="password"
                  className="input"
                  type="password"
                  required
                  autoComplete="current-password"
                  value={password}
                  onChange={(e) => setPassword(e.target.value)}
                />
              </div>
              <button
                type="button"
                className="inline-flex items-center self-start text-caption font-medium text-muted hover:text-ink"
                style={{ gap: 4 }}
                aria-expanded={advancedOpen}
                onClick={() => setAdvancedOpen((o) => !o)}
              >
                <ChevronDown
                  size={14}
                  aria-hidden="true"
                  className="transition-transform"
                  style={{ transform: advancedOpen ? "rotate(180deg)" : undefined }}
                />
                {t.advanced}
              </button>
              {advancedOpen && (
                <div className="shadow-hairline flex flex-col" style={{ borderRadius: 16, padding: 16, gap: 16 }}>
                  <ServerFields
                    title={t.imapServer}
                    host={server.imapHost}
                    port={server.imapPort}
                    security={server.imapSecurity}
                    onHost={(imapHost) => patch({ imapHost })}
                    onPort={(imapPort) => patch({ imapPort })}
                    onSecurity={(imapSecurity) => patch({ imapSecurity })}
                  />
                  <ServerFields
                    title={t.smtpServer}
                    host={server.smtpHost}
                    port={server.smtpPort}
                    security={server.smtpSecurity}
                    onHost={(smtpHost) => patch({ smtpHost })}
                    onPort={(smtpPort) => patch({ smtpPort })}
                    onSecurity={(smtpSecurity) => patch({ smtpSecurity, smtpPort: SMTP_PORT_FOR[smtpSecurity] })}
                  />
                </div>
              )}
            </div>
            <div aria-live="polite">
              {error && (
                <p className="bg-bad-tint text-bad text-caption" style={{ marginTop: 16, borderRadius: 12, padding: "10px 14px" }}>
                  {error}
                </p>
              )}
            </div>
            <div ref={buttonsRef} className="flex" style={{ marginTop: 28, gap: 10 }}>
              {onCancel && (
                <button type="button" className="btn-secondary flex-1" style={{ height: 48 }} disabled={busy} onClick={onCancel}>
                  {t.cancel}
                </button>
              )}
              <button type="submit" className="btn-primary flex-1" style={{ height: 48 }} disabled={busy}>
                {busy ? (
                  <>
                    <LoaderCircle size={14} className="animate-spin" aria-hidden="true" />
                    {t.connecting}
                  </>
                ) : (
                  t.connect
                )}
              </button>
            </div>
          </form>
        </div>
        <p className="text-label text-muted text-center" style={{ marginTop: 16 }}>
          {t.loginFooter}
        </p>
      </div>
    </div>
  );
}
