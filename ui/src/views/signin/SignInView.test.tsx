import { bridge, deferred, fail, ok } from "../../test/fakeBridge";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { uiTexts, TextsContext } from "../../texts";
import type { ErrorCode, ErrorKind } from "../../api";
import { SignInView, signInErrorText } from "./SignInView";

beforeEach(() => bridge.reset());
afterEach(cleanup);

function show(onCancel?: () => void) {
  const onDone = vi.fn();
  render(
    <TextsContext.Provider value={{ t: uiTexts.en, locale: "en-GB" }}>
      <SignInView onDone={onDone} onCancel={onCancel} />
    </TextsContext.Provider>,
  );
  return onDone;
}

const field = (label: string) => screen.getByLabelText(label) as HTMLInputElement;
const type = (label: string, value: string) => fireEvent.change(field(label), { target: { value } });
const submit = () => fireEvent.click(screen.getByRole("button", { name: /Sign in|Checking/ }));
const settle = () => act(async () => { for (let i = 0; i < 5; i++) await Promise.resolve(); });

function fillValid() {
  type("Email address", "  Anna@Tarnwick.de ");
  type("Password", "secret");
}

describe("the form", () => {
  it("titles itself by whether it can be cancelled", () => {
    show();
    expect(screen.getByRole("heading").textContent).toBe("Connect your mailbox");
    expect(screen.queryByRole("button", { name: "Cancel" })).toBeNull();
    cleanup();
    const onCancel = vi.fn();
    show(onCancel);
    expect(screen.getByRole("heading").textContent).toBe("Add another account");
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(onCancel).toHaveBeenCalledTimes(1);
    expect(bridge.calls).toEqual([]);
  });

  it("fills the name from a role address until a name is typed, and again once it is cleared", () => {
    show();
    type("Email address", "support@tarnwick.de");
    expect(field("Name").value).toBe("Support | Tarnwick");
    type("Email address", "anna@tarnwick.de");
    expect(field("Name").value).toBe("");
    type("Name", "Anna");
    type("Email address", "support@tarnwick.de");
    expect(field("Name").value).toBe("Anna");
    type("Name", "");
    type("Email address", "no-reply@tarnwick.de");
    expect(field("Name").value).toBe("No-Reply | Tarnwick");
  });

  it("switches the SMTP port with its security, over a typed port; IMAP security leaves ports alone", () => {
    show();
    fireEvent.click(screen.getByRole("button", { name: "Advanced" }));
    const [imapPort, smtpPort] = screen.getAllByLabelText("Port") as HTMLInputElement[];
    const [imapSecurity, smtpSecurity] = screen.getAllByLabelText("Security");
    expect([imapPort.value, smtpPort.value]).toEqual(["993", "465"]);
    expect(smtpPort.id).toBe("SMTPserver-port");
    fireEvent.change(smtpPort, { target: { value: "2525" } });
    fireEvent.change(smtpSecurity, { target: { value: "starttls" } });
    expect(smtpPort.value).toBe("587");
    fireEvent.change(smtpSecurity, { target: { value: "tls" } });
    expect(smtpPort.value).toBe("465");
    fireEvent.change(imapSecurity, { target: { value: "starttls" } });
    expect(imapPort.value).toBe("993");
  });
});

describe("submitting", () => {
  it("sends the trimmed address, the name as typed and the server settings", async () => {
    bridge.handlers.accounts_add = () => ok({ id: "x" });
    const onDone = show();
    fillValid();
    submit();
    await settle();
    expect(bridge.callsOf("accounts_add")).toEqual([
      {
        input: {
          name: "",
          email: "Anna@Tarnwick.de",
          password: "secret",
          server: { imapHost: "mail.tarnwick.de", imapPort: 993, imapSecurity: "tls", smtpHost: "mail.tarnwick.de", smtpPort: 465, smtpSecurity: "tls" },
        },
      },
    ]);
    expect(onDone).toHaveBeenCalledWith({ id: "x" });
  });

  it.each<[string, () => unknown, string]>([
    ["auth", () => fail("auth"), uiTexts.en.errors.auth],
    ["smtpAuth", () => fail("smtpAuth"), uiTexts.en.errors.smtpAuth],
    ["tls", () => fail("tls"), uiTexts.en.errors.tls],
    ["a refused call", () => Promise.reject("bad port"), uiTexts.en.errors.unknown],
  ])("%s shows its error text and keeps the inputs", async (_, reply, text) => {
    bridge.handlers.accounts_add = reply;
    const onDone = show();
    fillValid();
    submit();
    await settle();
    expect(screen.getByText(text)).toBeTruthy();
    expect(field("Password").value).toBe("secret");
    expect(onDone).not.toHaveBeenCalled();
    expect((screen.getByRole("button", { name: "Sign in" }) as HTMLButtonElement).disabled).toBe(false);
  });

  it("names a security choice that does not fit the server's port", async () => {
    bridge.handlers.accounts_add = () => ({
      ok: false,
      error: "tls",
      detail: "tls error: the server answered in TLS: this port expects TLS from the start, not STARTTLS",
      kind: "smtpExpectsTls",
    });
    show();
    fillValid();
    submit();
    await settle();
    expect(screen.getByText(uiTexts.en.securityMismatch("SMTP", "tls"))).toBeTruthy();
  });

  it("brings the buttons below a new error into sight", async () => {
    bridge.handlers.accounts_add = () => fail("auth");
    const scrolled = vi.fn();
    // the test DOM lays nothing out and has no scrolling of its own
    Element.prototype.scrollIntoView = scrolled;
    try {
      show();
      fillValid();
      submit();
      await settle();
      expect(scrolled).toHaveBeenCalledTimes(1);
      expect((scrolled.mock.contexts[0] as Element).contains(screen.getByRole("button", { name: "Sign in" }))).toBe(true);
      expect(scrolled).toHaveBeenCalledWith({ block: "nearest" });
    } finally {
      delete (Element.prototype as Partial<Element>).scrollIntoView;
    }
  });

  it("is busy while the check runs and starts nothing more", async () => {
    const reply = deferred();
    bridge.handlers.accounts_add = () => reply.promise;
    show();
    fillValid();
    submit();
    await settle();
    const busy = screen.getByRole("button", { name: "Checking connection …" }) as HTMLButtonElement;
    expect(busy.disabled).toBe(true);
    expect(busy.closest("form")!.getAttribute("aria-busy")).toBe("true");
    fireEvent.submit(busy.closest("form")!);
    expect(bridge.callsOf("accounts_add")).toHaveLength(1);
    reply.resolve(fail("timeout"));
    await settle();
    expect(screen.getByText(uiTexts.en.errors.timeout)).toBeTruthy();
  });

  it.each<[string, boolean, boolean, string]>([
    ["missing address", false, false, ""],
    ["empty port while the advanced part is open", true, false, ""],
    ["empty port once the advanced part is closed again", true, true, ""],
    ["port out of range while open", true, false, "70000"],
  ])("%s", async (_, open, closeAgain, port) => {
    bridge.handlers.accounts_add = () => fail("unknown");
    show();
    if (_ !== "missing address") fillValid();
    else type("Password", "x");
    if (open) {
      fireEvent.click(screen.getByRole("button", { name: "Advanced" }));
      fireEvent.change(screen.getAllByLabelText("Port")[0], { target: { value: port } });
      if (closeAgain) fireEvent.click(screen.getByRole("button", { name: "Advanced" }));
    }
    submit();
    await settle();
    expect(bridge.callsOf("accounts_add")).toHaveLength(closeAgain ? 1 : 0);
    if (closeAgain) expect((bridge.callsOf("accounts_add")[0].input as { server: { imapPort: number } }).server.imapPort).toBe(0);
  });
});

describe("the error line of a failed check", () => {
  const expectsTls = "the server answered in TLS: this port expects TLS from the start, not STARTTLS";
  const expectsNoTls = "the server did not answer in TLS: this port does not expect TLS from the start";
  // The back end's words stand beside the kind as it sends them: the IMAP side its stream's
  // text, the SMTP side its client's whole text. The page goes by the kind alone.
  it.each<[string, ErrorCode, string | undefined, ErrorKind | undefined, string, string]>([
    ["IMAP with STARTTLS on a port for TLS", "tls", expectsTls, "imapExpectsTls",
      "Der IMAP-Server erwartet auf diesem Port SSL/TLS, nicht STARTTLS. Wähle unter „Erweitert“ SSL/TLS oder den Port für STARTTLS.",
      "The IMAP server expects SSL/TLS on this port, not STARTTLS. Choose SSL/TLS under “Advanced”, or the port for STARTTLS."],
    ["SMTP with TLS on a plain port", "tls", `tls error: ${expectsNoTls}`, "smtpExpectsStarttls",
      "Der SMTP-Server antwortet auf diesem Port nicht mit SSL/TLS. Wähle unter „Erweitert“ STARTTLS oder den Port für SSL/TLS.",
      "The SMTP server does not answer with SSL/TLS on this port. Choose STARTTLS under “Advanced”, or the port for SSL/TLS."],
    ["SMTP with STARTTLS on a port for TLS", "tls", `tls error: ${expectsTls}`, "smtpExpectsTls",
      uiTexts.de.securityMismatch("SMTP", "tls"), uiTexts.en.securityMismatch("SMTP", "tls")],
    ["IMAP with TLS on a plain port", "tls", expectsNoTls, "imapExpectsStarttls",
      uiTexts.de.securityMismatch("IMAP", "starttls"), uiTexts.en.securityMismatch("IMAP", "starttls")],
    ["a mismatch in other words", "tls", "reworded", "imapExpectsTls",
      uiTexts.de.securityMismatch("IMAP", "tls"), uiTexts.en.securityMismatch("IMAP", "tls")],
    ["a mismatch without words", "tls", undefined, "smtpExpectsStarttls",
      uiTexts.de.securityMismatch("SMTP", "starttls"), uiTexts.en.securityMismatch("SMTP", "starttls")],
    ["the old words without a kind", "tls", `tls error: ${expectsTls}`, undefined, uiTexts.de.errors.tls, uiTexts.en.errors.tls],
    ["another TLS failure", "tls", "tls error: certificate verify failed", undefined, uiTexts.de.errors.tls, uiTexts.en.errors.tls],
    ["the password store", "storage", "Couldn't access platform secure storage: locked", "passwordStore",
      "Sicherer Passwortspeicher nicht verfügbar.", "Secure password storage is not available."],
    // a failure of the program's own files is never blamed on the password store
    ["an accounts file that does not read", "storage", "EOF while parsing a list at line 1 column 1", "fileUnreadable",
      "Eine Datei mit den Daten des Programms ist beschädigt und lässt sich nicht lesen.",
      "A file of the program’s data is damaged and cannot be read."],
    ["a data file of no kind the page knows", "storage", "Is a directory (os error 21)", undefined,
      "Die Daten des Programms ließen sich nicht lesen oder speichern.", "The program’s data could not be read or saved."],
    ["a full disk", "storage", "No space left on device (os error 28)", "diskFull", uiTexts.de.errorKinds.diskFull, uiTexts.en.errorKinds.diskFull],
    ["a kind the page does not know", "tls", "some words", "portClosed" as ErrorKind, uiTexts.de.errors.tls, uiTexts.en.errors.tls],
    ["a detail that names an object's own member", "tls", "constructor", undefined, uiTexts.de.errors.tls, uiTexts.en.errors.tls],
  ])("%s", (_, error, detail, kind, german, english) => {
    expect(signInErrorText(uiTexts.de, { error, detail, kind })).toBe(german);
    expect(signInErrorText(uiTexts.en, { error, detail, kind })).toBe(english);
  });
});
