import { useEffect, useRef, useState } from "react";
import type { NetworkHint } from "../../types";
import { useI18n } from "../../i18n/i18n";
import { FailureText, Icon, Modal, sayFailure, type Said } from "../../ui";
import { pastedLink, usePairingOffer, type PairingCalls, type PairingProps } from "./offer";
import { useCopy } from "../../ui/hooks";
import { qrDataUrl } from "./qr";

// The offer's QR code, drawn here from its link (never the markup a back
// end hands over), with "New code" over it once it has expired.
export function QrBox({
  uri,
  expired,
  label,
  onRenew,
}: {
  uri: string | null;
  expired: boolean;
  label: string;
  onRenew?: () => void;
}) {
  const { t } = useI18n();
  let src: string | null = null;
  try {
    src = uri ? qrDataUrl(uri, "M") : null;
  } catch {
    src = null;
  }
  return (
    <div className={expired ? "qr-box expired" : "qr-box"}>
      {src ? <img src={src} alt={label} /> : <span className="qr-empty" aria-hidden="true" />}
      {expired && onRenew && (
        <button type="button" className="btn primary qr-renew" onClick={onRenew}>
          <Icon name="sync" size={16} />
          <span>{t("pair.refresh")}</span>
        </button>
      )}
    </div>
  );
}

export function CountdownPill({ secs, expired }: { secs: number; expired: boolean }) {
  const { t } = useI18n();
  return (
    <span className={expired ? "pill muted-pill" : "pill accent-pill"} role="timer" aria-live="off">
      {expired ? t("pair.expired") : t("pair.expires", { s: secs })}
    </span>
  );
}

// The six digits read out one by one: "123 456" is "1 2 3 4 5 6".
export const spokenDigits = (code: string): string => code.replace(/\D/g, "").split("").join(" ");

export function PairCodePanel({ code, expired }: { code: string | null | undefined; expired: boolean }) {
  const { t } = useI18n();
  if (typeof code !== "string" || code === "") return null;
  return (
    <section className={expired ? "pair-code dim" : "pair-code"}>
      <h3>{t("pair.codeTitle")}</h3>
      <p className="pair-digits" aria-label={spokenDigits(code)}>
        {code}
      </p>
      <p className="muted">{t("pair.codeBody")}</p>
      <p className="pair-code-note">
        <Icon name="shield" size={14} />
        <span>{t("pair.codeNote")}</span>
      </p>
    </section>
  );
}

// The network's state, asked for afresh when shown: why a device may not be found.
export function NetworkHints({
  hint,
  calls,
}: {
  hint: NetworkHint | null;
  calls: Pick<PairingCalls, "loadHint" | "openNetworkSettings">;
}) {
  const { t } = useI18n();
  const load = useRef(calls.loadHint);
  load.current = calls.loadHint;
  useEffect(() => load.current(), []);
  if (!hint || (!hint.firewall_blocked && !hint.public_network)) return null;
  const open = (firewall: boolean) => {
    calls.openNetworkSettings(firewall).catch(() => {});
  };
  return (
    <div className="net-hints">
      {hint.firewall_blocked && (
        <div className="net-hint" role="note">
          <Icon name="alert" size={16} />
          <p>{t("pair.fwBlocked")}</p>
          <button type="button" className="btn sm" onClick={() => open(true)}>
            {t("pair.fwFix")}
          </button>
        </div>
      )}
      {hint.public_network && (
        <div className="net-hint" role="note">
          <Icon name="wifi" size={16} />
          <p>{t("pair.netPublic")}</p>
          <button type="button" className="btn sm" onClick={() => open(false)}>
            {t("pair.netFix")}
          </button>
        </div>
      )}
    </div>
  );
}

export function AddDeviceDialog({ pairing, onClose }: { pairing: PairingProps; onClose: () => void }) {
  const { t } = useI18n();
  const { calls } = pairing;
  const { offer, secs, renew } = usePairingOffer(pairing, { tickMs: 250, expireOnFailure: true });
  const [copied, copy] = useCopy();
  const [pasted, setPasted] = useState("");
  const [connecting, setConnecting] = useState(false);
  // A link that did not pair: said in the dialog, under the field it came from.
  const [failure, setFailure] = useState<Said | null>(null);
  const expired = secs <= 0;
  const link = pastedLink(pasted);

  // Escape closes from anywhere in the window, not only inside the dialog.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      // A question above this dialog (the comparison of a pairing) keeps
      // its own Escape to itself.
      if (e.key === "Escape" && !document.querySelector("[role=alertdialog]")) onClose();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [onClose]);

  const connect = async () => {
    if (!link || connecting) return;
    setConnecting(true);
    setFailure(null);
    try {
      await calls.pairWith(link);
      onClose();
    } catch (e) {
      setFailure(sayFailure(t, e));
    } finally {
      setConnecting(false);
    }
  };

  return (
    <Modal title={t("pair.title")} lead={t("pair.scan")} icon="plus" onClose={onClose}>
      <div className="pair-dialog">
        <QrBox uri={offer?.uri ?? null} expired={expired} label={t("pair.scan")} onRenew={renew} />
        <CountdownPill secs={secs} expired={expired} />
        <PairCodePanel code={offer?.code} expired={expired} />
        <NetworkHints hint={pairing.held.hint} calls={calls} />
        <button type="button" className="btn" disabled={!offer || expired} onClick={() => offer && copy(offer.uri)}>
          <Icon name={copied ? "check" : "copy"} size={16} />
          <span>{copied ? t("pair.copied") : t("pair.copy")}</span>
        </button>
        <p className="pair-single muted">
          <Icon name="lock" size={14} />
          <span>{t("pair.single")}</span>
        </p>
        <div className="pair-divider" role="separator">
          <span>{t("pair.join")}</span>
        </div>
        <form
          className="pair-join"
          onSubmit={(e) => {
            e.preventDefault();
            void connect();
          }}
        >
          <input
            className="input"
            type="text"
            value={pasted}
            placeholder="vhb://pair?d=…"
            aria-label={t("pair.join")}
            spellCheck={false}
            autoComplete="off"
            onChange={(e) => setPasted(e.target.value)}
          />
          <button type="submit" className="btn primary" disabled={!link || connecting}>
            {t("pair.joinCta")}
          </button>
        </form>
        {failure && (
          <div className="pair-failure" role="alert">
            <FailureText said={failure} />
          </div>
        )}
      </div>
    </Modal>
  );
}
