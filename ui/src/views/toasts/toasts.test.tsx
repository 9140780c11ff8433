import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { TextsContext, uiTexts } from "../../texts";
import { ToastStack } from "./ToastStack";
import { type Toast, useToasts } from "./useToasts";

let toasts: ReturnType<typeof useToasts>;

function Harness() {
  toasts = useToasts();
  return (
    <TextsContext.Provider value={{ t: uiTexts.en, locale: "en-GB" }}>
      <ToastStack toasts={toasts.toasts} onDismiss={toasts.dismissToast} />
    </TextsContext.Provider>
  );
}

const shown = () => screen.queryAllByRole("status").map((s) => s.textContent);

beforeEach(() => {
  vi.useFakeTimers();
  render(<Harness />);
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("toast stack", () => {
  it("keeps the three newest in order; a fourth pushes out the oldest, sticky ones included", () => {
    act(() => {
      toasts.showToast({ text: "one", kind: "success" }, 0);
      toasts.showToast({ text: "two", kind: "success" });
      toasts.showToast({ text: "three", kind: "success" });
    });
    expect(shown()).toEqual(["one×", "two×", "three×"]);
    act(() => void toasts.showToast({ text: "four", kind: "success" }));
    expect(shown()).toEqual(["two×", "three×", "four×"]);
  });

  it("removes a toast after its lifetime; a timer of a pushed-out or dismissed toast changes nothing", () => {
    let first = "";
    act(() => {
      first = toasts.showToast({ text: "a", kind: "success" }, 1000);
      toasts.showToast({ text: "b", kind: "success" }, 0);
      toasts.showToast({ text: "c", kind: "success" }, 0);
      toasts.showToast({ text: "d", kind: "success" }, 0);
    });
    expect(shown()).toEqual(["b×", "c×", "d×"]);
    // The pushed-out toast's id must not take another toast with it.
    act(() => vi.advanceTimersByTime(1000));
    expect(shown()).toEqual(["b×", "c×", "d×"]);
    act(() => toasts.dismissToast(first));
    expect(shown()).toEqual(["b×", "c×", "d×"]);
    act(() => void toasts.showToast({ text: "e", kind: "success" }, 4000));
    act(() => vi.advanceTimersByTime(3999));
    expect(shown()).toContain("e×");
    act(() => vi.advanceTimersByTime(1));
    expect(shown()).toEqual(["c×", "d×"]);
  });

  it("runs an action once and removes its toast; the close button only removes", () => {
    const run = vi.fn();
    act(() => {
      toasts.showToast({ text: "moved", kind: "success", action: { label: "Undo", run } }, 0);
      toasts.showToast({ text: "oops", kind: "error" }, 0);
    });
    fireEvent.click(screen.getByRole("button", { name: "Undo" }));
    expect(run).toHaveBeenCalledTimes(1);
    expect(shown()).toEqual(["oops×"]);
    fireEvent.click(within(screen.getByRole("status")).getByRole("button", { name: "Close" }));
    expect(shown()).toEqual([]);
  });

  it.each<[string, boolean, Omit<Toast, "id" | "action">]>([
    ["an offer that may be turned down", true, { text: "found", kind: "info", onClose: () => {} }],
    ["an error that stays until read", true, { text: "failed", kind: "error" }],
    ["a warning that stays until read", true, { text: "may have been sent", kind: "warning" }],
    ["an offer of undo", false, { text: "moved", kind: "success" }],
    ["the sending toast while it offers undo", false, { text: "sending", kind: "pending" }],
  ])("%s has a close button beside its action: %s", (_, closable, toast) => {
    const run = vi.fn();
    act(() => void toasts.showToast({ ...toast, action: { label: "Act", run } }, 0));
    const close = within(screen.getByRole("status")).queryByRole("button", { name: "Close" });
    expect(close !== null).toBe(closable);
    if (!close) return;
    fireEvent.click(close);
    expect(run).not.toHaveBeenCalled();
    expect(shown()).toEqual([]);
  });

  // A warning is an outcome that is not certain: drawn with the success check it would read as done.
  it.each<[Toast["kind"], string, string | null]>([
    ["success", "lucide-circle-check", null],
    ["info", "lucide-info", null],
    ["warning", "lucide-triangle-alert", "text-warn"],
    ["error", "lucide-circle-alert", "text-cherry"],
    ["pending", "lucide-loader-circle", null],
  ])("draws a %s with its own sign", (kind, sign, colour) => {
    act(() => void toasts.showToast({ text: "notice", kind }, 0));
    const icon = screen.getByRole("status").querySelector("svg")!;
    expect(icon.classList).toContain(sign);
    if (colour) expect(icon.classList).toContain(colour);
  });

  it("closes with a button named in the page's language", () => {
    cleanup();
    function German() {
      toasts = useToasts();
      return (
        <TextsContext.Provider value={{ t: uiTexts.de, locale: "de-DE" }}>
          <ToastStack toasts={toasts.toasts} onDismiss={toasts.dismissToast} />
        </TextsContext.Provider>
      );
    }
    render(<German />);
    act(() => void toasts.showToast({ text: "Senden fehlgeschlagen", kind: "error", action: { label: "Erneut versuchen", run: () => {} } }, 0));
    fireEvent.click(screen.getByRole("button", { name: "Schließen" }));
    expect(shown()).toEqual([]);
  });

  it("changes a shown toast in place and never brings a pushed-out one back", () => {
    const sending: Toast = { id: "op1", text: "Sending in 5 seconds", kind: "pending", action: { label: "Undo", run: () => {} } };
    act(() => toasts.addToast(sending));
    expect(screen.getByRole("button", { name: "Undo" })).toBeTruthy();
    act(() => toasts.updateToast("op1", (t) => ({ ...t, text: "Sending …", action: undefined })));
    expect(shown()).toEqual(["Sending …×"]);
    act(() => {
      toasts.showToast({ text: "x", kind: "success" }, 0);
      toasts.showToast({ text: "y", kind: "success" }, 0);
      toasts.showToast({ text: "z", kind: "success" }, 0);
    });
    act(() => toasts.updateToast("op1", (t) => ({ ...t, text: "again" })));
    expect(shown()).toEqual(["x×", "y×", "z×"]);
  });

  it("is drawn inside a dialog while one is shown, where it can be seen and used, and back after it", () => {
    const dialog = document.body.appendChild(document.createElement("dialog"));
    dialog.setAttribute("open", "");
    act(() => {
      toasts.showToast({ text: "not saved", kind: "error" }, 0);
    });
    expect(dialog.contains(screen.getByRole("status"))).toBe(true);
    fireEvent.click(within(screen.getByRole("status")).getByRole("button", { name: "Close" }));
    dialog.remove();
    act(() => {
      toasts.showToast({ text: "saved", kind: "success" }, 0);
    });
    expect(shown()).toEqual(["saved×"]);
    expect(screen.getByRole("status").closest("dialog")).toBeNull();
  });

  it("takes the place a dialog keeps for it, in the flow above the dialog's buttons, instead of covering them", () => {
    const dialog = document.body.appendChild(document.createElement("dialog"));
    dialog.setAttribute("open", "");
    const slot = dialog.appendChild(document.createElement("div"));
    slot.setAttribute("data-toast-slot", "");
    const footer = dialog.appendChild(document.createElement("footer"));
    act(() => void toasts.showToast({ text: "failed", kind: "error" }, 0));
    const stack = screen.getByRole("status").parentElement!;
    expect(stack.parentElement).toBe(slot);
    expect(stack.className).not.toMatch(/\bfixed\b/);
    expect(footer.contains(stack)).toBe(false);
    dialog.remove();
  });
});
