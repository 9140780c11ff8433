import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";

// Pinned before the formatters are first used: they capture the zone when they are built.
const savedTz = process.env.TZ;
process.env.TZ = "Europe/Berlin";

async function freshFormatters(tz: string) {
  process.env.TZ = tz;
  vi.resetModules();
  return import("./format");
}

const { formatFullDate, formatListDate, formatSize, senderLabel } = await freshFormatters("Europe/Berlin");

describe("date formatters (Europe/Berlin)", () => {
  beforeAll(() => {
    vi.useFakeTimers({ toFake: ["Date"] });
  });
  afterAll(() => {
    vi.useRealTimers();
  });

  it.each([
    // now (UTC) | message date (UTC) | locale | expected
    ["2025-12-05T12:00:00.000Z", "2025-12-05T08:41:00.000Z", "de-DE", "09:41"],
    ["2025-12-05T12:00:00.000Z", "2025-12-05T08:41:00.000Z", "en-US", "09:41 AM"],
    // 23:30 UTC yesterday is 00:30 today in Berlin; 22:59 UTC is still yesterday there
    ["2025-12-05T12:00:00.000Z", "2025-12-04T23:30:00.000Z", "de-DE", "00:30"],
    ["2025-12-05T12:00:00.000Z", "2025-12-04T23:00:00.000Z", "de-DE", "00:00"],
    ["2025-12-05T12:00:00.000Z", "2025-12-04T22:59:00.000Z", "de-DE", "4. Dez."],
    ["2025-12-06T12:00:00.000Z", "2025-12-05T08:41:00.000Z", "de-DE", "5. Dez."],
    ["2025-12-06T12:00:00.000Z", "2025-12-05T08:41:00.000Z", "en-GB", "5 Dec"],
    ["2025-12-06T12:00:00.000Z", "2025-12-05T08:41:00.000Z", "en-US", "Dec 5"],
    ["2025-12-06T12:00:00.000Z", "2024-12-05T08:41:00.000Z", "de-DE", "05.12.2024"],
    ["2025-12-06T12:00:00.000Z", "2024-12-05T08:41:00.000Z", "en-GB", "05/12/2024"],
    ["2025-12-06T12:00:00.000Z", "2024-12-05T08:41:00.000Z", "en-US", "12/05/2024"],
    // across New Year: one day back is already the previous year
    ["2026-01-01T09:00:00.000Z", "2025-12-31T20:00:00.000Z", "de-DE", "31.12.2025"],
    // 23:30 UTC on New Year's Eve is already the new year in Berlin
    ["2026-01-01T09:00:00.000Z", "2025-12-31T23:30:00.000Z", "de-DE", "00:30"],
    // same day and month of another year is not today
    ["2025-12-05T12:00:00.000Z", "2024-12-05T12:00:00.000Z", "de-DE", "05.12.2024"],
  ])("now %s, date %s, %s", (now, date, locale, want) => {
    vi.setSystemTime(new Date(now));
    expect(formatListDate(date, locale)).toBe(want);
  });

  it("writes the full date with weekday and the local time", () => {
    expect(formatFullDate("2025-12-05T08:41:00.000Z", "de-DE")).toBe("Freitag, 5. Dezember 2025 um 09:41");
  });
});

describe("formatListDate in UTC", () => {
  afterAll(() => {
    vi.useRealTimers();
    process.env.TZ = savedTz;
  });

  it("puts the day boundary at the zone's own midnight", async () => {
    const utc = await freshFormatters("UTC");
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(new Date("2025-12-05T12:00:00.000Z"));
    expect(utc.formatListDate("2025-12-04T23:30:00.000Z", "de-DE")).toBe("4. Dez.");
    expect(utc.formatListDate("2025-12-05T00:30:00.000Z", "de-DE")).toBe("00:30");
  });
});

describe("formatSize", () => {
  it.each([
    [0, "de-DE", "0 B"],
    [512, "de-DE", "512 B"],
    [1023, "de-DE", "1.023 B"],
    [1024, "de-DE", "1 KB"],
    [1536, "de-DE", "1,5 KB"],
    [1536, "en-GB", "1.5 KB"],
    [1075, "en-GB", "1 KB"],
    [1048575, "de-DE", "1.024 KB"],
    [1048576, "de-DE", "1 MB"],
    [1572864, "en-US", "1.5 MB"],
    [1073741824, "en-US", "1 GB"],
    [1024 ** 4, "de-DE", "1.024 GB"],
    [5 * 1024 ** 4, "en-US", "5,120 GB"],
  ])("%d bytes in %s", (bytes, locale, want) => {
    expect(formatSize(bytes, locale)).toBe(want);
  });
});

describe("senderLabel", () => {
  it.each([
    ["support@tarnwick.de", "Support | Tarnwick"],
    ["  Billing@Tarnwick.COM ", "Billing | Tarnwick"],
    ["dev@tarnwick-labs.de", "Development | Tarnwick Labs"],
    ["no-reply@tarnwick.de", "No-Reply | Tarnwick"],
    // the organisation label already starts with the role
    ["status@status.tarnwick.de", "Status Tarnwick"],
    ["support@example.org", ""],
    ["anna@tarnwick.de", ""],
    ["support@@tarnwick.de", ""],
    ["a@b@tarnwick.de", ""],
    ["@tarnwick.de", ""],
    ["support@", ""],
    ["", ""],
    // only the tables' own rows count, never inherited object properties
    ["constructor@tarnwick.de", ""],
    ["support@__proto__", ""],
    ["toString@hasOwnProperty", ""],
  ])("%j", (address, want) => {
    expect(senderLabel(address)).toBe(want);
  });
});
