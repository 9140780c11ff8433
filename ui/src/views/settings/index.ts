export { SettingsDialog, ShortcutOverlay, type SettingsDialogProps, type SettingsTab } from "./SettingsDialog";
