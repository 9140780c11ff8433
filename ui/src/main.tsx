import "./styles/index.css";
import { applyStoredTheme } from "./lib/theme";
import { firstFrameFonts } from "./lib/fonts";
import { startRequests } from "./views/start";

applyStoredTheme();
// The entry script is small: it sends the start requests at once, and the back end answers them
// while the page loads and compiles its main script. The view mounts once the stored list is in
// as well (or the wait's limit passed): mounted before, it would build its first frame without
// the rows and build it again as they come, while the window waits for a frame with content.
const start = startRequests();
const fonts = firstFrameFonts();
void Promise.all([import("./app"), fonts, start.firstView()]).then(([{ showApp }]) => showApp(start));
