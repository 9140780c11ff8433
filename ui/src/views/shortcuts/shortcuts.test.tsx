import { cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { TextsContext, uiTexts } from "../../texts";
import { ShortcutOverlay } from "./ShortcutOverlay";

const t = uiTexts.de;

beforeAll(() => {
  // the test DOM has no modal dialogs
  HTMLDialogElement.prototype.showModal ??= function (this: HTMLDialogElement) {
    this.setAttribute("open", "");
  };
});

afterEach(cleanup);

function show() {
  const onClose = vi.fn();
  render(
    <TextsContext.Provider value={{ t, locale: "de-DE" }}>
      <ShortcutOverlay onClose={onClose} />
    </TextsContext.Provider>,
  );
  return onClose;
}

describe("shortcut overlay", () => {
  it("lists every shortcut with its keys as separate caps", () => {
    show();
    const table = screen.getByRole("table", { name: t.shortcuts });
    const rows = within(table).getAllByRole("row");
    expect(rows.map((r) => [...r.querySelectorAll("kbd")].map((k) => k.textContent))).toEqual(
      t.shortcutList.map(([keys]) => keys.split(" / ")),
    );
    expect(rows[5].textContent).toBe("Entf/#Löschen");
    expect(rows.map((r) => (r as HTMLTableRowElement).cells[1].textContent)).toEqual(t.shortcutList.map(([, d]) => d));
  });

  it.each<[string, (dialog: HTMLElement) => void, number]>([
    ["Escape closes it", (d) => fireEvent.keyDown(d, { key: "Escape" }), 1],
    ["a click on the dialog itself closes it", (d) => fireEvent.click(d), 1],
    ["a click on its content does not", (d) => fireEvent.click(within(d).getByText(t.shortcutList[0][1])), 0],
    ["another key does not", (d) => fireEvent.keyDown(d, { key: "j" }), 0],
  ])("%s", (_, act, closes) => {
    const onClose = show();
    act(screen.getByRole("dialog", { name: t.shortcuts }));
    expect(onClose).toHaveBeenCalledTimes(closes);
  });
});
