// Remembered values of the page, as JSON text in the webview's local storage.
// Storage that cannot be read or written is treated as empty.

export function readStored<T>(key: string, fallback: T): T {
  try {
    const text = window.localStorage.getItem(key);
    if (text === null || text === "") return fallback;
    return JSON.parse(text) as T;
  } catch {
    return fallback;
  }
}

export function writeStored(key: string, value: unknown): void {
  try {
    window.localStorage.setItem(key, JSON.stringify(value));
  } catch {
    // full or unavailable: nothing is remembered
  }
}
