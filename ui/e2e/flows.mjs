// The steps the end-to-end files share: finding and waiting on the page's
// elements, reading the conversation list, signing in to the testbed.
import { By, Key, until } from "selenium-webdriver";

export const WAIT = 30000;

/** The page's elements and waits, for one driver. */
export function pageOf(driver) {
  const $ = (css) => driver.findElement(By.css(css));
  const $$ = (css) => driver.findElements(By.css(css));
  const waitFor = (condition, message, timeout = WAIT) => driver.wait(condition, timeout, message);
  const shown = (css) => waitFor(until.elementLocated(By.css(css)), css);
  const typeInto = async (element, text) => {
    await element.sendKeys(Key.chord(Key.CONTROL, "a"), Key.BACK_SPACE);
    await element.sendKeys(text);
  };
  // Row texts are truncated with an ellipsis, which WebDriver's visible text
  // leaves out: the rows are read by their text content.
  const textOf = (element) => element.getAttribute("textContent");
  // The list re-renders its rows as messages change, so a row found a
  // moment ago may be gone: reading and clicking retry until they hold.
  const optionTexts = async () => {
    try {
      return await Promise.all((await $$("[role=listbox] [role=option]")).map(textOf));
    } catch {
      return [];
    }
  };
  const waitForOption = (text) =>
    waitFor(async () => (await optionTexts()).some((t) => t.includes(text)), `a conversation "${text}"`);
  const waitForNoOption = (text) =>
    waitFor(async () => !(await optionTexts()).some((t) => t.includes(text)), `no conversation "${text}"`);
  const openConversation = (text) =>
    waitFor(async () => {
      try {
        for (const o of await $$("[role=listbox] [role=option]")) {
          if (!(await textOf(o)).includes(text)) continue;
          await o.click();
          return await driver.findElement(By.css(`section[aria-label^='${text}']`));
        }
      } catch {
        // stale row: look again
      }
      return false;
    }, `conversation "${text}" open`);
  return { driver, $, $$, waitFor, shown, typeInto, textOf, optionTexts, waitForOption, waitForNoOption, openConversation };
}

/**
 * Fills the sign-in view with the testbed's first account (or the given
 * password) and submits it. Waits for nothing after the click.
 */
export async function submitSignIn(page, env, password = env.TESTBED_PASSWORD1) {
  const { $, $$, shown, typeInto } = page;
  await shown("#email");
  await $("#email").sendKeys(env.TESTBED_USER1);
  await $("#password").sendKeys(password);
  await $("button[aria-expanded]").click();
  const [imap, smtp] = await $$("fieldset");
  for (const [fieldset, port] of [[imap, env.TESTBED_IMAPS_PORT], [smtp, env.TESTBED_SMTPS_PORT]]) {
    const [host, number] = await fieldset.findElements(By.css("input"));
    await typeInto(host, env.TESTBED_HOST);
    await typeInto(number, port);
  }
  await $("button[type=submit]").click();
}

/** Signs in with the testbed's first account and waits for the main view. */
export async function signIn(page, env) {
  await submitSignIn(page, env);
  await page.shown("nav button[aria-current=page]");
}
