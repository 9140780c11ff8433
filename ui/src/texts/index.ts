import { createContext, useContext } from "react";
import { de } from "./de";
import { en } from "./en";
import type { UiTexts } from "./types";

export type { UiTexts } from "./types";

export const uiTexts: Readonly<Record<"de" | "en", UiTexts>> = { de, en };

/** German for every tag that starts with "de" in any case, English for all others. */
export function pickTexts(languageTag: string): UiTexts {
  return languageTag.toLowerCase().startsWith("de") ? de : en;
}

export interface TextsValue {
  t: UiTexts;
  locale: string;
}

/** The page root provides the chosen table and the language tag; German until the tag is known. */
export const TextsContext = createContext<TextsValue>({ t: de, locale: "de-DE" });

export function useTexts(): TextsValue {
  return useContext(TextsContext);
}
