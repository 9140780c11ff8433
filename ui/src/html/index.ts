export { escapeHtml, textToHtml } from "./escape";
export { FRAME_STYLE, frameDocument, framePolicy, keepBrokenImageSize, keepBrokenImageSizes, removeLinkTargets } from "./frame";
export { PRINT_POLICY, PRINT_STYLE, printDocument, printMessage } from "./print";
export { sanitizeHtml } from "./sanitize";
export { applySignature, signatureBlock } from "./signature";
export { htmlToText } from "./text";
