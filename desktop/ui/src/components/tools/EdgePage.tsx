import { useState } from "react";
import type { DeviceView, EdgeSide, EdgeStatus, NodeState } from "../../types";
import { useI18n } from "../../i18n/i18n";
import { deviceIcon, EmptyState, Icon, PageTitle, Segmented, Spinner, type ToastFn } from "../../ui";
import { HeadedCard, useTasks } from "./shared";

const SIDES: EdgeSide[] = ["left", "right", "top", "bottom"];

// The devices that can be the partner: desktops and laptops not blocked.
export const edgeCandidates = (state: NodeState): DeviceView[] =>
  state.devices.filter((d) => !d.blocked && (d.info.device_type === "desktop" || d.info.device_type === "laptop"));

// Screen crossing: the partner and side chosen here (`initialSide` the one
// chosen last), its status as the node reports it, starting and stopping.
export function EdgePage({
  state,
  edge,
  initialSide,
  toast,
  onStart,
  onStop,
}: {
  state: NodeState;
  edge: EdgeStatus | null;
  initialSide: EdgeSide;
  toast: ToastFn;
  onStart: (partner: string, side: EdgeSide) => Promise<unknown>;
  onStop: () => Promise<unknown>;
}) {
  const { t } = useI18n();
  const [chosen, setChosen] = useState("");
  const [side, setSide] = useState<EdgeSide>(initialSide);
  const { run, isRunning } = useTasks(toast);

  const candidates = edgeCandidates(state);
  const partnerId = candidates.some((d) => d.info.device_id === chosen)
    ? chosen
    : (candidates[0]?.info.device_id ?? "");
  const running = !!edge && (edge.active || edge.starting);
  const shownId = running ? (edge.device ?? "") : partnerId;
  const shownSide = running ? (edge.side ?? side) : side;
  const shown = state.devices.find((d) => d.info.device_id === shownId);
  const partner = candidates.find((d) => d.info.device_id === partnerId);

  const start = () => run("start", () => onStart(partnerId, side));
  const stop = () => run("stop", onStop);

  if (edge && !edge.supported) {
    return (
      <div className="stack">
        <PageTitle sub={t("edge.pageSub")}>{t("edge.title")}</PageTitle>
        <section className="card">
          <h2 className="section-title">{t("edge.title")}</h2>
          <EmptyState icon="edge" title={t("edge.unsupported")} body={t("edge.unsupportedBody")} />
        </section>
      </div>
    );
  }

  const status = !running ? null : edge.starting ? "waiting" : edge.remote ? "remote" : "on";
  const canStart = !!partner && !isRunning("start") && partner.state === "CONNECTED";
  const me = (
    <div className="pg-screen me">
      <Icon name={deviceIcon(state.me.device_type)} size={28} />
      <span>{t("edge.thisPc")}</span>
    </div>
  );
  const other = (
    <div className="pg-screen other">
      <Icon name={deviceIcon(shown?.info.device_type ?? "desktop")} size={28} />
      <span>{shown?.display_name || "—"}</span>
    </div>
  );
  const otherFirst = shownSide === "left" || shownSide === "top";
  return (
    <div className="stack">
      <PageTitle sub={t("edge.pageSub")}>{t("edge.title")}</PageTitle>
      <HeadedCard
        id="pg-edge-setup"
        title={t("edge.setup")}
        tools={
          status && (
            <span className={status === "waiting" ? "pg-pill" : "pg-pill ok"} role="status">
              <span className={status === "remote" ? "pg-live pulse" : "pg-live"} aria-hidden="true" />
              {t(
                status === "waiting"
                  ? "edge.statusWaiting"
                  : status === "remote"
                    ? "edge.statusRemote"
                    : "edge.statusOn",
              )}
            </span>
          )
        }
      >
        <p className="pg-hint">{t("edge.approveOnce")}</p>
        {candidates.length === 0 && !running ? (
          <p className="pg-note pg-pad">{t("edge.noPcs")}</p>
        ) : (
          <div className="pg-edge">
            <div
              className={`pg-arrange ${shownSide === "top" || shownSide === "bottom" ? "vertical" : "horizontal"}`}
              data-side={shownSide}
            >
              {otherFirst ? (
                <>
                  {other}
                  {me}
                </>
              ) : (
                <>
                  {me}
                  {other}
                </>
              )}
            </div>
            <div className="pg-edge-form">
              <label className="field">
                <span className="field-label">{t("edge.device")}</span>
                <select
                  className="select"
                  value={shownId}
                  disabled={running}
                  onChange={(e) => setChosen(e.target.value)}
                >
                  {running && !candidates.some((d) => d.info.device_id === shownId) && (
                    <option value={shownId}>{shown?.display_name || "—"}</option>
                  )}
                  {candidates.map((d) => (
                    <option key={d.info.device_id} value={d.info.device_id}>
                      {d.display_name + (d.state === "CONNECTED" ? "" : ` (${t(`state.${d.state}`)})`)}
                    </option>
                  ))}
                </select>
              </label>
              <div className="field">
                <span className="field-label">{t("edge.where")}</span>
                <fieldset className="pg-fieldset" disabled={running}>
                  <Segmented
                    value={shownSide}
                    label={t("edge.where")}
                    onChange={setSide}
                    options={SIDES.map((s) => ({ v: s, l: t(`edge.side.${s}`) }))}
                  />
                </fieldset>
              </div>
              <div>
                {running ? (
                  <button type="button" className="btn danger" disabled={isRunning("stop")} onClick={() => void stop()}>
                    {isRunning("stop") && <Spinner />}
                    {t("edge.stop")}
                  </button>
                ) : (
                  <button type="button" className="btn primary" disabled={!canStart} onClick={() => void start()}>
                    {isRunning("start") ? <Spinner label={t("edge.statusWaiting")} /> : t("edge.start")}
                  </button>
                )}
              </div>
            </div>
          </div>
        )}
        <ul className="pg-tips">
          <li>{t("edge.tip1")}</li>
          <li>
            {t("edge.tip2")} <kbd>Scroll Lock</kbd> / <kbd>Ctrl</kbd>+<kbd>Alt</kbd>+<kbd>Backspace</kbd>
          </li>
          <li>{t("edge.tip3")}</li>
        </ul>
      </HeadedCard>
    </div>
  );
}
