// The program end to end against the loopback testbed: sign in, folders,
// conversations, search, flag, delete with undo, compose and send, new mail
// while the window is open. Saves screenshots of the main screens (light and
// dark) into the build tree.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { By, Key } from "selenium-webdriver";
import { inPage, startProgram } from "./driver.mjs";
import { pageOf, signIn } from "./flows.mjs";
import { saveScreenshot } from "./screenshot.mjs";
import { startTestbed } from "./testbed.mjs";

const BINARY = process.env.TARNWICK_E2E_BINARY;
const SETTINGS = "aside button[aria-label=Settings], aside button[aria-label=Einstellungen]";

describe("mail end to end on the testbed", () => {
  let driver;
  let stop;
  let testbed;

  let page;
  const $ = (css) => page.$(css);
  const $$ = (css) => page.$$(css);
  const waitFor = (...args) => page.waitFor(...args);
  const shown = (css) => page.shown(css);
  const typeInto = (...args) => page.typeInto(...args);
  const textOf = (element) => page.textOf(element);
  const optionTexts = () => page.optionTexts();
  const waitForOption = (text) => page.waitForOption(text);
  const openConversation = (text) => page.openConversation(text);
  const serverFlags = (folder, subject) =>
    waitFor(async () => {
      const found = testbed.flagsOf(folder, subject);
      return found.length > 0 ? found : null;
    }, `"${subject}" in ${folder} on the server`);
  const setTheme = async (theme) => {
    const reply = await inPage(driver, `return window.__TARNWICK__.invoke("settings_set", { patch: { theme: arguments[0] } });`, theme);
    assert.ok(!reply || !reply.thrown, JSON.stringify(reply));
    await driver.navigate().refresh();
    await waitFor(async () => (await inPage(driver, `return document.documentElement.getAttribute("data-theme");`)) === theme, `theme ${theme}`);
  };
  const screenshot = (name) => saveScreenshot(driver, name);

  before(async () => {
    assert.ok(BINARY, "TARNWICK_E2E_BINARY names the test build of the program");
    testbed = startTestbed();
    // A fresh data directory: the program starts at the sign-in view and
    // trusts the testbed's CA through OpenSSL's default verify paths.
    const data = mkdtempSync(path.join(tmpdir(), "tw-e2e-data-"));
    process.env.XDG_DATA_HOME = data;
    process.env.SSL_CERT_FILE = testbed.env.TESTBED_CA_FILE;
    ({ driver, stop } = await startProgram(BINARY));
    page = pageOf(driver);
  });

  after(async () => {
    if (stop) await stop();
    if (testbed) testbed.stop();
  });

  it("signs in with the testbed account", async () => {
    await shown("#email");
    await setTheme("dark");
    await shown("#email");
    await screenshot("sign-in-dark");
    // the server fields with their choice lists, in both themes
    await $("button[aria-expanded]").click();
    await shown("fieldset select");
    await screenshot("sign-in-advanced-dark");
    await setTheme("light");
    await shown("#email");
    await screenshot("sign-in-light");
    await $("button[aria-expanded]").click();
    await shown("fieldset select");
    await screenshot("sign-in-advanced-light");
    await $("button[aria-expanded]").click();

    await signIn(page, testbed.env);
  });

  it("shows the folders with their unread counts and the INBOX conversations", async () => {
    const current = await $("nav button[aria-current=page]");
    await waitFor(async () => /\d+$/.test((await textOf(current)).trim()), "an unread count on the INBOX");
    const names = await Promise.all((await $$("nav button")).map(textOf));
    assert.ok(names.length >= 6, `folders: ${names.join(", ")}`);
    await waitForOption("New office layout");
    assert.ok((await optionTexts()).length >= 10, "a screenful of conversations");
  });

  it("opens a conversation and marks it seen on the server", async () => {
    await openConversation("New office layout");
    await waitFor(async () => testbed.flagsOf("INBOX", "New office layout")[0]?.includes("\\Seen"), "seen on the server");
    await screenshot("main-light");
  });

  it("searches the folder", async () => {
    const field = await $("[role=search] input");
    await typeInto(field, "packing list");
    await field.sendKeys(Key.ENTER);
    await waitFor(async () => {
      const texts = await optionTexts();
      return texts.length >= 1 && texts.every((t) => !t.includes("New office layout")) && texts.some((t) => t.includes("packing list"));
    }, "search results");
    await field.sendKeys(Key.ESCAPE);
    await waitForOption("New office layout");
  });

  it("flags the open conversation on the server", async () => {
    const reader = await openConversation("New office layout");
    const flag = await reader.findElement(By.css("[role=toolbar] button[aria-pressed]"));
    assert.equal(await flag.getAttribute("aria-pressed"), "false");
    await flag.click();
    await waitFor(async () => (await flag.getAttribute("aria-pressed")) === "true", "flag pressed");
    await waitFor(async () => testbed.flagsOf("INBOX", "New office layout")[0]?.includes("\\Flagged"), "flagged on the server");
  });

  it("deletes a conversation and brings it back with undo", async () => {
    const reader = await openConversation("Your weekly digest");
    const buttons = await reader.findElements(By.css("[role=toolbar] button"));
    let deleteButton;
    for (const b of buttons) if ((await b.getAttribute("title") ?? "").match(/\((Entf|Del)\)$/)) deleteButton = b;
    assert.ok(deleteButton, "a delete button in the reader");
    await deleteButton.click();
    await waitFor(async () => !(await optionTexts()).some((t) => t.includes("Your weekly digest")), "gone from the list");
    const undo = await shown("[role=status] button:not([aria-label])");
    await undo.click();
    await waitForOption("Your weekly digest");
    assert.equal(testbed.flagsOf("INBOX", "Your weekly digest").length, 1, "still in the INBOX on the server");
  });

  it("composes and sends a message: delivered and in Sent", async () => {
    await (await $("aside button.btn-primary")).click();
    await shown("dialog[open] #c-subject");
    await (await $("dialog[open] #c-to")).sendKeys(testbed.env.TESTBED_USER1, Key.ENTER);
    await $("dialog[open] #c-subject").sendKeys("Sent from the end-to-end flow");
    await $("dialog[open] [role=textbox][contenteditable]").sendKeys("Hello from the window.");
    await screenshot("composer-light");
    await $("dialog[open] footer button.btn-primary").click();
    await serverFlags("Sent", "Sent from the end-to-end flow");
    await serverFlags("INBOX", "Sent from the end-to-end flow");
  });

  it("shows a message delivered by the testbed's SMTP server without a reload", async () => {
    const inboxCount = async () => Number((await textOf(await $("nav button[aria-current=page]"))).match(/\d+$/)?.[0] ?? 0);
    const before = await inboxCount();
    testbed.deliver("Arrived while the window was open");
    await waitForOption("Arrived while the window was open");
    await waitFor(async () => (await inboxCount()) > before, `the INBOX count rises above ${before}`);
  });

  it("shows the settings, and the main screens in dark", async () => {
    await $(SETTINGS).click();
    const dialog = await shown("dialog[open]");
    await screenshot("settings-light");
    await dialog.sendKeys(Key.ESCAPE);
    await waitFor(async () => (await $$("dialog[open]")).length === 0, "settings closed");
    await driver.actions().sendKeys("?").perform();
    await shown("dialog[open] table");
    await screenshot("shortcuts-light");
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    await waitFor(async () => (await $$("dialog[open]")).length === 0, "shortcut overview closed");

    await setTheme("dark");
    await waitForOption("New office layout");
    await openConversation("New office layout");
    await screenshot("main-dark");
    await $(SETTINGS).click();
    const settings = await shown("dialog[open]");
    await screenshot("settings-dark");
    await settings.sendKeys(Key.ESCAPE);
    await waitFor(async () => (await $$("dialog[open]")).length === 0, "settings closed");
    await (await $("aside button.btn-primary")).click();
    await shown("dialog[open] #c-subject");
    await screenshot("composer-dark");
  });
});
