import { useState } from "react";
import type { AiCatalog, AiWebService, Attachment, Turn } from "../../types";
import { useI18n } from "../../i18n/i18n";
import { Icon, PageTitle, Spinner, useFail, type ToastFn } from "../../ui";
import { AiChat } from "./AiChat";
import { AiManageDialog } from "./AiManage";
import type { AiCalls } from "./ai-logic";

type Toast = ToastFn;
type WebService = AiWebService & { maker?: string };

export function AiWebTab({ services, toast, calls: ai }: { services: WebService[]; toast: Toast; calls: AiCalls }) {
  const { t } = useI18n();
  const fail = useFail(toast);
  const [text, setText] = useState("");
  const open = async (how: () => Promise<unknown>) => {
    if (text.trim() !== "") {
      try {
        await navigator.clipboard.writeText(text);
        toast(t("ai.webCopied"));
      } catch {
        toast(t("ai.clipFailed"), true);
      }
    }
    try {
      await how();
    } catch (e) {
      fail(e);
    }
  };
  return (
    <div className="card pg-ai">
      <h2 className="section-title">{t("ai.webTitle")}</h2>
      <p className="pg-hint">{t("ai.webHint")}</p>
      <textarea
        className="pg-textarea pg-web-text"
        rows={3}
        value={text}
        aria-label={t("ai.webPlaceholder")}
        placeholder={t("ai.webPlaceholder")}
        onChange={(e) => setText(e.target.value)}
      />
      <ul className="pg-list">
        {services.map((w) => (
          <li key={w.id} className="pg-item pg-clip">
            <Icon name="sparkle" />
            <div className="pg-grow">
              <div className="pg-name">{w.name}</div>
              {w.maker && <div className="muted pg-meta">{w.maker}</div>}
            </div>
            <div className="pg-actions">
              <button type="button" className="btn sm" onClick={() => void open(() => ai.openWeb(w.id))}>
                <Icon name="monitor" size={16} />
                {t("ai.openApp")}
              </button>
              <button
                type="button"
                className="btn sm"
                title={t("ai.openBrowserHint")}
                onClick={() => void open(() => ai.openInBrowser(w.url))}
              >
                <Icon name="external" size={16} />
                {t("ai.openBrowser")}
              </button>
            </div>
          </li>
        ))}
      </ul>
      <p className="muted pg-privacy">
        <Icon name="shield" size={16} />
        {t("ai.webPrivacy")}
      </p>
    </div>
  );
}

// The assistant: chatting with the connected providers' APIs, or opening
// a signed-in web service; `catalog` none until the first answer, `reload`
// reads it again.
export function AiPage({
  catalog,
  toast,
  calls,
  reload,
  turns,
  onAsk,
  onStop,
  onNew,
}: {
  catalog: AiCatalog | null;
  toast: Toast;
  calls: AiCalls;
  reload: () => Promise<void>;
  // The conversation, and asking, stopping and starting anew (AiChat's).
  turns: Turn[];
  onAsk: (prompt: string, attachments: Attachment[], chosen: string[]) => void;
  onStop: () => void;
  onNew: () => void;
}) {
  const { t } = useI18n();
  const [tab, setTab] = useState<"api" | "web">("api");
  const [managing, setManaging] = useState(false);

  const tabs = [
    ["api", t("ai.tabApi")],
    ["web", t("ai.tabWeb")],
  ] as const;
  return (
    <div className="stack">
      <div className="pg-card-head pg-head-row">
        <PageTitle sub={t("ai.sub")}>{t("ai.title")}</PageTitle>
        <div className="pg-head-tools">
          <div className="segmented" role="tablist" aria-label={t("ai.title")}>
            {tabs.map(([v, label]) => (
              <button
                key={v}
                type="button"
                role="tab"
                aria-selected={tab === v}
                className={tab === v ? "seg on" : "seg"}
                onClick={() => setTab(v)}
              >
                {label}
              </button>
            ))}
          </div>
          {tab === "api" && (
            <button type="button" className="btn" onClick={() => setManaging(true)}>
              <Icon name="settings" size={16} />
              {t("ai.manage")}
            </button>
          )}
        </div>
      </div>
      {catalog === null ? (
        <div className="card pg-loading">
          <Spinner label={t("ui.loading")} />
        </div>
      ) : tab === "api" ? (
        <AiChat
          providers={catalog.providers}
          onManage={() => setManaging(true)}
          toast={toast}
          calls={calls}
          turns={turns}
          onAsk={onAsk}
          onStop={onStop}
          onNew={onNew}
        />
      ) : (
        <AiWebTab services={catalog.web} toast={toast} calls={calls} />
      )}
      {managing && catalog && (
        <AiManageDialog
          providers={catalog.providers}
          reload={reload}
          toast={toast}
          calls={calls}
          onClose={() => setManaging(false)}
        />
      )}
    </div>
  );
}
