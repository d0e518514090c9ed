import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { App } from "./app/App";
import { getClient, inShell, provideClients } from "./client";
import { I18nProvider, prepareLanguage } from "./i18n/i18n";
import { readStateEarly } from "./state/ducks/node";
import { keepSystemFaces } from "./ui/faces";
import { installFocusManager } from "./ui/focus";
import { holdBelowFold } from "./ui/below-fold";
import { applyTheme, readTheme } from "./ui/theme";
import "./styles.css";

// The theme first (the start script did the same before the stylesheet),
// then the faces this system has, then the language, and only then the
// first render. The back end's state is asked for meanwhile: when it is
// there by the first render, that render is already the page.
// Outside the shell (a browser) the page runs on the preview's clients,
// loaded only then; the window's build has the mode as a constant here and
// leaves them out.
if (import.meta.env.MODE !== "window" && !inShell) {
  provideClients(() => import("./preview/preview").then((m) => m.previewClients()));
}
applyTheme(readTheme());
keepSystemFaces();
readStateEarly(getClient);
// The sidebar's brand picture, fetched meanwhile too, so that the first
// paint has it rather than a later one.
new Image().src = "/favicon.svg";
installFocusManager();
// The first page paints what is in view first, the rest right after.
holdBelowFold();
void prepareLanguage().then((initial) => {
  createRoot(document.getElementById("root")!).render(
    <StrictMode>
      <I18nProvider initial={initial}>
        <App />
      </I18nProvider>
    </StrictMode>,
  );
});
