import { useId, useState } from "react";
import type { CertInstallResult, DeviceView, LocalCert } from "../../types";
import { useT } from "../../i18n/i18n";
import { EmptyState, Icon, Spinner, useBusy, useConfirm } from "../../ui";
import { FileCard, isConnected, type FileCalls, type ToastFn } from "./FileCard";

// A certificate's expiry as the UTC calendar date, YYYY-MM-DD; "" when it
// has none.
export function certDate(notAfter: number | null | undefined): string {
  if (typeof notAfter !== "number" || !Number.isFinite(notAfter) || notAfter <= 0) return "";
  const d = new Date(notAfter * 1000);
  if (Number.isNaN(d.getTime())) return "";
  const two = (n: number) => String(n).padStart(2, "0");
  return `${String(d.getUTCFullYear()).padStart(4, "0")}-${two(d.getUTCMonth() + 1)}-${two(d.getUTCDate())}`;
}

const hasExpiry = (c: LocalCert) => certDate(c.not_after) !== "";
export const isExpired = (c: LocalCert, nowSecs = Date.now() / 1000): boolean => hasExpiry(c) && c.not_after < nowSecs;

// The certificate chosen after a search: the one chosen before when it is
// still there, else the first that has not expired, else none.
export function chooseCert(
  certs: readonly LocalCert[],
  before: string | null,
  nowSecs = Date.now() / 1000,
): string | null {
  if (before !== null && certs.some((c) => c.id === before)) return before;
  return certs.find((c) => !isExpired(c, nowSecs))?.id ?? null;
}

const resultKey = (r: CertInstallResult) => (r.already ? "cert.already" : r.replaced ? "cert.replaced" : "cert.sent");

// Sending one of this PC's 공동인증서 to a device, which installs it after its
// user approves.
// The certificates found and the last answer are the container's.
export function CertMoveCard({
  dev,
  certs = null,
  result = null,
  calls,
}: {
  dev: DeviceView;
  certs?: LocalCert[] | null;
  result?: CertInstallResult | null;
  toast: ToastFn;
  calls: FileCalls;
}) {
  const t = useT();
  const group = useId();
  const { busy, run, failure } = useBusy(null, { device: dev.display_name, feature: "cert_move" });
  const [confirmDialog, ask] = useConfirm();
  const [chosen, setChosen] = useState<string | null>(null);
  // A search's certificates are chosen from in the render they come in, so
  // the list never shows without its choice.
  const [seen, setSeen] = useState(certs);
  if (certs !== seen) {
    setSeen(certs);
    if (certs) setChosen(chooseCert(certs, chosen));
  }
  const name = dev.display_name;

  const find = async () => {
    await run("load", () => calls.localCerts(dev.info.device_id));
  };

  const send = async () => {
    const cert = certs?.find((c) => c.id === chosen);
    if (!cert) return;
    const until = certDate(cert.not_after);
    const yes = await ask({
      title: t("cert.confirmTitle", { name }),
      icon: "key",
      confirm: t("cert.send"),
      body: (
        <div className="stack">
          <span className="cert-chip">
            <Icon name="key" size={16} />
            <span>{cert.subject}</span>
            <span className="muted">
              {cert.ca}
              {until && ` ~${until}`}
            </span>
          </span>
          <p>{t("cert.confirmBody")}</p>
        </div>
      ),
    });
    if (!yes) return;
    await run("send", () => calls.sendCert(dev.info.device_id, cert.id));
  };

  return (
    <FileCard
      icon="key"
      title={t("cert.title")}
      hint={t("cert.hint", { name })}
      className="cert-card"
      failure={failure}
    >
      <div className="stack">
        <div>
          <button type="button" className="btn" disabled={busy !== null} onClick={() => void find()}>
            {busy === "load" ? (
              <Spinner label={t("cert.loading")} />
            ) : (
              <>
                <Icon name="search" size={16} />
                {t("cert.find")}
              </>
            )}
          </button>
        </div>
        {certs && certs.length === 0 && <EmptyState icon="key" title={t("cert.none")} body={t("cert.noneBody")} />}
        {certs && certs.length > 0 && (
          <>
            <div className="cert-list" role="radiogroup" aria-label={t("cert.title")}>
              {certs.map((c) => {
                const until = certDate(c.not_after);
                return (
                  <label key={c.id} className={c.id === chosen ? "cert-row on" : "cert-row"}>
                    <input
                      type="radio"
                      name={group}
                      value={c.id}
                      checked={c.id === chosen}
                      onChange={() => setChosen(c.id)}
                    />
                    <span className="cert-text">
                      <span className="cert-subject">{c.subject}</span>
                      <span className="muted">
                        {c.ca}
                        {until && ` · ${t("cert.until", { d: until })}`}
                        {isExpired(c) && (
                          <>
                            {" "}
                            · <span className="cert-expired">{t("cert.expired")}</span>
                          </>
                        )}
                      </span>
                    </span>
                  </label>
                );
              })}
            </div>
            <div>
              <button
                type="button"
                className="btn primary"
                disabled={chosen === null || busy === "send" || !isConnected(dev)}
                onClick={() => void send()}
              >
                {busy === "send" ? (
                  <Spinner label={t("cert.waiting", { name })} />
                ) : (
                  <>
                    <Icon name="upload" size={16} />
                    {t("cert.sendTo", { name })}
                  </>
                )}
              </button>
            </div>
          </>
        )}
        {result && (
          <p className="file-report" role="status">
            <Icon name="check" size={16} />
            {t(resultKey(result), { name })}
          </p>
        )}
      </div>
      {confirmDialog}
    </FileCard>
  );
}
