import { Fragment } from "react";
import { useTexts } from "../../texts";

/** The keyboard shortcuts as a table; the overlay and the settings dialog both show it. */
export function ShortcutTable() {
  const { t } = useTexts();
  return (
    <table className="w-full border-collapse text-ink-soft">
      <caption className="text-left font-medium text-ink" style={{ fontSize: 18, paddingBottom: 12 }}>
        {t.shortcuts}
      </caption>
      <tbody>
        {t.shortcutList.map(([keys, description]) => (
          <tr key={keys}>
            <td style={{ padding: "5px 16px 5px 0", whiteSpace: "nowrap" }}>
              {keys.split(" / ").map((key, i) => (
                <Fragment key={key}>
                  {i > 0 && (
                    <span className="text-muted" style={{ margin: "0 4px" }}>
                      /
                    </span>
                  )}
                  <kbd className="kbd">{key}</kbd>
                </Fragment>
              ))}
            </td>
            <td style={{ padding: "5px 0" }}>{description}</td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}
