import { act, cleanup, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useState } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { api, type Contact } from "../../api";
import { TextsContext, uiTexts } from "../../texts";
import { RecipientInput } from "./RecipientInput";

// Testing Library drains its event wrapper with a zero timer, advanced through the jest
// interface it looks for when it sees fake timers.
beforeEach(() => {
  vi.useFakeTimers();
  vi.stubGlobal("jest", { advanceTimersByTime: (ms: number) => vi.advanceTimersByTime(ms) });
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

function Field({ initial = [], onKey }: { initial?: string[]; onKey?: (key: string) => void }) {
  const [value, setValue] = useState(initial);
  return (
    <TextsContext.Provider value={{ t: uiTexts.en, locale: "en-GB" }}>
      <div onKeyDown={(e) => onKey?.(e.key)}>
        <RecipientInput id="c-to" label="To" value={value} onChange={setValue} />
        <output data-testid="entries">{JSON.stringify(value)}</output>
        <button type="button">next</button>
      </div>
    </TextsContext.Provider>
  );
}

const entries = () => JSON.parse(screen.getByTestId("entries").textContent!) as string[];
const field = () => screen.getByRole("combobox", { name: "To" }) as HTMLInputElement;
const user = () => userEvent.setup({ advanceTimers: vi.advanceTimersByTime });

describe("RecipientInput keys and paste", () => {
  it.each([
    ["a separator commits", [], (u: ReturnType<typeof user>) => u.type(field(), "j@d.e,"), ["j@d.e"], ""],
    ["a lone separator is swallowed", [], (u: ReturnType<typeof user>) => u.type(field(), ";"), [], ""],
    ["Enter commits", [], (u: ReturnType<typeof user>) => u.type(field(), "k@l.m{Enter}"), ["k@l.m"], ""],
    ["a known address in other letters is not added", ["j@d.e"], (u: ReturnType<typeof user>) => u.type(field(), "J@D.E;"), ["j@d.e"], ""],
    ["Backspace in an empty field removes the last chip", ["a@b.c", "d@e.f"], (u: ReturnType<typeof user>) => u.type(field(), "{Backspace}"), ["a@b.c"], ""],
    ["Backspace with text edits the text", ["a@b.c"], (u: ReturnType<typeof user>) => u.type(field(), "xy{Backspace}"), ["a@b.c"], "x"],
    [
      "two lines pasted give two chips",
      [],
      async (u: ReturnType<typeof user>) => {
        await u.click(field());
        await u.paste("a@b.c\nd@e.f");
      },
      ["a@b.c", "d@e.f"],
      "",
    ],
    [
      "a pasted list adds its repeats, compared only with existing entries",
      [],
      async (u: ReturnType<typeof user>) => {
        await u.click(field());
        await u.paste("j@d.e, j@d.e");
      },
      ["j@d.e", "j@d.e"],
      "",
    ],
    [
      "pasted text follows the typed text",
      ["x@y.z"],
      async (u: ReturnType<typeof user>) => {
        await u.type(field(), '"Sales');
        await u.paste(', North" <j@d.e>; X@Y.Z');
      },
      ["x@y.z", '"Sales, North" <j@d.e>'],
      "",
    ],
    [
      "a paste without separators is typed text",
      [],
      async (u: ReturnType<typeof user>) => {
        await u.click(field());
        await u.paste("bob");
      },
      [],
      "bob",
    ],
  ])("%s", async (_name, initial, act, after, text) => {
    vi.spyOn(api.contacts, "suggest").mockResolvedValue([]);
    render(<Field initial={initial} />);
    await act(user());
    expect(entries()).toEqual(after);
    expect(field().value).toBe(text);
  });

  it("Tab commits and lets the focus move on", async () => {
    vi.spyOn(api.contacts, "suggest").mockResolvedValue([]);
    const u = user();
    render(<Field />);
    await u.type(field(), "k@l.m");
    await u.tab();
    expect(entries()).toEqual(["k@l.m"]);
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "next" }));
  });

  it("removes a chip without focusing the field and draws invalid entries apart", async () => {
    const u = user();
    render(<Field initial={["Ann <a@b.c>", "bob"]} />);
    expect(screen.getByTitle("bob").className).toContain("text-bad");
    expect(screen.getByTitle("Ann <a@b.c>").textContent).toBe("Ann");
    await u.click(screen.getByRole("button", { name: "Remove: Ann <a@b.c>" }));
    expect(entries()).toEqual(["bob"]);
    expect(document.activeElement).not.toBe(field());
  });

  it.each([
    ["the chip that takes its place", ["a@b.c", "d@e.f", "g@h.i"], "d@e.f", "Remove: g@h.i"],
    ["the chip before it when it was the last", ["a@b.c", "d@e.f"], "d@e.f", "Remove: a@b.c"],
    ["the text field when none is left", ["a@b.c"], "a@b.c", "To"],
  ])("gives the focus of a removed chip's button to %s", async (_, initial, removed, focused) => {
    const u = user();
    render(<Field initial={initial} />);
    const button = screen.getByRole("button", { name: `Remove: ${removed}` });
    button.focus();
    await u.keyboard("{Enter}");
    expect(entries()).toEqual(initial.filter((e) => e !== removed));
    expect(document.activeElement).toBe(focused === "To" ? field() : screen.getByRole("button", { name: focused }));
  });

  it("commits the text left in the field 150 ms after the focus went", async () => {
    vi.spyOn(api.contacts, "suggest").mockResolvedValue([]);
    const u = user();
    render(<Field />);
    await u.type(field(), "k@l.m");
    act(() => field().blur());
    act(() => vi.advanceTimersByTime(149));
    expect(entries()).toEqual([]);
    act(() => vi.advanceTimersByTime(1));
    expect(entries()).toEqual(["k@l.m"]);
  });
});

describe("RecipientInput suggestions", () => {
  const contacts: Contact[] = [
    { name: "Anna", address: "anna@x.de", count: 3, lastUsed: 0 },
    { address: "andy@x.de", count: 1, lastUsed: 0 },
    { name: "Ann Present", address: "ann@x.de", count: 1, lastUsed: 0 },
  ];

  it("asks once 80 ms after the last keystroke and leaves out present entries", async () => {
    const suggest = vi.spyOn(api.contacts, "suggest").mockResolvedValue(contacts);
    const u = user();
    render(<Field initial={["Ann <ANN@x.de>"]} />);
    for (const letter of "ann") {
      await u.type(field(), letter);
      await act(() => vi.advanceTimersByTimeAsync(50));
    }
    expect(suggest).not.toHaveBeenCalled();
    await act(() => vi.advanceTimersByTimeAsync(29));
    expect(suggest).not.toHaveBeenCalled();
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(suggest).toHaveBeenCalledTimes(1);
    expect(suggest).toHaveBeenCalledWith("ann");
    expect(screen.getAllByRole("option").map((o) => o.lastElementChild!.textContent)).toEqual(["Annaanna@x.de", "andy@x.de"]);
    expect(field().getAttribute("aria-expanded")).toBe("true");
  });

  it("ignores a reply that arrives after the text changed", async () => {
    let answer: (c: Contact[]) => void = () => {};
    const suggest = vi
      .spyOn(api.contacts, "suggest")
      .mockImplementationOnce(() => new Promise((r) => (answer = r)))
      .mockResolvedValue([contacts[1]]);
    const u = user();
    render(<Field />);
    await u.type(field(), "an");
    await act(() => vi.advanceTimersByTimeAsync(80));
    await u.type(field(), "d");
    await act(async () => answer(contacts));
    expect(screen.queryAllByRole("option")).toHaveLength(0);
    await act(() => vi.advanceTimersByTimeAsync(80));
    expect(suggest).toHaveBeenLastCalledWith("and");
    expect(screen.getAllByRole("option").map((o) => o.lastElementChild!.textContent)).toEqual(["andy@x.de"]);
  });

  it("wraps the arrows, picks with Enter and takes Escape for itself", async () => {
    vi.spyOn(api.contacts, "suggest").mockResolvedValue(contacts.slice(0, 2));
    const keys: string[] = [];
    const u = user();
    render(<Field onKey={(k) => keys.push(k)} />);
    await u.type(field(), "an");
    await act(() => vi.advanceTimersByTimeAsync(80));
    const selected = () => screen.getAllByRole("option").findIndex((o) => o.getAttribute("aria-selected") === "true");
    expect(selected()).toBe(0);
    await u.keyboard("{ArrowUp}");
    expect(selected()).toBe(1);
    await u.keyboard("{ArrowDown}");
    expect(selected()).toBe(0);
    keys.length = 0;
    await u.keyboard("{Escape}");
    expect(screen.queryAllByRole("option")).toHaveLength(0);
    expect(keys).toEqual([]);
    await u.keyboard("{Escape}");
    expect(keys).toEqual(["Escape"]);
    await u.type(field(), "d");
    await act(() => vi.advanceTimersByTimeAsync(80));
    await u.keyboard("{ArrowDown}{Enter}");
    expect(entries()).toEqual(["andy@x.de"]);
    expect(document.activeElement).toBe(field());
  });

  it("picks a suggestion by pointer, quoting a name that needs it", async () => {
    vi.spyOn(api.contacts, "suggest").mockResolvedValue([{ name: "Sales, North", address: "s@x.de", count: 1, lastUsed: 0 }]);
    const u = user();
    render(<Field />);
    await u.type(field(), "sa");
    await act(() => vi.advanceTimersByTimeAsync(80));
    await u.click(screen.getByRole("option"));
    expect(entries()).toEqual(['"Sales, North" <s@x.de>']);
  });
});
