export { Reader, type ReaderProps } from "./Reader";
export { HtmlBody, TextBody } from "./Bodies";
export { loadedDetail, type DetailEntry } from "./folding";
export type { AttachmentMode } from "./AttachmentStrip";
