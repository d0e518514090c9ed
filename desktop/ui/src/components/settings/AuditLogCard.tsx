import { useState } from "react";
import type { AuditEntry, AuditVerification, PolicyStatus } from "../../types";
import { useI18n } from "../../i18n/i18n";
import { cleanRemote, formatAge, shortId, Spinner, Switch, useBusy, useConfirm, type ToastFn } from "../../ui";
import { CardHead } from "./CardHead";

type Toast = ToastFn;

// A value of an entry's detail as words: lists joined, records as their
// own "name: value" pairs, text without direction controls.
function valueText(value: unknown): string {
  if (Array.isArray(value)) return value.map(valueText).join(", ");
  if (value && typeof value === "object") return pairsText(value as Record<string, unknown>);
  return typeof value === "string" ? cleanRemote(value) : String(value);
}
const pairsText = (record: Record<string, unknown>): string =>
  Object.entries(record)
    .map(([name, value]) => `${name.replace(/_/g, " ")}: ${valueText(value)}`)
    .join(" · ");

// An entry's detail as a person reads it ("files: 2 · bytes: 5120"), not
// as the log's JSON.
export const detailText = (detail: AuditEntry["detail"]): string =>
  detail && typeof detail === "object" && !Array.isArray(detail) && Object.keys(detail).length > 0
    ? pairsText(detail)
    : "";

export interface AuditCalls {
  // Reads the newest entries again.
  list: () => Promise<void>;
  setAudit: (on: boolean) => Promise<unknown>;
  verify: () => Promise<AuditVerification>;
}

export function AuditLogCard({
  status,
  entries,
  calls,
  reload,
  toast,
}: {
  status: PolicyStatus;
  entries: AuditEntry[];
  calls: AuditCalls;
  reload: () => Promise<void>;
  toast: Toast;
}) {
  const { t, lang } = useI18n();
  const [verification, setVerification] = useState<AuditVerification | null>(null);
  const { busy, run } = useBusy(toast);
  const [dialog, ask] = useConfirm();
  const enabled = status.audit_enabled;
  const required = status.policy.audit_required;
  const list = calls.list;

  const toggle = async (on: boolean) => {
    if (!on) {
      const yes = await ask({
        title: t("audit.offTitle"),
        body: t("audit.offBody"),
        confirm: t("audit.turnOff"),
        danger: true,
      });
      if (!yes) return;
    }
    const done = await run("switch", async () => {
      await calls.setAudit(on);
      return true;
    });
    if (done) await reload();
  };

  const verify = async () => {
    const result = await run("verify", () => calls.verify());
    if (result) setVerification(result);
  };

  const when = new Intl.DateTimeFormat(lang, { dateStyle: "medium", timeStyle: "medium" });

  return (
    <section className="card stack" aria-labelledby="audit-title">
      <div className="row">
        <CardHead id="audit-title" title={t("audit.title")} hint={required ? t("audit.required") : t("audit.hint")} />
        <Switch
          on={enabled}
          label={t("audit.title")}
          disabled={busy === "switch" || (enabled && required)}
          onChange={(on) => void toggle(on)}
        />
      </div>
      <div className="row start wrap">
        <button type="button" className="btn" disabled={busy === "verify"} onClick={() => void verify()}>
          {busy === "verify" && <Spinner />}
          {t("audit.verify")}
        </button>
        <button type="button" className="btn" onClick={() => void list()}>
          {t("audit.refresh")}
        </button>
        {verification &&
          (verification.broken ? (
            <span className="pill danger">{t("audit.tampered")}</span>
          ) : (
            <span className="pill ok">{t("audit.intact", { n: verification.entries, f: verification.files })}</span>
          ))}
      </div>
      {verification?.broken && (
        <p className="alert-line" role="alert">
          {t("audit.brokenAt", { at: verification.broken })}
        </p>
      )}
      {entries.length === 0 ? (
        <p className="muted">{enabled ? t("audit.empty") : t("audit.offEmpty")}</p>
      ) : (
        <div className="table-wrap">
          <table className="audit-table">
            <thead>
              <tr>
                <th scope="col">#</th>
                <th scope="col">{t("audit.when")}</th>
                <th scope="col">{t("audit.what")}</th>
                <th scope="col">{t("audit.device")}</th>
                <th scope="col">{t("audit.detail")}</th>
              </tr>
            </thead>
            <tbody>
              {entries.map((e) => (
                <tr key={e.seq}>
                  <td>{e.seq}</td>
                  <td title={when.format(new Date(e.ts))}>{formatAge(t, e.ts / 1000)}</td>
                  <td className="mono">{e.kind}</td>
                  <td className="mono">{e.peer ? shortId(e.peer) : "—"}</td>
                  <td className="mono detail">{detailText(e.detail)}</td>
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      )}
      {dialog}
    </section>
  );
}
