export { ShortcutOverlay } from "./ShortcutOverlay";
export { ShortcutTable } from "./ShortcutTable";
