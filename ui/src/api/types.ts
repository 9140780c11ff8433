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

export type SpecialUse = "inbox" | "drafts" | "sent" | "archive" | "junk" | "trash";

export interface Address {
  name?: string;
  address: string;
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
