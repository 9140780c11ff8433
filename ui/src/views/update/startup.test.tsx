import { bridge, ok } from "../../test/fakeBridge";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Account, Update } from "../../api";
import { uiTexts } from "../../texts";
import { App } from "../App";

const offer: Update = { rid: 3, version: "1.0.0", currentVersion: "1.0.0-beta.6", date: "", body: "", rawJson: "" };

async function settle() {
  await act(async () => {
    for (let i = 0; i < 10; i++) await Promise.resolve();
  });
}

beforeEach(() => {
  bridge.reset();
  bridge.handlers.settings_get = () => ({ theme: "system", conversations: true, autostart: false, closeToTray: true });
  bridge.handlers.accounts_list = () => ok([]);
  bridge.handlers.flush_ops = () => null;
  bridge.platform["app.bundle_type"] = () => "appimage";
  bridge.platform["resources.close"] = () => null;
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe("start-up check", () => {
  it("installs an offered update behind the splash and restarts", async () => {
    bridge.platform["updater.check"] = () => offer;
    bridge.platform["updater.download"] = (_rid: string, channel: string) => {
      bridge.emit(channel, { event: "Started", data: { contentLength: 4 } });
      bridge.emit(channel, { event: "Progress", data: { chunkLength: 1 } });
      return 5;
    };
    bridge.platform["updater.install"] = () => null;
    let restarted = false;
    bridge.platform["process.restart"] = () => {
      restarted = true;
      return new Promise(() => {}); // the program ends here
    };
    render(<App />);
    await settle();
    expect(restarted).toBe(true);
    expect(screen.getByRole("progressbar").getAttribute("aria-valuenow")).toBe("25");
    expect(bridge.callsOf("flush_ops")).toHaveLength(1);
  });

  it("a failing check or installation leaves the splash and starts normally", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    bridge.platform["updater.check"] = () => Promise.reject("offline");
    render(<App />);
    await settle();
    expect(screen.queryByRole("status")).toBeNull();
    expect(screen.getByRole("heading").textContent).toBe("Connect your mailbox");
    expect(warn).toHaveBeenCalledWith("Suche nach Updates fehlgeschlagen.", "offline");
    cleanup();

    warn.mockClear();
    bridge.platform["updater.check"] = () => offer;
    bridge.platform["updater.download"] = () => Promise.reject("bad signature");
    render(<App />);
    await settle();
    expect(screen.queryByRole("progressbar")).toBeNull();
    expect(warn.mock.calls.map((c) => c[0])).toEqual([
      "Update fehlgeschlagen, die installierte Version läuft weiter.",
      "Suche nach Updates fehlgeschlagen.",
    ]);
  });

  it("an installation that does not update itself does not check", async () => {
    bridge.platform["app.bundle_type"] = () => "deb";
    bridge.platform["updater.check"] = () => offer;
    render(<App />);
    await settle();
    expect(bridge.platformCalls.some((c) => c.command === "updater.check")).toBe(false);
  });
});

describe("installation from the settings", () => {
  it("covers the main view with the splash and brings it back, dialog included, when it fails", async () => {
    const t = uiTexts.en;
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const account: Account = {
      id: "a",
      name: "A",
      email: "a@tarnwick.de",
      server: { imapHost: "h", imapPort: 993, imapSecurity: "tls", smtpHost: "h", smtpPort: 465, smtpSecurity: "tls" },
      color: "#2563eb",
      signature: "",
      aliases: [],
      notify: true,
    };
    bridge.handlers.accounts_list = () => ok([account]);
    bridge.handlers.mail_folders = () => ok([]);
    bridge.handlers.mail_list = () => ok({ folder: "INBOX", total: 0, messages: [], hasMore: false, fromCache: true });
    bridge.handlers.drafts_pending = () => [];
    bridge.handlers.is_default_mail_client = () => false;
    bridge.platform["app.version"] = () => "1.0.0-beta.6";
    bridge.platform["updater.check"] = () => null;
    let finish: (reason: unknown) => void = () => {};
    bridge.platform["updater.download"] = () => new Promise((_, reject) => (finish = reject));
    render(<App />);
    await settle();
    fireEvent.click(screen.getByRole("button", { name: t.settings }));
    await settle();
    bridge.platform["updater.check"] = () => offer;
    fireEvent.click(screen.getByRole("button", { name: t.updateSearch }));
    await settle();
    fireEvent.click(screen.getByRole("button", { name: t.updateNow }));
    await settle();
    expect(screen.getByRole("progressbar")).toBeTruthy();
    expect(screen.getByRole("navigation", { name: "Folders" })).toBeTruthy();
    await act(async () => finish("network"));
    await settle();
    expect(screen.queryByRole("progressbar")).toBeNull();
    expect(screen.getByRole("dialog", { name: t.settings })).toBeTruthy();
    expect(screen.getByText(t.updateFailed)).toBeTruthy();
    expect(warn).toHaveBeenCalledWith("Update fehlgeschlagen, die installierte Version läuft weiter.", "network");
  });
});
