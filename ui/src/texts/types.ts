import type { ErrorCode, ErrorKind, Security, SpecialUse } from "../api/types";

/** Failures of one attachment's file, whose texts name the file. */
export type AttachmentKind = Extract<ErrorKind, `attachment${string}`>;

/** One language's texts. Keys and argument lists are the same in every language. */
export interface UiTexts {
  appName: string;
  updateChecking: string;
  updateInstalling: string;
  updates: string;
  updateSearch: string;
  updateNow: string;
  updateDownload: string;
  updateNone: string;
  updateFailed: string;
  version: (v: string, selfUpdating: boolean) => string;
  updateAvailable: (v: string) => string;
  loginTitle: string;
  loginLead: string;
  addAccountTitle: string;
  /**
   * The window at start when the list of accounts exists but cannot be read: why, by the failure's
   * kind (else `other`), and what to do; `kept` says that nothing is written over the file.
   */
  accountsUnreadable: Readonly<{
    title: string;
    fileDenied: string;
    fileUnreadable: string;
    notAFile: string;
    fileTooLarge: string;
    other: string;
    kept: string;
  }>;
  name: string;
  namePlaceholder: string;
  email: string;
  password: string;
  advanced: string;
  imapServer: string;
  smtpServer: string;
  port: string;
  security: string;
  tls: string;
  starttls: string;
  connect: string;
  connecting: string;
  cancel: string;
  loginFooter: string;
  /** The account check found that a server's security choice does not fit its port. */
  securityMismatch: (server: "IMAP" | "SMTP", expected: Security) => string;
  changePassword: string;
  changePasswordHint: string;
  newPassword: string;
  compose: string;
  folders: string;
  accounts: string;
  allInboxes: string;
  addAccount: string;
  removeAccount: string;
  removeAccountConfirm: (a: string) => string;
  settings: string;
  search: string;
  searchPlaceholder: string;
  refresh: string;
  loadMore: string;
  empty: string;
  emptySearch: string;
  noSubject: string;
  noSelection: string;
  selectAll: string;
  clearSelection: string;
  offline: string;
  draftLabel: string;
  me: string;
  messages: (n: number) => string;
  /** In place of the message count while a list's first answer is out. */
  listLoading: string;
  selected: (n: number) => string;
  reply: string;
  replyAll: string;
  forward: string;
  delete: string;
  archive: string;
  spam: string;
  notSpam: string;
  moveTo: string;
  print: string;
  markUnread: string;
  markRead: string;
  flag: string;
  unflag: string;
  to: string;
  cc: string;
  bcc: string;
  from: string;
  subject: string;
  remoteBlocked: string;
  loadRemote: string;
  open: string;
  save: string;
  attachments: (n: number) => string;
  inConversation: (n: number) => string;
  showOlder: (n: number) => string;
  newMessage: string;
  send: string;
  sending: string;
  attach: string;
  dropFiles: string;
  discard: string;
  close: string;
  closeSaves: string;
  bold: string;
  italic: string;
  list: string;
  link: string;
  linkPrompt: string;
  clearFormat: string;
  noRecipients: string;
  forwardHeader: string;
  quoteHeader: (d: string, s: string) => string;
  invalidRecipient: (a: string) => string;
  tooLarge: (z: string) => string;
  draftSaved: string;
  draftDiscarded: string;
  draftRestore: string;
  /** Offer of a stored draft whose send was cut short before the server answered. */
  draftMaybeSent: string;
  /** Under `draftMaybeSent` in the composer: what to do before sending such a draft again. */
  maybeSentHint: string;
  draftKeepFailed: string;
  /** Beside a failing local save in the composer: the saves go on, and what is typed is kept once one works. */
  draftKeepRetrying: string;
  draftSaveFailed: string;
  restore: string;
  sent: string;
  /** A message that went out, but whose copy the Sent folder did not take. */
  sentNotSaved: string;
  sendingUndo: string;
  undo: string;
  undone: string;
  sendFailed: string;
  /** A move or deletion cut off with the server out of reach, to be finished once it is reachable. */
  bulkUnconfirmed: string;
  /** A move or deletion cut off with the server out of reach that nothing will finish. */
  bulkMayNotHaveHappened: string;
  retry: string;
  /** Opens the draft of a send that may have gone out, where "try again" would invite a double send. */
  openDraft: string;
  /** The name of the Control key in shortcut hints. */
  ctrl: string;
  accountSaveFailed: string;
  settingsSaveFailed: string;
  printFailed: string;
  openAttachmentFailed: string;
  saveAttachmentFailed: string;
  didDelete: (n: number) => string;
  didArchive: (n: number) => string;
  didMove: (n: number, f: string) => string;
  didSpam: (n: number) => string;
  didNotSpam: (n: number) => string;
  /** An undo that reached the back end after the send had started. */
  tooLateSend: string;
  /** An undo that reached the back end after the move had started; n and f as in the did… texts. */
  tooLateDelete: (n: number) => string;
  tooLateArchive: (n: number) => string;
  tooLateMove: (n: number, f: string) => string;
  tooLateSpam: (n: number) => string;
  tooLateNotSpam: (n: number) => string;
  general: string;
  shortcuts: string;
  appearance: string;
  themeSystem: string;
  themeLight: string;
  themeDark: string;
  conversations: string;
  conversationsHint: string;
  autostart: string;
  autostartHint: string;
  autostartHintNoTray: string;
  closeToTray: string;
  closeToTrayHint: string;
  closeToTrayUnavailable: string;
  defaultClient: string;
  defaultClientHint: string;
  makeDefault: string;
  isDefault: string;
  senderName: string;
  signature: string;
  signatureHint: string;
  aliases: string;
  aliasesHint: string;
  aliasName: string;
  aliasAddress: string;
  addAlias: string;
  remove: string;
  notificationsTitle: string;
  notifications: string;
  saved: string;
  serverSide: string;
  serverSideHint: string;
  webmail: string;
  mailboxSettings: string;
  /** Key label and description of each keyboard shortcut, in display order. */
  shortcutList: ReadonlyArray<readonly [string, string]>;
  special: Readonly<Record<SpecialUse, string>>;
  /**
   * A storage failure of no kind the page knows and without the system's words: one of the
   * program's own files, as the text of the code "storage" speaks of the password store.
   */
  dataFailed: string;
  errors: Readonly<Record<ErrorCode, string>>;
  /**
   * Failures the back end names by kind, where the code's text would say too little or the wrong
   * thing. The security choices and the password store have their texts above.
   */
  errorKinds: Readonly<
    Record<
      Exclude<ErrorKind, `${string}Expects${string}` | "passwordStore" | "addressRefused" | AttachmentKind>,
      string
    > & {
      addressRefused: (address: string) => string;
    } & Record<AttachmentKind, (file: string) => string>
  >;
}
