import { Keyboard, SlidersHorizontal, User, X } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import type { Account, Settings, SettingsPatch } from "../../api";
import { useTexts } from "../../texts";
import { AccountDot } from "../avatars/Avatars";
import type { Update } from "../update/updates";
import { AccountSettings } from "./AccountSettings";
import { GeneralSettings, UpdatesSection } from "./GeneralSettings";
import { ShortcutTable } from "../shortcuts";

export type SettingsTab = "general" | "account" | "shortcuts";

export interface SettingsDialogProps {
  settings: Settings;
  accounts: Account[];
  initialAccount: string;
  initialTab?: SettingsTab;
  onSettings: (patch: SettingsPatch) => void;
  onAccount: (account: Account) => void;
  onRemoveAccount: (account: Account) => void;
  /** Shows why a change of the account's name, signature or addresses was not saved. */
  onAccountFailed?: (text: string) => void;
  onUpdate: (update: Update) => Promise<void>;
  onClose: () => void;
}

function openModally(dialog: HTMLDialogElement | null) {
  if (!dialog || dialog.open) return;
  if (typeof dialog.showModal === "function") dialog.showModal();
  else dialog.setAttribute("open", "");
}

export function SettingsDialog(props: SettingsDialogProps) {
  const { t } = useTexts();
  const { settings, accounts, onClose } = props;
  const [tab, setTab] = useState<SettingsTab>(props.initialTab ?? "general");
  const [accountId, setAccountId] = useState(props.initialAccount);
  const dialogRef = useRef<HTMLDialogElement>(null);
  useEffect(() => openModally(dialogRef.current), []);

  const account = accounts.find((a) => a.id === accountId) ?? accounts[0];
  const tabs: ReadonlyArray<[SettingsTab, string, typeof User]> = [
    ["general", t.general, SlidersHorizontal],
    ["account", t.accounts, User],
    ["shortcuts", t.shortcuts, Keyboard],
  ];

  return (
    <dialog
      ref={dialogRef}
      aria-label={t.settings}
      className="card m-auto overflow-hidden border-0 bg-tile p-0 text-ink-soft shadow-lift backdrop:backdrop-blur-[2px]"
      style={{ width: 820, height: 680, maxWidth: "94vw", maxHeight: "90vh", borderRadius: 22 }}
      onCancel={(e) => {
        e.preventDefault();
        onClose();
      }}
    >
      <div className="flex h-full">
        <nav aria-label={t.settings} className="flex flex-col bg-paper" style={{ width: 224, padding: 12, gap: 2 }}>
          <h2 className="m-0 text-body-lg" style={{ padding: 12, marginBottom: 16 }}>
            {t.settings}
          </h2>
          {tabs.map(([id, label, Icon]) => {
            const current = tab === id;
            return (
              <button
                key={id}
                type="button"
                aria-current={current ? "page" : undefined}
                className={`flex items-center rounded-full text-left ${current ? "bg-tile font-medium text-ink shadow-tile" : "text-ink-soft hover:bg-tile/60"}`}
                style={{ height: 40, padding: "0 14px", gap: 12 }}
                onClick={() => setTab(id)}
              >
                <Icon size={17} aria-hidden="true" className={current ? "text-cherry" : "text-muted"} />
                {label}
              </button>
            );
          })}
        </nav>
        {/* The page's notices take room under the pane, which scrolls above them: a control at
            its lower edge stays in view and in reach, never under a notice. */}
        <div className="flex min-w-0 flex-1 flex-col">
          <div className="relative min-h-0 flex-1 overflow-y-auto">
            <button type="button" className="btn-icon absolute" style={{ top: 16, right: 16 }} aria-label={t.close} title={t.close} onClick={onClose}>
              <X size={16} aria-hidden="true" />
            </button>
            <div style={{ padding: "32px 56px 32px 32px" }}>
              {tab === "general" && (
                <>
                  <GeneralSettings settings={settings} onSettings={props.onSettings} />
                  <UpdatesSection onUpdate={props.onUpdate} />
                </>
              )}
              {tab === "account" && account && (
                <>
                  {accounts.length >= 2 && (
                    <div role="tablist" className="flex flex-wrap" style={{ gap: 6, marginBottom: 24 }}>
                      {accounts.map((a) => {
                        const chosen = a.id === account.id;
                        return (
                          <button
                            key={a.id}
                            type="button"
                            role="tab"
                            aria-selected={chosen}
                            className={`inline-flex items-center rounded-full text-caption ${chosen ? "bg-cherry-tint font-medium text-cherry" : "bg-sand text-ink-soft hover:text-ink"}`}
                            style={{ height: 32, padding: "0 12px", gap: 6 }}
                            onClick={() => setAccountId(a.id)}
                          >
                            <AccountDot color={a.color} />
                            {a.email}
                          </button>
                        );
                      })}
                    </div>
                  )}
                  <AccountSettings key={account.id} account={account} onAccount={props.onAccount} onRemoveAccount={props.onRemoveAccount} onFailed={props.onAccountFailed} />
                </>
              )}
              {tab === "shortcuts" && <ShortcutTable />}
            </div>
          </div>
          <div data-toast-slot className="has-[[role=status]]:pb-4" />
        </div>
      </div>
    </dialog>
  );
}
