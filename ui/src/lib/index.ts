export {
  buildConversations,
  hasSubjectPrefix,
  messageKey,
  normalizeMessageId,
  normalizeSubject,
  prefixSubject,
  threadPerMessage,
  type Thread,
  warmUpConversations,
} from "./threading";
export { formatFullDate, formatListDate, formatSize, prepareListDates, senderLabel } from "./format";
export { AVATAR_HUES, accountFill, accountTextColor, avatarHue, avatarInitials } from "./avatar";
export { folderDepth, folderLabel } from "./folders";
export { readStored, writeStored } from "./storage";
export { applyStoredTheme, followTheme, THEME_KEY } from "./theme";
export { addressPart, displayAddress, entryDisplayName, formatRecipient, isValidRecipient, splitRecipients } from "./recipients";
export {
  forwardDraft,
  mailtoDraft,
  newDraft,
  newMessageDraft,
  replyDraft,
  replySender,
  type DraftContext,
} from "./drafts";
export { linkPieces, type TextPiece } from "./links";
export { afterNextPaint } from "./frames";
export { shownFileName } from "./bidi";
