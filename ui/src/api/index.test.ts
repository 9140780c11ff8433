import { afterEach, describe, expect, it, vi } from "vitest";

type Handler = (record: { event: string; id: number; payload: unknown }) => void;

function installBridge() {
  const listens: { resolve: (stop: () => void) => void; handler: Handler }[] = [];
  window.__TARNWICK__ = {
    invoke: vi.fn(),
    call: vi.fn(),
    listen: vi.fn(
      (_event: string, handler: Handler) =>
        new Promise<() => void>((resolve) => listens.push({ resolve, handler })),
    ),
  } as never;
  return { listens };
}

async function loadApi() {
  vi.resetModules();
  return import("./index");
}

afterEach(() => {
  delete window.__TARNWICK__;
});

describe("outside the application", () => {
  it("rejects invokes, fails envelopes as unknown and reads the version as Demo", async () => {
    const api = await loadApi();
    expect(api.inApp).toBe(false);
    await expect(api.invoke("accounts_list")).rejects.toThrow("bridge is not available");
    const envelope = await api.invokeEnvelope("accounts_list");
    expect(envelope).toEqual({
      ok: false,
      error: "unknown",
      detail: "Error: the application bridge is not available",
    });
    expect(await api.appVersion()).toBe("Demo");
    expect(await api.bundleType()).toBe("");
  });
});

describe("unwrapReply and errorCodeOf", () => {
  it("unwraps data and turns a failed envelope into an ApiError with its code", async () => {
    const api = await loadApi();
    expect(await api.unwrapReply(Promise.resolve({ ok: true as const, data: 7 }))).toBe(7);
    const failed = api.unwrapReply(Promise.resolve({ ok: false as const, error: "noAccount" as const, detail: "x" }));
    await expect(failed).rejects.toMatchObject({ code: "noAccount", message: "noAccount" });
    expect(api.errorCodeOf(new api.ApiError("tls"))).toBe("tls");
    expect(api.errorCodeOf(new Error("tls"))).toBe("unknown");
  });

  it("keeps a failure's kind on the way to the view", async () => {
    const api = await loadApi();
    const failed = api.unwrapReply(
      Promise.resolve({ ok: false as const, error: "storage" as const, detail: "x", kind: "diskFull" as const }),
    );
    const caught = await failed.catch((e: unknown) => e);
    expect(api.failureOf(caught)).toEqual({ error: "storage", detail: "x", kind: "diskFull" });
  });
});

describe("subscribeEvent", () => {
  it("hands payloads to the handler and calls ready once the listener is in place", async () => {
    const { listens } = installBridge();
    const api = await loadApi();
    const seen: unknown[] = [];
    const ready = vi.fn();
    const unsubscribe = api.subscribeEvent("mail-event", (p) => seen.push(p), ready);
    const stop = vi.fn();
    listens[0].resolve(stop);
    await Promise.resolve();
    expect(ready).toHaveBeenCalledTimes(1);
    listens[0].handler({ event: "mail-event", id: 1, payload: { type: "newMail" } });
    expect(seen).toEqual([{ type: "newMail" }]);
    unsubscribe();
    unsubscribe();
    expect(stop).toHaveBeenCalledTimes(1);
  });

  it("removes a listener whose unsubscribe came before the listen completed", async () => {
    const { listens } = installBridge();
    const api = await loadApi();
    const ready = vi.fn();
    const unsubscribe = api.subscribeEvent("mailto", () => {}, ready);
    unsubscribe();
    const stop = vi.fn();
    listens[0].resolve(stop);
    await Promise.resolve();
    expect(stop).toHaveBeenCalledTimes(1);
    expect(ready).not.toHaveBeenCalled();
  });
});

describe("the program's call to keep the open draft before it quits", () => {
  const hook = () => (window as unknown as Record<string, () => Promise<void>>).__TARNWICK_SAVE_OPEN_DRAFT__;

  it("settles only when every registered save was answered, failed ones included; a removed save does not run", async () => {
    installBridge();
    const { api } = await loadApi();
    const answers: Record<string, (ok: boolean) => void> = {};
    const save = (name: string) =>
      vi.fn(() => new Promise<void>((resolve, reject) => (answers[name] = (ok) => (ok ? resolve() : reject(new Error(name))))));
    const kept = save("kept");
    const refused = save("refused");
    const removed = save("removed");
    api.drafts.keepOnQuit(kept);
    api.drafts.keepOnQuit(refused);
    api.drafts.keepOnQuit(removed)();

    let settled = false;
    const done = hook()().then(() => (settled = true));
    expect(kept).toHaveBeenCalledTimes(1);
    expect(refused).toHaveBeenCalledTimes(1);
    expect(removed).not.toHaveBeenCalled();
    answers.refused(false);
    await Promise.resolve();
    await Promise.resolve();
    expect(settled).toBe(false);
    answers.kept(true);
    await done;
    expect(settled).toBe(true);
  });

  it("answers at once when nothing is open", async () => {
    installBridge();
    const { api } = await loadApi();
    api.drafts.keepOnQuit(() => Promise.resolve())();
    await expect(hook()()).resolves.toBeUndefined();
  });
});
