import { bridge, deferred, fail, ok } from "../../test/fakeBridge";
import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Account, Settings } from "../../api";
import { TextsContext, uiTexts } from "../../texts";
import type { Update } from "../update/updates";
import { RELEASE_PAGE_URL } from "../update/updates";
import { SettingsDialog, type SettingsDialogProps } from "./SettingsDialog";
import { SAVED_FLASH_MS } from "./AccountSettings";

const t = uiTexts.en;

const account = (id: string, over: Partial<Account> = {}): Account => ({
  id,
  name: `Name ${id}`,
  email: `${id}@tarnwick.de`,
  server: { imapHost: "mail.tarnwick.de", imapPort: 993, imapSecurity: "tls", smtpHost: "mail.tarnwick.de", smtpPort: 465, smtpSecurity: "tls" },
  color: "#2563eb",
  signature: "Sig",
  aliases: [],
  notify: true,
  ...over,
});

const SETTINGS: Settings = { theme: "system", conversations: true, autostart: false, closeToTray: true };
const offer: Update = { rid: 1, version: "1.0.0", currentVersion: "1.0.0-beta.6", date: "", body: "", rawJson: "" };

async function settle() {
  await act(async () => {
    for (let i = 0; i < 8; i++) await Promise.resolve();
  });
}

function show(over: Partial<SettingsDialogProps> = {}) {
  const props: SettingsDialogProps = {
    settings: SETTINGS,
    accounts: [account("a")],
    initialAccount: "a",
    onSettings: vi.fn(),
    onAccount: vi.fn(),
    onRemoveAccount: vi.fn(),
    onUpdate: vi.fn(() => Promise.resolve()),
    onClose: vi.fn(),
    ...over,
  };
  const view = render(
    <TextsContext.Provider value={{ t, locale: "en-GB" }}>
      <SettingsDialog {...props} />
    </TextsContext.Provider>,
  );
  return { props, view };
}

const tab = (name: string) => fireEvent.click(screen.getByRole("button", { name }));

beforeEach(() => {
  bridge.reset();
  bridge.handlers.is_default_mail_client = () => false;
  bridge.platform["app.version"] = () => "1.0.0-beta.6";
  HTMLDialogElement.prototype.showModal ??= function (this: HTMLDialogElement) {
    this.setAttribute("open", "");
  };
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("general tab", () => {
  it("sends one field per control", async () => {
    const { props } = show();
    await settle();
    fireEvent.click(screen.getByRole("radio", { name: t.themeDark }));
    fireEvent.click(screen.getByRole("checkbox", { name: new RegExp(t.conversations) }));
    fireEvent.click(screen.getByRole("checkbox", { name: new RegExp(t.autostart) }));
    fireEvent.click(screen.getByRole("checkbox", { name: new RegExp(t.closeToTray) }));
    expect(vi.mocked(props.onSettings).mock.calls).toEqual([
      [{ theme: "dark" }],
      [{ conversations: false }],
      [{ autostart: true }],
      [{ closeToTray: false }],
    ]);
    expect(screen.getByRole("radio", { name: t.themeSystem }).getAttribute("aria-checked")).toBe("true");
  });

  it("asks for the default program when shown and on every focus", async () => {
    let answer = false;
    bridge.handlers.is_default_mail_client = () => answer;
    bridge.handlers.make_default_mail_client = () => false;
    show();
    await settle();
    fireEvent.click(screen.getByRole("button", { name: t.makeDefault }));
    await settle();
    expect(bridge.callsOf("make_default_mail_client")).toHaveLength(1);
    expect(screen.queryByText(t.isDefault)).toBeNull();
    answer = true;
    await act(async () => {
      window.dispatchEvent(new Event("focus"));
    });
    await settle();
    expect(screen.getByText(t.isDefault)).toBeTruthy();
    expect(bridge.callsOf("is_default_mail_client")).toHaveLength(2);
  });
});

describe("close to tray", () => {
  // while its state is unknown the switch is hidden, and so has no accessible name
  const toggle = () => screen.getByText(t.closeToTray).closest("label")!.querySelector("input")!;

  const autostartHint = () => screen.getByText(new RegExp(`^(${t.autostartHint}|${t.autostartHintNoTray})$`));

  it.each([
    ["a tray", () => 7, true, true, t.closeToTrayHint, t.autostartHint],
    ["a tray, the setting off", () => 7, false, false, t.closeToTrayHint, t.autostartHint],
    ["no tray", () => null, true, false, t.closeToTrayUnavailable, t.autostartHintNoTray],
    ["a failed tray lookup", () => Promise.reject("no"), true, true, t.closeToTrayHint, t.autostartHint],
  ])("with %s", async (_name, lookup, stored, checked, hint, startHint) => {
    bridge.platform["tray.get_by_id"] = lookup;
    show({ settings: { ...SETTINGS, closeToTray: stored } });
    await settle();
    expect(toggle().checked).toBe(checked);
    expect(toggle().disabled).toBe(hint === t.closeToTrayUnavailable);
    expect(toggle().style.visibility).toBe("");
    expect(toggle().closest("label")!.textContent).toContain(hint);
    expect(autostartHint().textContent).toBe(startHint);
  });

  it("draws the switch in neither state until the program has said whether there is a tray", async () => {
    const lookup = deferred<number | null>();
    bridge.platform["tray.get_by_id"] = () => lookup.promise;
    show({ settings: { ...SETTINGS, closeToTray: true } });
    await settle();
    expect(toggle().style.visibility).toBe("hidden");
    expect(toggle().disabled).toBe(true);
    expect(autostartHint().style.visibility).toBe("hidden");
    lookup.resolve(null);
    await settle();
    expect(toggle().style.visibility).toBe("");
    expect(toggle().checked).toBe(false);
    expect(autostartHint().textContent).toBe(t.autostartHintNoTray);
    expect(autostartHint().style.visibility).toBe("");
  });

  it("asks for the program's tray by its id and releases the handle", async () => {
    show();
    await settle();
    expect(bridge.platformCalls.filter((c) => c.command !== "app.version" && c.command !== "app.bundle_type")).toEqual([
      { command: "tray.get_by_id", args: ["main"] },
      { command: "resources.close", args: ["7"] },
    ]);
  });
});

describe("updates section", () => {
  const status = () => screen.getAllByRole("status").find((s) => s.closest("section"))!.textContent;

  it("shows the version and finds nothing, or fails", async () => {
    bridge.platform["updater.check"] = () => null;
    show();
    await settle();
    expect(screen.getByText(t.version("1.0.0-beta.6", false))).toBeTruthy();
    const check = deferred<Update | null>();
    bridge.platform["updater.check"] = () => check.promise;
    fireEvent.click(screen.getByRole("button", { name: t.updateSearch }));
    expect(status()).toBe(t.updateChecking);
    expect((screen.getByRole("button", { name: t.updateSearch }) as HTMLButtonElement).disabled).toBe(true);
    await act(async () => check.resolve(null));
    expect(status()).toBe(t.updateNone);

    bridge.platform["updater.check"] = () => Promise.reject("timed out");
    fireEvent.click(screen.getByRole("button", { name: t.updateSearch }));
    await settle();
    expect(status()).toBe(t.updateFailed);
    expect(screen.getByText(t.updateFailed).className).toContain("text-bad");
  });

  it("installs when the installation updates itself, and shows a failed installation", async () => {
    bridge.platform["app.bundle_type"] = () => "appimage";
    bridge.platform["updater.check"] = () => offer;
    const { props } = show({ onUpdate: vi.fn(() => Promise.reject(new Error("no"))) });
    await settle();
    expect(screen.getByText(t.version("1.0.0-beta.6", true))).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: t.updateSearch }));
    await settle();
    expect(status()).toBe(t.updateAvailable("1.0.0"));
    fireEvent.click(screen.getByRole("button", { name: t.updateNow }));
    await settle();
    expect(props.onUpdate).toHaveBeenCalledWith(offer);
    expect(status()).toBe(t.updateFailed);
  });

  it("points other installations to the release page", async () => {
    bridge.platform["app.bundle_type"] = () => "msi";
    bridge.platform["updater.check"] = () => offer;
    bridge.handlers.open_external = () => null;
    const { props } = show();
    await settle();
    fireEvent.click(screen.getByRole("button", { name: t.updateSearch }));
    await settle();
    fireEvent.click(screen.getByRole("button", { name: t.updateDownload }));
    expect(bridge.callsOf("open_external")).toEqual([{ url: RELEASE_PAGE_URL }]);
    expect(props.onUpdate).not.toHaveBeenCalled();
  });
});

describe("account tab", () => {
  const input = (name: string) => screen.getByRole("textbox", { name }) as HTMLInputElement;

  it("saves the name and signature on leaving only when changed, then flashes Saved", async () => {
    vi.useFakeTimers();
    bridge.handlers.accounts_update = (args) => ok({ ...account("a"), ...(args.patch as object) });
    const { props } = show();
    tab(t.accounts);
    fireEvent.blur(input(t.senderName));
    expect(bridge.callsOf("accounts_update")).toEqual([]);
    fireEvent.change(input(t.senderName), { target: { value: " Anna " } });
    fireEvent.blur(input(t.senderName));
    fireEvent.change(input(t.signature), { target: { value: "Cheers" } });
    fireEvent.blur(input(t.signature));
    await settle();
    expect(bridge.callsOf("accounts_update")).toEqual([
      { id: "a", patch: { name: " Anna " } },
      { id: "a", patch: { signature: "Cheers" } },
    ]);
    expect(props.onAccount).toHaveBeenCalledTimes(2);
    expect(screen.getByText(t.saved)).toBeTruthy();
    await act(async () => {
      vi.advanceTimersByTime(SAVED_FLASH_MS);
    });
    expect(screen.queryByText(t.saved)).toBeNull();
  });

  it("says why when saving fails, without the flash, and keeps what was typed", async () => {
    bridge.handlers.accounts_update = () => fail("storage");
    const { props } = show({ onAccountFailed: vi.fn() });
    tab(t.accounts);
    fireEvent.click(screen.getByRole("checkbox", { name: t.notifications }));
    await settle();
    expect(bridge.callsOf("accounts_update")).toEqual([{ id: "a", patch: { notify: false } }]);
    expect(props.onAccount).not.toHaveBeenCalled();
    expect(screen.queryByText(t.saved)).toBeNull();
    // accounts.json, not the password store
    expect(props.onAccountFailed).toHaveBeenLastCalledWith(`${t.accountSaveFailed}: ${t.dataFailed}`);
    const name = screen.getByRole("textbox", { name: t.senderName }) as HTMLInputElement;
    fireEvent.change(name, { target: { value: "New name" } });
    fireEvent.blur(name);
    await settle();
    expect(props.onAccountFailed).toHaveBeenCalledTimes(2);
    expect(name.value).toBe("New name");
  });

  it("follows the alias rules", async () => {
    bridge.handlers.accounts_update = (args) => ok({ ...account("a"), ...(args.patch as object) });
    show({ accounts: [account("a", { aliases: [{ name: "Info", address: "info@tarnwick.de" }] })] });
    tab(t.accounts);
    const names = () => screen.getAllByRole("textbox", { name: t.aliasName }) as HTMLInputElement[];
    const addresses = () => screen.getAllByRole("textbox", { name: t.aliasAddress }) as HTMLInputElement[];
    const sent = () => bridge.callsOf("accounts_update").map((c) => c.patch);

    // added rows start with the account's name and are not saved yet
    fireEvent.click(screen.getByRole("button", { name: t.addAlias }));
    expect(names()[1].value).toBe("Name a");
    expect(sent()).toEqual([]);
    // the name follows a typed address while it is generic
    fireEvent.change(addresses()[1], { target: { value: "sales@tarnwick.de" } });
    const followed = names()[1].value;
    expect(followed).not.toBe("Name a");
    fireEvent.change(names()[1], { target: { value: "Own" } });
    fireEvent.change(addresses()[1], { target: { value: "team@tarnwick.de" } });
    expect(names()[1].value).toBe("Own");
    // leaving saves every row as shown, also without a change
    fireEvent.blur(names()[0]);
    await settle();
    expect(sent()).toEqual([
      {
        aliases: [
          { name: "Info", address: "info@tarnwick.de" },
          { name: "Own", address: "team@tarnwick.de" },
        ],
      },
    ]);
    // removing saves the rest at once
    fireEvent.click(screen.getAllByRole("button", { name: t.remove })[0]);
    await settle();
    expect(sent()[1]).toEqual({ aliases: [{ name: "Own", address: "team@tarnwick.de" }] });
    expect(addresses().map((a) => a.value)).toEqual(["team@tarnwick.de"]);
  });

  it("changes the password after the servers accept it", async () => {
    const reply = deferred();
    bridge.handlers.accounts_set_password = () => reply.promise;
    show();
    tab(t.accounts);
    const field = screen.getByLabelText(t.newPassword) as HTMLInputElement;
    const save = screen.getByRole("button", { name: t.save }) as HTMLButtonElement;
    expect(save.disabled).toBe(true);
    fireEvent.change(field, { target: { value: "wrong" } });
    fireEvent.submit(field.form!);
    expect(screen.getByText(t.connecting)).toBeTruthy();
    expect(save.disabled).toBe(true);
    await act(async () => reply.resolve(fail("auth")));
    expect(screen.getByText(t.errors.auth)).toBeTruthy();
    expect(field.value).toBe("wrong");

    bridge.handlers.accounts_set_password = () => ok(true);
    fireEvent.change(field, { target: { value: "right" } });
    fireEvent.submit(field.form!);
    await settle();
    expect(bridge.callsOf("accounts_set_password").at(-1)).toEqual({ id: "a", password: "right" });
    expect(field.value).toBe("");
    expect(screen.getByText(t.saved)).toBeTruthy();
  });

  // The password store is blamed only when the back end names it; a damaged accounts file is said as such.
  it.each([
    ["the password store", { ok: false, error: "storage", detail: "Platform secure storage failure: locked", kind: "passwordStore" }, t.errors.storage],
    ["an accounts file that does not read", { ok: false, error: "storage", detail: "expected value at line 1 column 1", kind: "fileUnreadable" }, t.errorKinds.fileUnreadable],
    ["a full disk", { ok: false, error: "storage", detail: "No space left on device (os error 28)", kind: "diskFull" }, t.errorKinds.diskFull],
  ])("says why a password could not be changed: %s", async (_, refusal, line) => {
    bridge.handlers.accounts_set_password = () => refusal;
    show();
    tab(t.accounts);
    const field = screen.getByLabelText(t.newPassword) as HTMLInputElement;
    fireEvent.change(field, { target: { value: "new" } });
    fireEvent.submit(field.form!);
    await settle();
    expect(screen.getByText(line)).toBeTruthy();
  });

  it("chooses accounts by chip only when there are two or more, and hands removal to the main view", async () => {
    const { props, view } = show({ accounts: [account("a"), account("b")], initialAccount: "b" });
    tab(t.accounts);
    const chips = within(screen.getByRole("tablist")).getAllByRole("tab");
    expect(chips.map((c) => [c.textContent, c.getAttribute("aria-selected")])).toEqual([
      ["a@tarnwick.de", "false"],
      ["b@tarnwick.de", "true"],
    ]);
    expect(input(t.senderName).value).toBe("Name b");
    fireEvent.click(chips[0]);
    expect(input(t.senderName).value).toBe("Name a");
    fireEvent.click(screen.getAllByRole("button", { name: t.removeAccount })[0]);
    expect(props.onRemoveAccount).toHaveBeenCalledWith(account("a"));
    fireEvent.click(screen.getByRole("button", { name: t.webmail }));
    expect(bridge.callsOf("open_external")).toEqual([{ url: "https://mail.tarnwick.de/SOGo/" }]);
    view.unmount();

    show();
    tab(t.accounts);
    expect(screen.queryByRole("tablist")).toBeNull();
  });
});

describe("dialog", () => {
  it("closes on Escape and by its button, and lists the shortcuts", () => {
    const { props } = show();
    const dialog = screen.getByRole("dialog", { name: t.settings });
    fireEvent(dialog, new Event("cancel", { cancelable: true }));
    fireEvent.click(screen.getByRole("button", { name: t.close }));
    expect(props.onClose).toHaveBeenCalledTimes(2);
    tab(t.shortcuts);
    const rows = screen.getAllByRole("row");
    expect(rows).toHaveLength(t.shortcutList.length);
    expect(within(rows[5]).getAllByText(/./, { selector: "kbd" }).map((k) => k.textContent)).toEqual(["Del", "#"]);
  });

});
