import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "./styles/index.css";
import { applyStoredTheme } from "./lib";
import { App } from "./views/App";
import { startRequests } from "./views/start";

applyStoredTheme();
// Sent before the first render: the back end answers while the page builds its first frame.
const start = startRequests();

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <App start={start} />
  </StrictMode>,
);
