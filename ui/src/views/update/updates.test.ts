import { bridge, deferred } from "../../test/fakeBridge";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Update } from "../../api";
import { canSelfUpdate, checkForUpdate, installUpdate, progressPercent, startUpdate } from "./updates";

const update: Update = { rid: 7, version: "1.0.0", currentVersion: "1.0.0-beta.6", date: "", body: "", rawJson: "{}" };

type Message = { event: string; data?: Record<string, number> };

// A download that sends the given progress messages on its channel, then answers handle 9.
function downloading(messages: Message[]) {
  bridge.platform["updater.download"] = (rid: string, channel: string) => {
    expect(rid).toBe("7");
    for (const m of messages) bridge.emit(channel, m);
    return 9;
  };
}

const steps = () => bridge.platformCalls.map((c) => c.command).concat();

beforeEach(() => {
  bridge.reset();
  bridge.handlers.flush_ops = () => null;
  bridge.platform["updater.install"] = () => null;
  bridge.platform["process.restart"] = () => null;
  bridge.platform["resources.close"] = () => null;
});

afterEach(() => vi.restoreAllMocks());

describe("progress", () => {
  it.each([
    [1, 3, 33],
    [1, 2, 50],
    [2, 3, 67],
    [3, 3, 100],
    [5, 3, 100],
  ])("%i of %i is %i %%", (received, total, percent) => {
    expect(progressPercent(received, total)).toBe(percent);
  });

  it("reports the running share of a known length", async () => {
    downloading([
      { event: "Started", data: { contentLength: 3 } },
      { event: "Progress", data: { chunkLength: 1 } },
      { event: "Progress", data: { chunkLength: 1 } },
      { event: "Progress", data: { chunkLength: 5 } },
      { event: "Finished" },
    ]);
    const seen: number[] = [];
    await installUpdate(update, (p) => seen.push(p));
    expect(seen).toEqual([33, 67, 100]);
  });

  it("reports nothing without a length", async () => {
    downloading([{ event: "Started", data: {} }, { event: "Progress", data: { chunkLength: 10 } }, { event: "Finished" }]);
    const seen: number[] = [];
    await installUpdate(update, (p) => seen.push(p));
    expect(seen).toEqual([]);
  });
});

describe("installation", () => {
  it("downloads, commits the pending operations, installs and restarts, in that order", async () => {
    const order: string[] = [];
    downloading([]);
    bridge.handlers.flush_ops = () => {
      order.push("flush_ops");
      return null;
    };
    bridge.platform["updater.install"] = (rid: string, bytes: string) => {
      order.push(`install ${rid} ${bytes}`);
      return null;
    };
    bridge.platform["process.restart"] = () => order.push("restart");
    await installUpdate(update, () => {});
    expect(order).toEqual(["flush_ops", "install 7 9", "restart"]);
    expect(bridge.callsOf("flush_ops")).toEqual([{}]);
  });

  it("stops at the first failing step and releases the download", async () => {
    downloading([]);
    bridge.platform["updater.install"] = () => {
      throw "bad signature";
    };
    await expect(installUpdate(update, () => {})).rejects.toBe("bad signature");
    expect(steps()).not.toContain("process.restart");
    expect(bridge.platformCalls.find((c) => c.command === "resources.close")?.args).toEqual(["9"]);
  });

  it("startUpdate shows the splash with progress and takes it away on failure", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    downloading([{ event: "Started", data: { contentLength: 2 } }, { event: "Progress", data: { chunkLength: 1 } }]);
    bridge.handlers.flush_ops = () => Promise.reject("flush failed");
    const splash = vi.fn();
    await expect(startUpdate(update, splash)).rejects.toBe("flush failed");
    expect(splash.mock.calls).toEqual([[{ state: "downloading", progress: 0 }], [{ state: "downloading", progress: 50 }], [null]]);
    expect(warn).toHaveBeenCalledWith("Update fehlgeschlagen, die installierte Version läuft weiter.", "flush failed");
  });
});

describe("installation kind and check", () => {
  it.each([
    ["nsis", true],
    ["NSIS", true],
    ["AppImage", true],
    ["msi", false],
    ["deb", false],
  ])("%s updates itself: %s", async (kind, expected) => {
    bridge.platform["app.bundle_type"] = () => kind;
    expect(await canSelfUpdate()).toBe(expected);
  });

  it("a failed kind query counts as a kind that does not update itself", async () => {
    bridge.platform["app.bundle_type"] = () => Promise.reject("refused");
    expect(await canSelfUpdate()).toBe(false);
  });

  it("checks with a ten-second limit and rejects when the check fails", async () => {
    bridge.platform["updater.check"] = () => update;
    expect(await checkForUpdate()).toEqual(update);
    expect(bridge.platformCalls.at(-1)).toEqual({ command: "updater.check", args: ["10000"] });
    const failing = deferred();
    bridge.platform["updater.check"] = () => failing.promise;
    const check = checkForUpdate();
    failing.reject("timed out");
    await expect(check).rejects.toBe("timed out");
  });
});
