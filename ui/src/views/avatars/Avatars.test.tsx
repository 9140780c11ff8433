import { describe, expect, it } from "vitest";
import { renderToStaticMarkup } from "react-dom/server";
import { AccountAvatar, AccountDot, PersonAvatar } from "./Avatars";

describe("avatars", () => {
  it.each([
    // name | address | initials | hue
    [undefined, undefined, "?", 160],
    ["", "", "?", 160],
    ["Anna Berg", "ANNA@example.org", "AB", 345],
    [undefined, "anna@example.org", "AE", 345],
    // with no address the name picks the hue
    ["?", undefined, "?", 160],
  ])("person %j <%j>", (name, address, initials, hue) => {
    const html = renderToStaticMarkup(<PersonAvatar name={name} address={address} />);
    expect(html).toContain(`>${initials}</span>`);
    expect(html).toContain(`oklch(0.93 0.045 ${hue})`);
    expect(html).toContain(`oklch(0.87 0.07 ${hue})`);
    expect(html).toContain('aria-hidden="true"');
    expect(html).toContain("width:36px");
  });

  it("paints accounts with the stored colour or the accent", () => {
    const accent = renderToStaticMarkup(<AccountAvatar name="Work Mail" color="#E4F222" size={28} />);
    expect(accent).toContain("background:var(--color-cherry)");
    expect(accent).toContain("color:var(--color-on-cherry)");
    expect(accent).toContain(">WM</span>");
    const dot = renderToStaticMarkup(<AccountDot color="#ffd700" size={6} />);
    expect(dot).toContain("background:#ffd700");
    expect(dot).toContain("width:6px");
  });
});
