import "./styles/index.css";
import { applyStoredTheme } from "./lib/theme";
import { firstFrameFonts } from "./lib/fonts";
import { startRequests } from "./views/start";

applyStoredTheme();
// The entry script is small: it sends the start requests at once, and the back end answers them
// while the page loads and compiles its main script.
const start = startRequests();
const fonts = firstFrameFonts();
void Promise.all([import("./app"), fonts]).then(([{ showApp }]) => showApp(start));
