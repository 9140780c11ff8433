import { ExternalLink, Plus, Trash2 } from "lucide-react";
import { type FormEvent, useEffect, useRef, useState } from "react";
import { api } from "../../api";
import type { Account, AccountUpdate, Identity } from "../../api";
import { senderLabel } from "../../lib";
import { useTexts } from "../../texts";
import { type Failure, failureLine, failureText } from "../toasts/failure";
import { SettingsSection, ToggleRow } from "./parts";

export const SAVED_FLASH_MS = 1500;

function domainOf(account: Account): string {
  return account.email.slice(account.email.indexOf("@") + 1);
}

/** The provider's pages, on the mail server's own host. */
export function providerPages(account: Account): { webmail: string; mailboxSettings: string } {
  const host = account.server.imapHost;
  return { webmail: `https://${host}/SOGo/`, mailboxSettings: `https://${host}/user` };
}

/** An alias row after its address was typed: the name follows the address while it was generic. */
export function typedAddress(row: Identity, address: string, accountName: string): Identity {
  const label = senderLabel(address);
  const follows = row.name === "" || row.name === accountName || row.name === senderLabel(row.address);
  return { name: label !== "" && follows ? label : row.name, address };
}

export function AccountSettings({
  account,
  onAccount,
  onRemoveAccount,
  onFailed,
}: {
  account: Account;
  onAccount: (account: Account) => void;
  onRemoveAccount: (account: Account) => void;
  onFailed?: (text: string) => void;
}) {
  const { t } = useTexts();
  const [name, setName] = useState(account.name);
  const [signature, setSignature] = useState(account.signature);
  const [aliases, setAliases] = useState<Identity[]>(account.aliases);
  const [savedVisible, setSavedVisible] = useState(false);
  const flashTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(flashTimer.current), []);

  const save = async (patch: AccountUpdate) => {
    const reply = await api.accounts.update(account.id, patch);
    if (!reply.ok) {
      // the fields keep what was typed; the user must learn that it is not stored
      onFailed?.(failureText(t, t.accountSaveFailed, reply));
      return;
    }
    onAccount(reply.data);
    setSavedVisible(true);
    clearTimeout(flashTimer.current);
    flashTimer.current = setTimeout(() => setSavedVisible(false), SAVED_FLASH_MS);
  };
  const saveAliases = (rows: Identity[]) => void save({ aliases: rows });
  const pages = providerPages(account);

  return (
    <>
      <SettingsSection title={t.senderName}>
        <input
          className="input w-full"
          style={{ maxWidth: 384 }}
          aria-label={t.senderName}
          value={name}
          onChange={(e) => setName(e.target.value)}
          onBlur={() => {
            if (name !== account.name) void save({ name });
          }}
        />
      </SettingsSection>
      <SettingsSection title={t.signature} hint={t.signatureHint}>
        <textarea
          className="input w-full resize-y font-sans"
          style={{ height: 112, paddingTop: 12, paddingBottom: 12 }}
          aria-label={t.signature}
          value={signature}
          onChange={(e) => setSignature(e.target.value)}
          onBlur={() => {
            if (signature !== account.signature) void save({ signature });
          }}
        />
      </SettingsSection>
      <SettingsSection title={t.aliases} hint={t.aliasesHint}>
        <div className="flex flex-col" style={{ gap: 8 }}>
          {aliases.map((row, index) => (
            <div key={index} className="flex items-center" style={{ gap: 8 }}>
              <input
                className="input min-w-0 flex-1"
                placeholder={t.aliasName}
                aria-label={t.aliasName}
                value={row.name}
                onChange={(e) => setAliases((rows) => rows.map((r, i) => (i === index ? { ...r, name: e.target.value } : r)))}
                onBlur={() => saveAliases(aliases)}
              />
              <input
                className="input min-w-0 flex-1"
                placeholder={`name@${domainOf(account)}`}
                aria-label={t.aliasAddress}
                value={row.address}
                onChange={(e) => setAliases((rows) => rows.map((r, i) => (i === index ? typedAddress(r, e.target.value, account.name) : r)))}
                onBlur={() => saveAliases(aliases)}
              />
              <button
                type="button"
                className="btn-icon hover:bg-bad-tint hover:text-bad"
                aria-label={t.remove}
                title={t.remove}
                onClick={() => {
                  const rest = aliases.filter((_, i) => i !== index);
                  setAliases(rest);
                  saveAliases(rest);
                }}
              >
                <Trash2 size={15} aria-hidden="true" />
              </button>
            </div>
          ))}
        </div>
        <button type="button" className="btn-ghost" style={{ marginTop: 8 }} onClick={() => setAliases((rows) => [...rows, { name: account.name, address: "" }])}>
          <Plus size={14} aria-hidden="true" />
          {t.addAlias}
        </button>
      </SettingsSection>
      <SettingsSection title={t.notificationsTitle}>
        <ToggleRow label={t.notifications} checked={account.notify} onChange={(notify) => void save({ notify })} />
      </SettingsSection>
      <SettingsSection title={t.serverSide} hint={t.serverSideHint}>
        <div className="flex flex-wrap" style={{ gap: 8 }}>
          <button type="button" className="btn-secondary" onClick={() => void api.app.openExternal(pages.webmail).catch(() => {})}>
            <ExternalLink size={14} aria-hidden="true" />
            {t.webmail}
          </button>
          <button type="button" className="btn-secondary" onClick={() => void api.app.openExternal(pages.mailboxSettings).catch(() => {})}>
            <ExternalLink size={14} aria-hidden="true" />
            {t.mailboxSettings}
          </button>
        </div>
      </SettingsSection>
      <SettingsSection title={t.changePassword} hint={t.changePasswordHint}>
        <PasswordSection accountId={account.id} />
      </SettingsSection>
      <SettingsSection title={t.removeAccount} last>
        <button type="button" className="btn-secondary bg-bad-tint text-bad" onClick={() => onRemoveAccount(account)}>
          <Trash2 size={14} aria-hidden="true" />
          {t.removeAccount}
        </button>
      </SettingsSection>
      <div role="status" aria-live="polite" className="pointer-events-none fixed text-label text-ok" style={{ right: 24, bottom: 24 }}>
        {savedVisible ? t.saved : ""}
      </div>
    </>
  );
}

function PasswordSection({ accountId }: { accountId: string }) {
  const { t } = useTexts();
  const [password, setPassword] = useState("");
  const [status, setStatus] = useState<{ busy?: boolean; ok?: boolean; error?: Failure }>({});

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    setStatus({ busy: true });
    const reply = await api.accounts.setPassword(accountId, password);
    if (reply.ok) {
      setPassword("");
      setStatus({ ok: true });
    } else {
      setStatus({ error: { error: reply.error, detail: reply.detail, kind: reply.kind } });
    }
  };

  let line = "";
  if (status.error) line = failureLine(t, status.error);
  else if (status.ok) line = t.saved;
  else if (status.busy) line = t.connecting;
  return (
    <>
      <form className="flex" style={{ maxWidth: 384, gap: 8 }} onSubmit={(e) => void submit(e)}>
        <input
          type="password"
          required
          autoComplete="off"
          className="input min-w-0 flex-1"
          placeholder={t.newPassword}
          aria-label={t.newPassword}
          value={password}
          onChange={(e) => setPassword(e.target.value)}
        />
        <button type="submit" className="btn-secondary" style={{ height: 44 }} disabled={status.busy || password === ""}>
          {t.save}
        </button>
      </form>
      <p role="status" aria-live="polite" className={`m-0 text-label ${status.error ? "text-bad" : "text-ok"}`} style={{ marginTop: 8 }}>
        {line}
      </p>
    </>
  );
}
