import { Check, ExternalLink } from "lucide-react";
import { useEffect, useState } from "react";
import { api, appVersion, trayExists } from "../../api";
import type { Settings, SettingsPatch, Theme } from "../../api";
import { useTexts } from "../../texts";
import { canSelfUpdate, checkForUpdate, RELEASE_PAGE_URL, type Update } from "../update/updates";
import { SettingsSection, ToggleRow } from "./parts";

const THEMES: ReadonlyArray<Theme> = ["system", "light", "dark"];

export function GeneralSettings({ settings, onSettings }: { settings: Settings; onSettings: (patch: SettingsPatch) => void }) {
  const { t } = useTexts();
  const [isDefault, setIsDefault] = useState<boolean | null>(null);
  // Unknown until the program answers: neither state of the switch is drawn before that.
  const [tray, setTray] = useState<boolean | null>(null);

  useEffect(() => {
    void trayExists().then(setTray);
  }, []);

  useEffect(() => {
    const check = () => void api.settings.isDefaultMailClient().then(setIsDefault);
    check();
    window.addEventListener("focus", check);
    return () => window.removeEventListener("focus", check);
  }, []);

  const themeLabel: Record<Theme, string> = { system: t.themeSystem, light: t.themeLight, dark: t.themeDark };
  return (
    <>
      <SettingsSection title={t.appearance}>
        <div role="radiogroup" aria-label={t.appearance} className="inline-flex rounded-full bg-sand" style={{ padding: 4 }}>
          {THEMES.map((theme) => {
            const checked = settings.theme === theme;
            return (
              <button
                key={theme}
                type="button"
                role="radio"
                aria-checked={checked}
                className={`rounded-full text-caption font-medium ${checked ? "bg-tile text-ink shadow-tile" : "text-muted hover:text-ink"}`}
                style={{ height: 32, padding: "0 16px" }}
                onClick={() => onSettings({ theme })}
              >
                {themeLabel[theme]}
              </button>
            );
          })}
        </div>
        <div style={{ marginTop: 12 }}>
          <ToggleRow label={t.conversations} hint={t.conversationsHint} checked={settings.conversations} onChange={(conversations) => onSettings({ conversations })} />
        </div>
      </SettingsSection>
      <SettingsSection title={t.general}>
        <ToggleRow
          label={t.autostart}
          hint={tray === false ? t.autostartHintNoTray : t.autostartHint}
          checked={settings.autostart}
          hintPending={tray === null}
          onChange={(autostart) => onSettings({ autostart })}
        />
        <ToggleRow
          label={t.closeToTray}
          hint={tray === false ? t.closeToTrayUnavailable : t.closeToTrayHint}
          checked={tray === true && settings.closeToTray}
          disabled={tray === false}
          pending={tray === null}
          onChange={(closeToTray) => onSettings({ closeToTray })}
        />
      </SettingsSection>
      <SettingsSection title={t.defaultClient} hint={t.defaultClientHint} last>
        {isDefault ? (
          <span className="inline-flex items-center text-caption text-ok" style={{ gap: 6 }}>
            <Check size={14} aria-hidden="true" />
            {t.isDefault}
          </span>
        ) : (
          <button type="button" className="btn-secondary" onClick={() => void api.settings.makeDefaultMailClient().then(setIsDefault)}>
            {t.makeDefault}
          </button>
        )}
      </SettingsSection>
    </>
  );
}

interface UpdateStatus {
  busy?: boolean;
  update?: Update;
  text?: string;
  bad?: boolean;
}

export function UpdatesSection({ onUpdate }: { onUpdate: (update: Update) => Promise<void> }) {
  const { t } = useTexts();
  const [version, setVersion] = useState("");
  const [canInstall, setCanInstall] = useState(false);
  const [status, setStatus] = useState<UpdateStatus>({});

  useEffect(() => {
    void appVersion().then(setVersion, () => {});
    void canSelfUpdate().then(setCanInstall, () => {});
  }, []);

  const search = async () => {
    setStatus({ busy: true });
    try {
      const update = await checkForUpdate();
      setStatus(update ? { update, text: t.updateAvailable(update.version) } : { text: t.updateNone });
    } catch {
      setStatus({ text: t.updateFailed, bad: true });
    }
  };

  let button;
  if (status.update && canInstall) {
    const update = status.update;
    button = (
      <button type="button" className="btn-primary" onClick={() => onUpdate(update).catch(() => setStatus({ text: t.updateFailed, bad: true }))}>
        {t.updateNow}
      </button>
    );
  } else if (status.update) {
    button = (
      <button type="button" className="btn-primary" onClick={() => void api.app.openExternal(RELEASE_PAGE_URL).catch(() => {})}>
        <ExternalLink size={14} aria-hidden="true" />
        {t.updateDownload}
      </button>
    );
  } else {
    button = (
      <button type="button" className="btn-secondary" disabled={status.busy} onClick={() => void search()}>
        {t.updateSearch}
      </button>
    );
  }
  return (
    <section style={{ paddingTop: 24 }}>
      <h3 className="m-0 text-ink" style={{ fontSize: 16 }}>
        {t.updates}
      </h3>
      <p className="m-0 text-caption text-muted">{t.version(version, canInstall)}</p>
      <div className="flex flex-wrap items-center" style={{ gap: 12, marginTop: 12 }}>
        {button}
        <span role="status" aria-live="polite" className={`text-caption ${status.bad ? "text-bad" : "text-muted"}`}>
          {status.busy ? t.updateChecking : (status.text ?? "")}
        </span>
      </div>
    </section>
  );
}
