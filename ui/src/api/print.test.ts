import { afterEach, describe, expect, it, vi } from "vitest";

async function loadApi(reply: unknown) {
  const invoke = vi.fn(() => Promise.resolve(reply));
  window.__TARNWICK__ = { invoke, call: vi.fn(), listen: vi.fn() } as never;
  vi.resetModules();
  return { invoke, api: (await import("./index")).api };
}

afterEach(() => {
  vi.restoreAllMocks();
  delete window.__TARNWICK__;
  document.body.innerHTML = "";
});

const ref = { accountId: "a", folder: "INBOX", uid: 5 };

describe("mail.print", () => {
  it("hands back a failed fetch and prints nothing", async () => {
    const { api, invoke } = await loadApi({ ok: false, error: "noFolder" });
    expect(await api.mail.print(ref)).toEqual({ ok: false, error: "noFolder" });
    expect(invoke).toHaveBeenCalledWith("mail_get", { message: ref });
    expect(document.querySelector("iframe")).toBeNull();
  });

  const detail = {
    ...ref, subject: "S", to: [], cc: [], bcc: [], replyTo: [], date: "2026-01-01T00:00:00.000Z",
    references: [], text: "t", hasRemoteContent: false, attachments: [], flagged: false, draft: false,
  };

  // stubs the frame's print before the frame can load
  function stubPrint(print: () => void) {
    const append = document.body.appendChild.bind(document.body);
    vi.spyOn(document.body, "appendChild").mockImplementation(<T extends Node>(node: T): T => {
      const added = append(node);
      const view = (node as unknown as HTMLIFrameElement).contentWindow!;
      view.print = print;
      view.focus = () => {};
      node.dispatchEvent(new Event("load"));
      return added;
    });
  }

  it("prints the fetched message and answers true once printing was asked for", async () => {
    const { api } = await loadApi({ ok: true, data: detail });
    const print = vi.fn();
    stubPrint(print);
    expect(await api.mail.print(ref)).toEqual({ ok: true, data: true });
    expect(print).toHaveBeenCalledTimes(1);
    const frame = document.querySelector("iframe")!;
    expect(frame.srcdoc).toContain("<h1>S</h1>");
  });

  it("answers a refused print with its reason and drops the frame", async () => {
    const { api } = await loadApi({ ok: true, data: detail });
    stubPrint(() => {
      throw new Error("printing is not allowed");
    });
    expect(await api.mail.print(ref)).toEqual({ ok: false, error: "unknown", detail: "printing is not allowed" });
    expect(document.querySelector("iframe")).toBeNull();
  });
});
