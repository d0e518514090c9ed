import { useState, type FormEvent } from "react";
import { useI18n } from "../../i18n/i18n";
import { FailureText, readFailure, Segmented, sayFailure, type Said, type ToastFn } from "../../ui";
import { CardHead } from "./CardHead";

type Mode = "manual" | "qr";

export function wifiInputValid(mode: Mode, ssid: string, password: string, qr: string): boolean {
  if (mode === "qr") return qr.trim().toUpperCase().startsWith("WIFI:");
  return ssid.trim() !== "" && password.length >= 8;
}

export function HotspotJoinCard({
  toast,
  onJoin,
}: {
  toast: ToastFn;
  // Joins the network and answers its name.
  onJoin: (params: { qr: string } | { ssid: string; password: string }) => Promise<string>;
}) {
  const { t } = useI18n();
  const [mode, setMode] = useState<Mode>("manual");
  const [ssid, setSsid] = useState("");
  const [password, setPassword] = useState("");
  const [qr, setQr] = useState("");
  const [joined, setJoined] = useState<string | null>(null);
  const [error, setError] = useState<Said | null>(null);
  const [joining, setJoining] = useState(false);
  const valid = wifiInputValid(mode, ssid, password, qr);

  const join = async (e: FormEvent) => {
    e.preventDefault();
    if (!valid || joining) return;
    setJoined(null);
    setError(null);
    setJoining(true);
    try {
      const name = await onJoin(mode === "qr" ? { qr: qr.trim() } : { ssid: ssid.trim(), password });
      setPassword("");
      setJoined(name);
      toast(t("hotspot.done", { ssid: name }));
    } catch (failure) {
      // A reason of its own where the text gives one, else that it did not join.
      const said = sayFailure(t, failure);
      setError(readFailure(said.detail ?? "").kind === "generic" ? { ...said, text: t("hotspot.failed") } : said);
    } finally {
      setJoining(false);
    }
  };

  return (
    <section className="card stack" aria-labelledby="hotspot-title">
      <CardHead id="hotspot-title" title={t("hotspot.title")} hint={t("hotspot.hint")} />
      <form className="stack" onSubmit={(e) => void join(e)}>
        <Segmented
          value={mode}
          label={t("hotspot.title")}
          onChange={setMode}
          options={[
            { v: "manual", l: t("hotspot.manual") },
            { v: "qr", l: t("hotspot.qr") },
          ]}
        />
        {mode === "manual" ? (
          <div className="form-grid">
            <label className="field">
              <span className="field-label">{t("hotspot.ssid")}</span>
              <input
                className="input"
                value={ssid}
                placeholder="DIRECT-…"
                autoComplete="off"
                spellCheck={false}
                onChange={(e) => setSsid(e.target.value)}
              />
            </label>
            <label className="field">
              <span className="field-label">{t("hotspot.password")}</span>
              <input
                className="input"
                type="password"
                value={password}
                autoComplete="off"
                onChange={(e) => setPassword(e.target.value)}
              />
            </label>
          </div>
        ) : (
          <label className="field">
            <span className="field-label">{t("hotspot.qrText")}</span>
            <input
              className="input mono"
              value={qr}
              placeholder="WIFI:T:WPA;S:…;P:…;;"
              autoComplete="off"
              spellCheck={false}
              onChange={(e) => setQr(e.target.value)}
            />
          </label>
        )}
        <div>
          <button type="submit" className="btn primary" disabled={!valid || joining}>
            {joining ? t("hotspot.joining") : t("hotspot.join")}
          </button>
        </div>
        {joined !== null && (
          <p className="ok-line" role="status">
            {t("hotspot.done", { ssid: joined })}
          </p>
        )}
        {error !== null && (
          <div className="alert-line" role="alert">
            <FailureText said={error} />
          </div>
        )}
      </form>
      <p className="muted small">{t("hotspot.where")}</p>
    </section>
  );
}
