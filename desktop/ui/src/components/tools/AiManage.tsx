import { useId, useState } from "react";
import type { AiProvider } from "../../types";
import { useI18n } from "../../i18n/i18n";
import { Icon, Modal, Spinner, useFail, type ToastFn } from "../../ui";
import type { AiCalls } from "./ai-logic";
import { useLive, useTasks } from "./shared";

type Toast = ToastFn;

const ALWAYS_BASE = new Set(["custom", "ollama"]);

export function providerPill(p: AiProvider): "ai.ready" | "ai.needModel" | "ai.noKey" {
  if (p.ready) return "ai.ready";
  if (p.has_key) return "ai.needModel";
  if (p.needs_key) return "ai.noKey";
  return "ai.needModel";
}

export function AiProviderForm({
  provider: p,
  reload,
  toast,
  calls: ai,
}: {
  provider: AiProvider;
  reload: () => Promise<void>;
  toast: Toast;
  calls: AiCalls;
}) {
  const { t } = useI18n();
  const [key, setKey] = useState("");
  const [model, setModel] = useState(p.model ?? "");
  const [base, setBase] = useState(p.base ?? "");
  const [showBase, setShowBase] = useState(ALWAYS_BASE.has(p.id) || !!p.base);
  const [models, setModels] = useState<string[]>([]);
  const { run, isRunning } = useTasks(toast);
  const fail = useFail(toast);
  const live = useLive();
  const listId = useId();

  const configure = async (settings: { key?: string | null; model?: string | null; base?: string | null }) =>
    ai.configure(p.id, { key: settings.key ?? null, model: settings.model ?? null, base: settings.base ?? null });

  const loadModels = () =>
    run("models", async () => {
      const typed = key.trim();
      if (typed !== "" || showBase) {
        await configure({ key: typed || null, base: showBase ? base.trim() : null, model: null });
      }
      const names = await ai.models(p.id);
      if (!live.current) return;
      setModels(names);
      if (model.trim() === "" && names.length > 0) setModel(names[0]);
      await reload();
      toast(t("ai.modelsLoaded", { n: names.length }));
    });

  const save = () =>
    run("save", async () => {
      const typed = key.trim();
      await configure({ key: typed || null, model: model.trim(), base: showBase ? base.trim() : null });
      if (!live.current) return;
      setKey("");
      await reload();
      toast(t("ai.saved", { name: p.name }));
      if (model.trim() === "") {
        ai.models(p.id).then(
          (names) => live.current && setModels(names),
          () => {},
        );
      }
    });

  const forget = () =>
    run("forget", async () => {
      await configure({ key: "" });
      await reload();
    });

  const openKeyPage = () => ai.openInBrowser(p.key_url).catch((e) => fail(e));

  const canLoad = !isRunning("models") && !(p.needs_key && !p.has_key && key.trim() === "");
  return (
    <form
      className="pg-ai-form"
      onSubmit={(e) => {
        e.preventDefault();
        void save();
      }}
    >
      {p.needs_key && (
        <div className="field">
          <span className="field-label">
            <label htmlFor={`${listId}-key`}>{t("ai.key")}</label>
            {p.has_key && <span className="pg-pill ok">{t("ai.keySaved")}</span>}
          </span>
          <div className="pg-url">
            <input
              id={`${listId}-key`}
              className="pg-input"
              type="password"
              autoComplete="off"
              spellCheck={false}
              value={key}
              placeholder={p.has_key ? t("ai.keyReplace") : t("ai.keyPlaceholder")}
              onChange={(e) => setKey(e.target.value)}
            />
            {p.key_url && (
              <button type="button" className="btn sm" onClick={() => void openKeyPage()}>
                <Icon name="external" size={16} />
                {t("ai.getKey")}
              </button>
            )}
            {p.has_key && (
              <button type="button" className="btn sm" disabled={isRunning("forget")} onClick={() => void forget()}>
                <Icon name="trash" size={16} />
                {t("ai.forget")}
              </button>
            )}
          </div>
        </div>
      )}
      <div className="field">
        <label className="field-label" htmlFor={`${listId}-model`}>
          {t("ai.model")}
        </label>
        <div className="pg-url">
          <input
            id={`${listId}-model`}
            className="pg-input"
            value={model}
            placeholder={p.model_hint}
            list={`${listId}-models`}
            onChange={(e) => setModel(e.target.value)}
          />
          <datalist id={`${listId}-models`}>
            {models.map((m) => (
              <option key={m} value={m} />
            ))}
          </datalist>
          <button type="button" className="btn sm" disabled={!canLoad} onClick={() => void loadModels()}>
            {isRunning("models") ? <Spinner /> : <Icon name="sync" size={16} />}
            {t("ai.loadModels")}
          </button>
        </div>
      </div>
      {showBase ? (
        <label className="field">
          <span className="field-label">{t("ai.base")}</span>
          <input
            className="pg-input pg-mono"
            value={base}
            placeholder={p.default_base || "https://…/v1"}
            onChange={(e) => setBase(e.target.value)}
          />
        </label>
      ) : (
        <button type="button" className="pg-link-btn" onClick={() => setShowBase(true)}>
          {t("ai.advanced")}
        </button>
      )}
      <div className="pg-card-head">
        <span className="muted pg-meta">{p.anthropic ? t("ai.protoAnthropic") : t("ai.protoOpenai")}</span>
        <button type="submit" className="btn primary sm" disabled={isRunning("save")}>
          {isRunning("save") && <Spinner />}
          {t("ai.save")}
        </button>
      </div>
    </form>
  );
}

export function AiManageDialog({
  providers,
  reload,
  toast,
  onClose,
  calls,
}: {
  providers: AiProvider[];
  reload: () => Promise<void>;
  toast: Toast;
  onClose: () => void;
  calls: AiCalls;
}) {
  const { t } = useI18n();
  const [open, setOpen] = useState<string | null>(() => providers.find((p) => !p.ready)?.id ?? null);
  return (
    <Modal wide title={t("ai.manageTitle")} lead={t("ai.manageLead")} icon="key" onClose={onClose}>
      <ul className="pg-providers">
        {providers.map((p) => {
          const pill = providerPill(p);
          const expanded = open === p.id;
          return (
            <li key={p.id} className="pg-provider">
              <button
                type="button"
                className="pg-provider-head"
                aria-expanded={expanded}
                onClick={() => setOpen(expanded ? null : p.id)}
              >
                <span className="pg-grow">
                  <strong>{p.name}</strong> <span className="muted pg-meta">{p.maker}</span>
                </span>
                <span className={pill === "ai.ready" ? "pg-pill ok" : "pg-pill"}>{t(pill)}</span>
              </button>
              {expanded && <AiProviderForm provider={p} reload={reload} toast={toast} calls={calls} />}
            </li>
          );
        })}
      </ul>
    </Modal>
  );
}
