import type { LucideIcon } from "lucide-react";
import {
  Archive,
  ChevronsUpDown,
  FileText,
  Folder as FolderIcon,
  Inbox,
  Layers,
  LogOut,
  Plus,
  Send,
  Settings,
  ShieldAlert,
  SquarePen,
  Trash,
} from "lucide-react";
import { useState } from "react";
import type { Account, Folder, SpecialUse } from "../../api";
import { folderDepth, folderLabel } from "../../lib";
import { useTexts } from "../../texts";
import { AccountAvatar, AccountDot } from "../avatars/Avatars";
import { Wordmark } from "../brand/Brand";

const ROLE_ICONS: Record<SpecialUse, LucideIcon> = {
  inbox: Inbox,
  drafts: FileText,
  sent: Send,
  archive: Archive,
  junk: ShieldAlert,
  trash: Trash,
};

export interface SidebarProps {
  width: number;
  accounts: Account[];
  account: Account;
  folders: Folder[];
  folder: string | null;
  allInboxesUnread: number;
  onAllInboxes: () => void;
  onFolder: (path: string) => void;
  onAccount: (id: string) => void;
  onAddAccount: () => void;
  onRemoveAccount: (account: Account) => void;
  onCompose: () => void;
  onSettings: () => void;
}

/** The count a folder row shows: none for trash and sent, whose unseen messages mean nothing. */
export function folderCount(folder: Folder): number {
  return folder.specialUse === "trash" || folder.specialUse === "sent" ? 0 : folder.unseen;
}

function NavRow({
  icon: Icon,
  label,
  count,
  accent,
  active,
  depth,
  onClick,
}: {
  icon: LucideIcon;
  label: string;
  count: number;
  accent: boolean;
  active: boolean;
  depth: number;
  onClick: () => void;
}) {
  return (
    <button
      type="button"
      aria-current={active ? "page" : undefined}
      className={`flex w-full shrink-0 items-center rounded-full text-left ${
        active ? "bg-tile shadow-tile font-medium text-ink" : "text-ink-soft hover:bg-tile/60"
      }`}
      style={{ height: 40, gap: 12, paddingRight: 12, paddingLeft: 14 + 14 * depth }}
      onClick={onClick}
    >
      <Icon size={17} aria-hidden="true" className={active ? "text-cherry" : "text-muted"} />
      <span className="min-w-0 flex-1 truncate">{label}</span>
      {count !== 0 && (
        <span
          className={`tnum inline-flex items-center justify-center rounded-full text-label ${
            accent ? "bg-cherry-tint text-cherry" : "text-muted"
          }`}
          style={{ minWidth: 20, height: 20, padding: "0 6px" }}
        >
          {count}
        </span>
      )}
    </button>
  );
}

function accountLabel(account: Account): string {
  return account.name || account.email;
}

export function Sidebar(props: SidebarProps) {
  const { t } = useTexts();
  const { width, accounts, account, folders, folder } = props;
  const [menuOpen, setMenuOpen] = useState(false);
  const several = accounts.length > 1;

  return (
    <aside className="flex shrink-0 flex-col" style={{ width, gap: 8 }}>
      <div className="flex items-center" style={{ height: 56, padding: "0 12px" }}>
        <Wordmark />
      </div>
      <button
        type="button"
        className="btn-primary w-full"
        style={{ height: 44 }}
        title={`${t.compose} (C)`}
        onClick={props.onCompose}
      >
        <SquarePen size={17} aria-hidden="true" />
        {t.compose}
      </button>
      <nav aria-label={t.folders} className="flex min-h-0 flex-1 flex-col overflow-y-auto" style={{ gap: 2 }}>
        {several && (
          <>
            <NavRow
              icon={Layers}
              label={t.allInboxes}
              count={props.allInboxesUnread}
              accent
              active={folder === null}
              depth={0}
              onClick={props.onAllInboxes}
            />
            <div
              className="flex items-center text-caption text-muted"
              style={{ marginTop: 12, gap: 8, padding: "4px 14px" }}
            >
              <AccountDot color={account.color} size={6} />
              <span className="min-w-0 truncate">{account.email}</span>
            </div>
          </>
        )}
        {folders
          .filter((f) => f.selectable)
          .map((f) => (
            <NavRow
              key={f.path}
              icon={f.specialUse ? ROLE_ICONS[f.specialUse] : FolderIcon}
              label={folderLabel(f, t)}
              count={folderCount(f)}
              accent={f.specialUse === "inbox"}
              active={f.path === folder}
              depth={folderDepth(f)}
              onClick={() => props.onFolder(f.path)}
            />
          ))}
      </nav>
      <div className="relative">
        {menuOpen && (
          <div
            role="menu"
            className="card shadow-lift absolute inset-x-0 z-10 flex flex-col"
            style={{ bottom: "calc(100% + 8px)", padding: 6, gap: 2 }}
          >
            <p className="label" style={{ padding: "6px 10px" }}>
              {t.accounts}
            </p>
            {accounts.map((a) => (
              <button
                key={a.id}
                type="button"
                role="menuitem"
                className={`flex items-center rounded-md text-left hover:bg-sand ${a.id === account.id ? "bg-sand" : ""}`}
                style={{ gap: 10, padding: "6px 10px" }}
                onClick={() => {
                  setMenuOpen(false);
                  props.onAccount(a.id);
                }}
              >
                <AccountAvatar name={accountLabel(a)} color={a.color} size={28} />
                <span className="flex min-w-0 flex-col">
                  <span className="truncate font-medium text-ink">{a.name}</span>
                  <span className="truncate text-caption text-muted">{a.email}</span>
                </span>
              </button>
            ))}
            <hr className="border-line" style={{ margin: "4px 0" }} />
            <button
              type="button"
              role="menuitem"
              className="flex items-center rounded-md text-left hover:bg-sand"
              style={{ gap: 10, padding: "8px 10px" }}
              onClick={() => {
                setMenuOpen(false);
                props.onAddAccount();
              }}
            >
              <Plus size={14} aria-hidden="true" />
              {t.addAccount}
            </button>
            <button
              type="button"
              role="menuitem"
              className="flex items-center rounded-md text-left text-bad hover:bg-bad-tint"
              style={{ gap: 10, padding: "8px 10px" }}
              onClick={() => {
                setMenuOpen(false);
                props.onRemoveAccount(account);
              }}
            >
              <LogOut size={14} aria-hidden="true" />
              {t.removeAccount}
            </button>
          </div>
        )}
        <div className="card flex items-center" style={{ padding: 6, gap: 4 }}>
          <button
            type="button"
            aria-haspopup="menu"
            aria-expanded={menuOpen}
            className="flex min-w-0 flex-1 items-center rounded-md text-left hover:bg-sand"
            style={{ gap: 10, padding: 6 }}
            onClick={() => setMenuOpen((open) => !open)}
          >
            <AccountAvatar name={accountLabel(account)} color={account.color} size={34} />
            <span className="flex min-w-0 flex-1 flex-col">
              <span className="truncate font-medium text-ink">{account.name}</span>
              <span className="truncate text-caption text-muted">{account.email}</span>
            </span>
            <ChevronsUpDown size={14} aria-hidden="true" className="text-muted" />
          </button>
          <button
            type="button"
            className="btn-icon"
            title={`${t.settings} (${t.ctrl}+,)`}
            aria-label={t.settings}
            onClick={props.onSettings}
          >
            <Settings size={17} aria-hidden="true" />
          </button>
        </div>
      </div>
    </aside>
  );
}
