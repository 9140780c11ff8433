import { cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { Account, Folder } from "../../api";
import { TextsContext, uiTexts } from "../../texts";
import { Sidebar, type SidebarProps } from "./Sidebar";

const t = uiTexts.de;

afterEach(cleanup);

const account = (id: string, name = id.toUpperCase()): Account =>
  ({ id, name, email: `${id}@tarnwick.de`, color: "#2563eb", aliases: [] }) as unknown as Account;

const folder = (path: string, over: Partial<Folder> = {}): Folder => ({ path, name: path, delimiter: "/", unseen: 0, selectable: true, ...over });

const FOLDERS = [
  folder("INBOX", { specialUse: "inbox", unseen: 3 }),
  folder("Sent", { specialUse: "sent", unseen: 4 }),
  folder("Trash", { specialUse: "trash", unseen: 5 }),
  folder("Projects", { unseen: 2 }),
  folder("Projects/2026"),
  folder("Shared", { selectable: false }),
];

function show(over: Partial<SidebarProps> = {}) {
  const props: SidebarProps = {
    width: 244,
    accounts: [account("a")],
    account: account("a"),
    folders: FOLDERS,
    folder: "INBOX",
    allInboxesUnread: 9,
    onAllInboxes: vi.fn(),
    onFolder: vi.fn(),
    onAccount: vi.fn(),
    onAddAccount: vi.fn(),
    onRemoveAccount: vi.fn(),
    onCompose: vi.fn(),
    onSettings: vi.fn(),
    ...over,
  };
  render(
    <TextsContext.Provider value={{ t, locale: "de-DE" }}>
      <Sidebar {...props} />
    </TextsContext.Provider>,
  );
  return props;
}

const rows = () =>
  within(screen.getByRole("navigation", { name: t.folders }))
    .getAllByRole("button")
    .map((b) => [b.textContent, b.style.paddingLeft, b.getAttribute("aria-current")]);

describe("sidebar", () => {
  it("lists the selectable folders with labels, counts and depth, the shown one current", () => {
    show();
    expect(rows()).toEqual([
      ["Posteingang3", "14px", "page"],
      ["Gesendet", "14px", null],
      ["Papierkorb", "14px", null],
      ["Projects2", "14px", null],
      ["2026", "28px", null],
    ]);
  });

  it("offers All inboxes and the account line only with several accounts", () => {
    const props = show({ accounts: [account("a"), account("b")], folder: null });
    const nav = screen.getByRole("navigation", { name: t.folders });
    expect(rows()[0]).toEqual([`${t.allInboxes}9`, "14px", "page"]);
    expect(within(nav).getByText("a@tarnwick.de")).toBeTruthy();
    fireEvent.click(within(nav).getByRole("button", { name: /Projects/ }));
    expect(props.onFolder).toHaveBeenCalledWith("Projects");
  });

  it("opens the account menu, switches, adds and removes through it", () => {
    const props = show({ accounts: [account("a"), account("b", "")] });
    const button = screen.getByRole("button", { name: /a@tarnwick.de/ });
    expect(button.getAttribute("aria-expanded")).toBe("false");
    fireEvent.click(button);
    expect(button.getAttribute("aria-expanded")).toBe("true");
    fireEvent.click(screen.getByRole("menuitem", { name: /b@tarnwick.de/ }));
    expect(props.onAccount).toHaveBeenCalledWith("b");
    expect(screen.queryByRole("menu")).toBeNull();
    fireEvent.click(button);
    fireEvent.click(screen.getByRole("menuitem", { name: t.removeAccount }));
    expect(props.onRemoveAccount).toHaveBeenCalledWith(props.account);
    fireEvent.click(button);
    fireEvent.click(screen.getByRole("menuitem", { name: t.addAccount }));
    expect(props.onAddAccount).toHaveBeenCalledTimes(1);
  });

  it("names the shortcuts in its compose and settings tooltips", () => {
    const props = show();
    fireEvent.click(screen.getByTitle("Verfassen (C)"));
    fireEvent.click(screen.getByRole("button", { name: t.settings }));
    expect(screen.getByTitle(`${t.settings} (Strg+,)`)).toBeTruthy();
    expect(props.onCompose).toHaveBeenCalledTimes(1);
    expect(props.onSettings).toHaveBeenCalledTimes(1);
  });
});
