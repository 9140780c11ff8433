import type { Theme } from "../api/types";
import { readStored, writeStored } from "./storage";

export const THEME_KEY = "tarnwick-mail-theme";

const DARK_QUERY = "(prefers-color-scheme: dark)";

function systemIsDark(): boolean {
  return typeof window.matchMedia === "function" && window.matchMedia(DARK_QUERY).matches;
}

function setDocumentTheme(effective: "dark" | "light"): void {
  document.documentElement.setAttribute("data-theme", effective);
}

/** Colours of the last run before the first frame, so the page never flashes the wrong scheme. */
export function applyStoredTheme(): void {
  const stored = readStored<unknown>(THEME_KEY, "system");
  const dark = stored === "dark" || (stored !== "light" && systemIsDark());
  setDocumentTheme(dark ? "dark" : "light");
}

/**
 * Applies a theme setting, stores it, and follows the system's scheme while the setting is
 * "system". Returns the function that stops following.
 */
export function followTheme(theme: Theme): () => void {
  const apply = () => {
    const effective = theme === "system" ? (systemIsDark() ? "dark" : "light") : theme;
    setDocumentTheme(effective);
    writeStored(THEME_KEY, theme);
  };
  apply();
  if (typeof window.matchMedia !== "function") return () => {};
  const query = window.matchMedia(DARK_QUERY);
  query.addEventListener("change", apply);
  return () => query.removeEventListener("change", apply);
}
