import { LoaderCircle } from "lucide-react";
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { api, DEFAULT_SETTINGS, failureOf, hasBackEnd, inApp, unwrapReply } from "../api";
import type { Account, Settings, SettingsPatch } from "../api";
import { followTheme, writeStored } from "../lib";
import { pickTexts, TextsContext } from "../texts";
import { LAST_ACCOUNT_KEY, MainView } from "./main/MainView";
import { AccountsUnreadable } from "./signin/AccountsUnreadable";
import { SignInView } from "./signin/SignInView";
import { type StartRequests, startRequests } from "./start";
import type { Failure } from "./toasts/failure";
import { type SplashState, UpdateSplash } from "./update/UpdateSplash";
import { startupUpdateCheck } from "./update/startup";
import { startUpdate, type Update } from "./update/updates";

export interface AppProps {
  /** The start requests, when the entry script sent them already; else the window sends them. */
  start?: StartRequests;
}

export function App({ start }: AppProps) {
  // Answers that are in already make the first frame: with no update to look for, that is the view itself.
  const [answered] = useState(() => start?.values() ?? null);
  const checksAtStart = inApp && (answered === null || answered.selfUpdating);
  const [locale, setLocale] = useState(answered?.locale ?? "de-DE");
  const t = useMemo(() => pickTexts(locale), [locale]);
  // The document's language is the one of the texts it shows, from their first frame on.
  useLayoutEffect(() => {
    document.documentElement.lang = locale.slice(0, 2);
  }, [locale]);
  const [splash, setSplash] = useState<SplashState | null>(checksAtStart ? { state: "checking", progress: 0 } : null);
  // The start-up check covers the window alone; later installations cover the main view.
  const [starting, setStarting] = useState(checksAtStart);
  const onUpdate = useCallback((update: Update) => startUpdate(update, setSplash), []);
  const [settings, setSettings] = useState<Settings>(answered?.settings ?? DEFAULT_SETTINGS);
  const [accounts, setAccounts] = useState<Account[] | null>(answered?.accounts ?? null);
  const [addingAccount, setAddingAccount] = useState(false);
  // A list that is there but cannot be read is no empty one: the window says so instead of
  // offering a sign-in, which would have to write the list over the accounts it still holds.
  const [accountsFailure, setAccountsFailure] = useState<Failure | null>(null);
  const [retrying, setRetrying] = useState(false);
  const takeAccounts = useCallback((reply: Promise<Account[]>) => {
    return reply.then(
      (list) => {
        setAccountsFailure(null);
        setAccounts(list);
      },
      (e: unknown) => {
        // A page the program does not answer (opened in a frame or a browser) holds no list
        // that a sign-in could write over: it offers the sign-in.
        if (!hasBackEnd()) {
          setAccounts([]);
          return;
        }
        setAccountsFailure(failureOf(e));
      },
    );
  }, []);
  const onRetryAccounts = useCallback(() => {
    setRetrying(true);
    void takeAccounts(unwrapReply(api.accounts.list())).finally(() => setRetrying(false));
  }, [takeAccounts]);

  // StrictMode runs mount effects twice; the start requests must go out once.
  const started = useRef<StartRequests | null>(null);
  useEffect(() => {
    if (started.current) return;
    const requests = start ?? startRequests();
    started.current = requests;
    void requests.locale.then(setLocale);
    void requests.settings.then(setSettings);
    void takeAccounts(requests.accounts);
    if (inApp) {
      startupUpdateCheck(onUpdate, requests.selfUpdating)
        .catch((e) => console.warn("Suche nach Updates fehlgeschlagen.", e))
        .finally(() => {
          setSplash(null);
          setStarting(false);
        });
    }
  }, [onUpdate, start, takeAccounts]);

  useEffect(() => followTheme(settings.theme), [settings.theme]);

  const onDone = useCallback((account: Account) => {
    setAccounts((list) => [...(list ?? []).filter((a) => a.id !== account.id), account]);
    writeStored(LAST_ACCOUNT_KEY, account.id);
    setAddingAccount(false);
  }, []);

  const onSettings = useCallback(async (patch: SettingsPatch) => {
    setSettings(await api.settings.set(patch));
  }, []);

  let screen;
  if (starting) {
    screen = splash && <UpdateSplash state={splash.state} progress={splash.progress} />;
  } else if (accountsFailure) {
    screen = <AccountsUnreadable failure={accountsFailure} onRetry={onRetryAccounts} retrying={retrying} />;
  } else if (accounts === null) {
    screen = (
      <div className="flex h-full items-center justify-center text-muted">
        <LoaderCircle size={24} className="animate-spin" aria-label="…" />
      </div>
    );
  } else if (accounts.length === 0 || addingAccount) {
    screen = (
      <SignInView onDone={onDone} onCancel={accounts.length > 0 ? () => setAddingAccount(false) : undefined} />
    );
  } else {
    screen = (
      <MainView
        accounts={accounts}
        settings={settings}
        onSettings={onSettings}
        onAccountsChange={setAccounts}
        onAddAccount={() => setAddingAccount(true)}
        onUpdate={onUpdate}
        early={(started.current ?? start)?.early()}
      />
    );
  }

  return (
    <TextsContext.Provider value={{ t, locale }}>
      {screen}
      {!starting && splash && <UpdateSplash state={splash.state} progress={splash.progress} />}
    </TextsContext.Provider>
  );
}
