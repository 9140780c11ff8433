export { escapeHtml, textToHtml } from "./escape";
export { sanitizeHtml } from "./sanitize";
export { htmlToText } from "./text";
