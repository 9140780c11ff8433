import { describe, expect, it } from "vitest";
import { addressPart, displayAddress, entryDisplayName, formatRecipient, isValidRecipient, splitRecipients } from "./recipients";

describe("formatRecipient", () => {
  it.each([
    [{ name: "Sales, North", address: "j@d.e" }, '"Sales, North" <j@d.e>'],
    [{ name: "Sales North", address: "j@d.e" }, "Sales North <j@d.e>"],
    [{ name: "", address: "j@d.e" }, "j@d.e"],
    [{ address: "j@d.e" }, "j@d.e"],
    // quotes inside a name that needs quoting are dropped before wrapping
    [{ name: 'Ann "the boss" Lee', address: "a@b.c" }, '"Ann the boss Lee" <a@b.c>'],
    [{ name: "a@b.c", address: "a@b.c" }, '"a@b.c" <a@b.c>'],
    [{ name: "<x>", address: "a@b.c" }, '"<x>" <a@b.c>'],
  ])("%j gives %s", (address, entry) => {
    expect(formatRecipient(address)).toBe(entry);
  });

  it("round-trips through splitRecipients and addressPart", () => {
    const entry = formatRecipient({ name: "Sales, North", address: "j@d.e" });
    expect(splitRecipients(`${entry}; k@l.m`)).toEqual([entry, "k@l.m"]);
    expect(addressPart(entry)).toBe("j@d.e");
  });
});

describe("splitRecipients", () => {
  it.each([
    ["", []],
    [" , ; ", []],
    ["a@b.c", ["a@b.c"]],
    ["a@b.c, d@e.f;g@h.i", ["a@b.c", "d@e.f", "g@h.i"]],
    ['"Sales, North" <j@d.e>; k@l.m', ['"Sales, North" <j@d.e>', "k@l.m"]],
    ["Odd <j,x@d.e>, k@l.m", ["Odd <j,x@d.e>", "k@l.m"]],
    // an unclosed quote swallows every later separator
    ['"open, a@b.c; d@e.f', ['"open, a@b.c; d@e.f']],
    ["  spaced  ,", ["spaced"]],
  ])("%j", (text, entries) => {
    expect(splitRecipients(text)).toEqual(entries);
  });
});

describe("addressPart, display name and validity", () => {
  it.each([
    // entry | address part | display name | valid
    ["Sales <j@d.e>", "j@d.e", "Sales", true],
    [" j@d.e ", "j@d.e", "", true],
    ['"j@d.e"', "j@d.e", "", true],
    ['"Sales, North" <j@d.e>', "j@d.e", "Sales, North", true],
    ["bob", "bob", "", false],
    ["a@b", "a@b", "", false],
    ["a b@c.d", "a b@c.d", "", false],
    ["a@@b.c", "a@@b.c", "", false],
    ["<a@b.c>", "a@b.c", "", true],
    ["x <>", "x <>", "x", false],
    ["Jürgen <jürgen@example.test>", "jürgen@example.test", "Jürgen", false],
    ["juergen@bücher.example", "juergen@bücher.example", "", true],
  ])("%j", (entry, address, name, valid) => {
    expect(addressPart(entry)).toBe(address);
    expect(entryDisplayName(entry)).toBe(name);
    expect(isValidRecipient(entry)).toBe(valid);
  });

  it("shows an address with or without its name", () => {
    expect(displayAddress({ name: "Ann", address: "a@b.c" })).toBe("Ann <a@b.c>");
    expect(displayAddress({ address: "a@b.c" })).toBe("a@b.c");
    expect(displayAddress(undefined)).toBe("");
  });
});
