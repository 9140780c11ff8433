import { bridge } from "../../test/fakeBridge";
import { act, cleanup, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Update } from "../../api";
import { uiTexts } from "../../texts";
import type { Toast } from "../toasts/useToasts";
import { RECHECK_INTERVAL_MS, usePeriodicUpdateCheck } from "./periodic";

const t = uiTexts.en;
const offer = (version: string): Update => ({ rid: 1, version, currentVersion: "1.0.0-beta.6", date: "", body: "", rawJson: "" });

let toasts: { toast: Omit<Toast, "id">; lifetime?: number }[] = [];
const showToast = (toast: Omit<Toast, "id">, lifetime?: number) => {
  toasts.push({ toast, lifetime });
  return String(toasts.length);
};

function Harness({ onUpdate }: { onUpdate?: (u: Update) => Promise<void> }) {
  usePeriodicUpdateCheck(t, showToast, onUpdate);
  return null;
}

async function sixHours() {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(RECHECK_INTERVAL_MS);
  });
}

beforeEach(() => {
  vi.useFakeTimers();
  bridge.reset();
  bridge.platform["app.bundle_type"] = () => "appimage";
  toasts = [];
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("periodic re-check", () => {
  it("checks first six hours after mount and announces a version once per mount", async () => {
    let version = "1.0.0";
    bridge.platform["updater.check"] = () => offer(version);
    const view = render(<Harness />);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(RECHECK_INTERVAL_MS - 1);
    });
    expect(bridge.platformCalls.filter((c) => c.command === "updater.check")).toHaveLength(0);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1);
    });
    expect(toasts).toEqual([{ toast: expect.objectContaining({ text: "Version 1.0.0 is available" }), lifetime: 0 }]);
    expect(toasts[0].toast.action?.label).toBe(t.updateNow);

    await sixHours();
    expect(toasts).toHaveLength(1);
    version = "1.0.1";
    await sixHours();
    expect(toasts.map((x) => x.toast.text)).toEqual(["Version 1.0.0 is available", "Version 1.0.1 is available"]);

    view.unmount();
    render(<Harness />);
    await sixHours();
    expect(toasts).toHaveLength(3);
  });

  it("neither checks for an installation that does not update itself nor minds a failing check", async () => {
    bridge.platform["app.bundle_type"] = () => "msi";
    bridge.platform["updater.check"] = () => offer("1.0.0");
    const view = render(<Harness />);
    await sixHours();
    expect(bridge.platformCalls.filter((c) => c.command === "updater.check")).toHaveLength(0);
    view.unmount();

    bridge.platform["app.bundle_type"] = () => "nsis";
    bridge.platform["updater.check"] = () => Promise.reject("offline");
    render(<Harness />);
    await sixHours();
    expect(toasts).toHaveLength(0);
  });

  it("installs from the toast and shows the failure as an error toast", async () => {
    bridge.platform["updater.check"] = () => offer("1.0.0");
    const onUpdate = vi.fn(() => Promise.reject(new Error("failed")));
    render(<Harness onUpdate={onUpdate} />);
    await sixHours();
    await act(async () => {
      toasts[0].toast.action?.run();
      await Promise.resolve();
    });
    expect(onUpdate).toHaveBeenCalledWith(offer("1.0.0"));
    expect(toasts[1]).toEqual({ toast: { text: t.updateFailed, kind: "error" }, lifetime: 4000 });
  });
});
