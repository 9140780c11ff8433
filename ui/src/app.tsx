import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { App } from "./views/App";
import type { StartRequests } from "./views/start";

/** Renders the window's view into the page, with the start requests the entry script sent. */
export function showApp(start: StartRequests): void {
  createRoot(document.getElementById("root")!).render(
    <StrictMode>
      <App start={start} />
    </StrictMode>,
  );
}
