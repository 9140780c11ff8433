import { Fragment } from "react";
import { useTexts } from "../../texts";

/** The keyboard shortcuts as a table; the overlay and the settings dialog both show it. */
export function ShortcutTable() {
  const { t } = useTexts();
  return (
    <table className="w-full border-collapse text-caption text-ink-soft">
      <caption className="text-left text-sm text-ink" style={{ paddingBottom: 12 }}>
        {t.shortcuts}
      </caption>
      <tbody>
        {t.shortcutList.map(([keys, description]) => (
          <tr key={keys} className="border-b border-line last:border-b-0">
            <td style={{ padding: "8px 24px 8px 0", whiteSpace: "nowrap" }}>
              {keys.split(" / ").map((key, i) => (
                <Fragment key={key}>
                  {i > 0 && (
                    <span className="text-muted" style={{ padding: "0 4px" }}>
                      /
                    </span>
                  )}
                  <kbd className="kbd">{key}</kbd>
                </Fragment>
              ))}
            </td>
            <td style={{ padding: "8px 0" }}>{description}</td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}
