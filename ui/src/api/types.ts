// Records as the back end sends them (JSON keys as in the IPC replies).

export type ErrorCode =
  | "auth"
  | "unreachable"
  | "timeout"
  | "tls"
  | "smtpAuth"
  | "smtpRejected"
  | "tooLarge"
  | "noFolder"
  | "noAccount"
  | "storage"
  | "unknown";

/**
 * What sort of failure it was, where the back end knows more than the code says: a security
 * choice that does not fit the server's port, an address the envelope cannot carry, the password
 * store, a full disk, a file or folder that is not there, access to one refused, a data file that
 * does not read as what it should hold, an undo that came after the operation began. The page
 * says it in its own language and tells failures apart by it; the detail stays the server's or
 * the system's words.
 */
export type ErrorKind =
  | "imapExpectsTls"
  | "imapExpectsStarttls"
  | "smtpExpectsTls"
  | "smtpExpectsStarttls"
  | "addressRefused"
  | "passwordStore"
  | "diskFull"
  | "fileGone"
  | "fileDenied"
  | "fileUnreadable"
  | "alreadyDone"
  | "sendUnconfirmed"
  | "notAFile"
  | "fileTooLarge"
  | "attachmentNotAFile"
  | "attachmentGone"
  | "attachmentTooLarge"
  | "attachmentUnreadable"
  | "messageTooLarge";

export type SpecialUse = "inbox" | "drafts" | "sent" | "archive" | "junk" | "trash";

export type Security = "tls" | "starttls";

export type Theme = "system" | "light" | "dark";

export interface Address {
  name?: string;
  address: string;
}

export interface Identity {
  name: string;
  address: string;
}

export interface ServerSettings {
  imapHost: string;
  imapPort: number;
  imapSecurity: Security;
  smtpHost: string;
  smtpPort: number;
  smtpSecurity: Security;
}

export interface Account {
  id: string;
  name: string;
  email: string;
  server: ServerSettings;
  color: string;
  signature: string;
  aliases: Identity[];
  notify: boolean;
}

export interface AccountInput {
  name: string;
  email: string;
  password: string;
  server: ServerSettings;
}

export interface AccountUpdate {
  name?: string;
  signature?: string;
  aliases?: Identity[];
  notify?: boolean;
  color?: string;
}

export interface Folder {
  path: string;
  name: string;
  delimiter: string;
  specialUse?: SpecialUse;
  unseen: number;
  selectable: boolean;
}

export interface MessageRef {
  accountId: string;
  folder: string;
  uid: number;
}

export interface MessageSummary {
  accountId: string;
  folder: string;
  uid: number;
  messageId?: string;
  inReplyTo?: string;
  references: string[];
  subject: string;
  from?: Address;
  to: Address[];
  cc: Address[];
  /** RFC 3339 in UTC with milliseconds and "Z"; text order is time order. */
  date: string;
  seen: boolean;
  flagged: boolean;
  answered: boolean;
  draft: boolean;
  hasAttachments: boolean;
  size: number;
}

export interface MessagePage {
  folder: string;
  total: number;
  /** For a folder in UID order, highest first. */
  messages: MessageSummary[];
  hasMore: boolean;
  fromCache: boolean;
}

export interface AttachmentInfo {
  index: number;
  filename: string;
  contentType: string;
  size: number;
  preview?: string;
}

export interface MessageDetail {
  accountId: string;
  folder: string;
  uid: number;
  subject: string;
  from?: Address;
  to: Address[];
  cc: Address[];
  bcc: Address[];
  replyTo: Address[];
  date: string;
  messageId?: string;
  inReplyTo?: string;
  references: string[];
  html?: string;
  text?: string;
  hasRemoteContent: boolean;
  attachments: AttachmentInfo[];
  flagged: boolean;
  draft: boolean;
}

export interface AttachmentSource {
  accountId: string;
  folder: string;
  uid: number;
  index: number;
}

export interface OutgoingAttachment {
  filename: string;
  size: number;
  path?: string;
  source?: AttachmentSource;
}

export interface Draft {
  id: string;
  accountId: string;
  from: string;
  to: string[];
  cc: string[];
  bcc: string[];
  subject: string;
  html: string;
  text?: string;
  inReplyTo?: string;
  references?: string[];
  replyToRef?: MessageRef;
  attachments: OutgoingAttachment[];
  serverRef?: MessageRef;
  /** Unix milliseconds. */
  updatedAt: number;
}

export interface Contact {
  name?: string;
  address: string;
  count: number;
  lastUsed: number;
}

export interface Settings {
  theme: Theme;
  conversations: boolean;
  autostart: boolean;
  closeToTray: boolean;
}

export type SettingsPatch = Partial<Settings>;

export interface ListOptions {
  cachedOnly?: boolean;
  before?: number;
}

export type BulkAction =
  | { kind: "delete" | "archive" | "spam" | "notSpam" }
  | { kind: "move"; target: string }
  | { kind: "seen" | "flagged"; value: boolean };

export interface OpHandle {
  opId: string;
  delayMs: number;
}

export interface UndoResult {
  draft?: Draft;
}

export type MailEvent =
  | { type: "folderChanged"; accountId: string; folder: string }
  | { type: "newMail"; accountId: string; folder: string }
  | { type: "openMessage"; ref: MessageRef }
  | {
      type: "opDone";
      opId: string;
      kind: "send" | "bulk";
      ok: boolean;
      error?: ErrorCode;
      /** Why the operation failed, when the back end knows more than the code says. */
      detail?: string;
      /** What sort of failure it was, when the back end knows (the key "kind" names the operation). */
      errorKind?: ErrorKind;
      /** A sent message whose copy the Sent folder did not take. */
      sentCopy?: { error: ErrorCode; detail?: string; kind?: ErrorKind };
      /**
       * A bulk action cut off with the server out of reach: with ok, not failed and finished once the server is
       * reachable; without ok, nothing will finish it and it may not have happened.
       */
      unconfirmed?: boolean;
    }
  | { type: "command"; command: string }
  /** A file the user picked or dropped that cannot be attached; the failure names it. */
  | { type: "attachmentRefused"; error: ErrorCode; detail?: string; errorKind?: ErrorKind };

export interface FileDropEvent {
  phase: "enter" | "drop" | "leave";
  files: OutgoingAttachment[];
}
