export { SettingsDialog, type SettingsDialogProps, type SettingsTab } from "./SettingsDialog";
