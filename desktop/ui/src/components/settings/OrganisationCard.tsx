import { useRef, useState, type ChangeEvent, type FormEvent, type ReactNode } from "react";
import type { PolicyStatus, SignedPolicy } from "../../types";
import { useI18n } from "../../i18n/i18n";
import { formatAge, Spinner, useBusy, useConfirm } from "../../ui";
import { parseSignedPolicy, policyLines } from "./policy";
import { CardHead } from "./CardHead";

type Toast = (text: string, error?: boolean) => void;

// A key's first 16 characters; the ellipsis only when something was cut.
export const shortKey = (key: string): string => ([...key].length > 16 ? `${[...key].slice(0, 16).join("")}…` : key);

export interface OrganisationCalls {
  enroll: (organization: string, adminKey: string) => Promise<unknown>;
  apply: (signed: SignedPolicy) => Promise<unknown>;
  leave: () => Promise<void>;
  // Reads the policy's status again.
  reload: () => Promise<void>;
}

export function OrganisationCard({
  status,
  calls,
  audit,
  toast,
}: {
  // null until first read.
  status: PolicyStatus | null;
  calls: OrganisationCalls;
  // The audit log's card, shown below once the status is read.
  audit: ReactNode;
  toast: Toast;
}) {
  const { t } = useI18n();
  const [organization, setOrganization] = useState("");
  const [adminKey, setAdminKey] = useState("");
  const { busy, run } = useBusy(toast);
  const [dialog, ask] = useConfirm();
  const fileInput = useRef<HTMLInputElement>(null);
  const load = calls.reload;

  if (!status) {
    return (
      <section className="card stack" aria-busy="true">
        <CardHead title={t("org.title")} />
        <Spinner />
      </section>
    );
  }

  const managedBy = status.policy.organization || status.team?.organization || null;
  const lines = policyLines(t, status.policy);
  const errors = status.errors ?? [];
  const org = organization.trim();
  const key = adminKey.trim();
  const canEnroll = org !== "" && key !== "" && busy === null;

  const enroll = async (e: FormEvent) => {
    e.preventDefault();
    if (!canEnroll) return;
    const yes = await ask({
      title: t("org.enrollTitle", { org }),
      body: t("org.enrollBody"),
      confirm: t("org.enroll"),
      icon: "building",
    });
    if (!yes) return;
    const done = await run("enroll", () => calls.enroll(org, key));
    if (done === undefined) return;
    setOrganization("");
    setAdminKey("");
    toast(t("org.enrolled"));
    await load();
  };

  const applyFile = async (e: ChangeEvent<HTMLInputElement>) => {
    const input = e.currentTarget;
    const file = input.files?.[0];
    // Cleared at once, so that choosing the same file again is a new choice.
    input.value = "";
    if (!file) return;
    await run("apply", async () => {
      const signed = parseSignedPolicy(await file.text());
      if (!signed) {
        toast(t("org.badFile"), true);
        return;
      }
      await calls.apply(signed);
      toast(t("org.applied"));
      await load();
    });
  };

  const leave = async () => {
    const yes = await ask({
      title: t("org.leaveTitle"),
      body: t("org.leaveBody"),
      confirm: t("org.leave"),
      danger: true,
    });
    if (!yes) return;
    const done = await run("leave", async () => {
      await calls.leave();
      return true;
    });
    if (!done) return;
    toast(t("org.left"));
    await load();
  };

  return (
    <>
      <section className="card stack" aria-labelledby="org-title">
        <div>
          <h2 className="section-title" id="org-title">
            {t("org.title")}
          </h2>
          {managedBy ? (
            <>
              <p className="org-managed">{t("org.managedBy", { org: managedBy })}</p>
              <p className="muted">{t("org.managedHint")}</p>
            </>
          ) : (
            <p className="muted">{t("org.personal")}</p>
          )}
        </div>
        {errors.length > 0 && (
          <div className="alert-box" role="alert">
            <p>{t("org.errors")}</p>
            <ul>
              {errors.map((err, i) => (
                <li key={i}>{err}</li>
              ))}
            </ul>
          </div>
        )}
        {lines.length > 0 && (
          <div className="field">
            <span className="field-label">{t("org.rules")}</span>
            <ul className="rule-list">
              {lines.map((line) => (
                <li key={line}>{line}</li>
              ))}
            </ul>
          </div>
        )}
        <div className="stack sub-block">
          <h3 className="sub-title">{t("org.team")}</h3>
          {status.team ? (
            <>
              <dl className="facts">
                <dt>{t("org.name")}</dt>
                <dd>{status.team.organization}</dd>
                <dt>{t("org.adminKey")}</dt>
                <dd className="mono" title={status.team.admin_key}>
                  {shortKey(status.team.admin_key)}
                </dd>
                <dt>{t("org.since")}</dt>
                <dd>{formatAge(t, status.team.enrolled_at)}</dd>
              </dl>
              <div className="row start wrap">
                <button
                  type="button"
                  className="btn"
                  disabled={busy !== null}
                  onClick={() => fileInput.current?.click()}
                >
                  {busy === "apply" && <Spinner />}
                  {t("org.apply")}
                </button>
                <button type="button" className="btn danger" disabled={busy !== null} onClick={() => void leave()}>
                  {t("org.leave")}
                </button>
                <input
                  ref={fileInput}
                  type="file"
                  accept="application/json,.json"
                  hidden
                  data-testid="policy-file"
                  onChange={(e) => void applyFile(e)}
                />
              </div>
            </>
          ) : (
            <form className="stack" onSubmit={(e) => void enroll(e)}>
              <div className="form-grid">
                <label className="field">
                  <span className="field-label">{t("org.name")}</span>
                  <input
                    className="input"
                    value={organization}
                    placeholder={t("org.namePh")}
                    onChange={(e) => setOrganization(e.target.value)}
                  />
                </label>
                <label className="field">
                  <span className="field-label">{t("org.adminKey")}</span>
                  <input
                    className="input mono"
                    value={adminKey}
                    placeholder={t("org.keyPh")}
                    spellCheck={false}
                    autoComplete="off"
                    onChange={(e) => setAdminKey(e.target.value)}
                  />
                </label>
              </div>
              <p className="muted small">{t("org.enrollHint")}</p>
              <div>
                <button type="submit" className="btn primary" disabled={!canEnroll}>
                  {busy === "enroll" && <Spinner />}
                  {t("org.enroll")}
                </button>
              </div>
            </form>
          )}
        </div>
        {dialog}
      </section>
      {audit}
    </>
  );
}
