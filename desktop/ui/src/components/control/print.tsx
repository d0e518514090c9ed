import { useState } from "react";
import type { PrintOptions, Printer, PrintersReply } from "../../types";
import { useT } from "../../i18n/i18n";
import { runtimeKey, type TFunc } from "../../i18n/translate";
import type { ControlCalls } from "./calls";
import { FailureText, Icon, Segmented, Spinner, baseName, sayFailure, type Said, type ToastFn } from "../../ui";
type Busy = "load" | "print" | null;

export const PRINTABLE_EXTENSIONS = ["pdf", "hwp", "hwpx", "jpg", "jpeg", "png", "txt"];
export const MAX_COPIES = 99;

// Items separated by commas, each a page or a range with an open end
// ("5", "1-3", "7-"); blanks may stand around numbers, dashes and commas.
const PAGE_RANGE = /^\s*\d+\s*(?:-\s*\d*\s*)?(?:,\s*\d+\s*(?:-\s*\d*\s*)?)*$/;

export function isValidPageRange(text: string): boolean {
  return text.trim() === "" || PAGE_RANGE.test(text);
}

export const clampCopies = (n: number): number =>
  Number.isFinite(n) ? Math.min(MAX_COPIES, Math.max(1, Math.round(n))) : 1;

export function defaultPrintOptions(printers: Printer[]): PrintOptions {
  return {
    printer: printers[0]?.name ?? null,
    copies: 1,
    color: "auto",
    duplex: "off",
    pages_per_sheet: 1,
    fit: true,
    pages: null,
    paper: null,
    orientation: null,
  };
}

// The suggestion of a reply, or the plain defaults; a device that suggests
// an odd copy count still gets a count the stepper can show.
export function optionsOf(reply: PrintersReply): PrintOptions {
  const base = reply.recommendation?.options ?? defaultPrintOptions(reply.printers ?? []);
  return { ...base, copies: clampCopies(base.copies) };
}

// "Ready · Colour · Two-sided · 2F"
export function printerLine(t: TFunc, p: Printer): string {
  const parts = [t(p.online ? "print.ready" : "print.offline")];
  if (p.color === true) parts.push(t("print.colour"));
  else if (p.color === false) parts.push(t("print.mono"));
  if (p.duplex) parts.push(t("print.duplex"));
  if (p.location) parts.push(p.location);
  return parts.join(" · ");
}

// A failure is said on the card, under the button that asked.
export function PrintCard({
  device,
  name,
  toast,
  calls,
}: {
  device: string;
  name: string;
  toast: ToastFn;
  calls: Pick<ControlCalls, "printers" | "pickDocument" | "print">;
}) {
  const t = useT();
  const [failure, setFailure] = useState<Said | null>(null);
  const failed = (e: unknown, file?: string | null) =>
    setFailure(sayFailure(t, e, { device: name, feature: "print", file: file ?? undefined }));
  const [doc, setDoc] = useState<string | null>(null);
  const [reply, setReply] = useState<PrintersReply | null>(null);
  const [options, setOptions] = useState<PrintOptions | null>(null);
  const [busy, setBusy] = useState<Busy>(null);

  const load = async (path: string | null) => {
    setBusy("load");
    setFailure(null);
    try {
      const r = await calls.printers(device, path);
      setReply(r);
      setOptions(optionsOf(r));
    } catch (e) {
      failed(e, path);
    } finally {
      setBusy(null);
    }
  };

  const choose = async () => {
    let picked: string[];
    try {
      picked = await calls.pickDocument([{ name: t("print.docs"), extensions: PRINTABLE_EXTENSIONS }]);
    } catch (e) {
      failed(e);
      return;
    }
    if (picked.length === 0) return;
    setDoc(picked[0]);
    await load(picked[0]);
  };

  const pagesText = options?.pages ?? "";
  const rangeOk = isValidPageRange(pagesText);
  const canPrint = doc !== null && options !== null && options.printer !== null && rangeOk && busy === null;

  const print = async () => {
    if (!canPrint || !doc || !options) return;
    const pages = pagesText.trim();
    setBusy("print");
    setFailure(null);
    try {
      const result = await calls.print(device, doc, { ...options, pages: pages === "" ? null : pages });
      if (result.ok) {
        const sent = t("print.sent", { printer: result.printer });
        const ignored = result.ignored ?? [];
        toast(ignored.length ? `${sent} · ${t("print.ignored", { list: ignored.join(", ") })}` : sent);
        setDoc(null);
      } else {
        setFailure({ text: t("print.failed", { name, file: baseName(doc) }), detail: result.message || null });
      }
    } catch (e) {
      failed(e, doc);
    } finally {
      setBusy(null);
    }
  };

  const set = (patch: Partial<PrintOptions>) => setOptions((o) => (o ? { ...o, ...patch } : o));
  const recommended = reply?.recommendation?.printer ?? null;
  const reasons = reply?.recommendation?.reasons ?? [];
  const printers = reply?.printers ?? [];
  const showControls = reply !== null && reply.available && printers.length > 0 && options !== null;

  return (
    <section className="card ctl-card print-card" aria-labelledby={`print-title-${device}`}>
      <div className="ctl-head">
        <span className="ctl-icon">
          <Icon name="printer" />
        </span>
        <div>
          <h3 id={`print-title-${device}`}>{t("print.title")}</h3>
          <p className="muted">{t("print.hint")}</p>
        </div>
      </div>

      {doc === null ? (
        <div className="ctl-actions">
          <button type="button" className="btn primary" disabled={busy !== null} onClick={() => void choose()}>
            <Icon name="file" size={16} />
            <span>{t("print.choose")}</span>
          </button>
          <button type="button" className="btn link" disabled={busy !== null} onClick={() => void load(null)}>
            {t("print.showPrinters")}
          </button>
        </div>
      ) : (
        <div className="ctl-actions print-doc">
          <Icon name="file" size={16} />
          <span className="print-doc-name" title={doc}>
            {baseName(doc)}
          </span>
          <button type="button" className="btn link" disabled={busy !== null} onClick={() => setDoc(null)}>
            {t("print.change")}
          </button>
        </div>
      )}

      {busy === "load" && <Spinner label={t("print.loading")} />}

      {reply && !reply.available && <p className="muted">{t("print.unavailable")}</p>}
      {reply && reply.available && printers.length === 0 && <p className="muted">{t("print.none")}</p>}

      {showControls && options && (
        <div className="stack print-form">
          <div className="print-printers" role="radiogroup" aria-label={t("print.printer")}>
            <div className="field-label">{t("print.printer")}</div>
            {printers.map((p) => {
              const chosen = options.printer === p.name;
              return (
                <button
                  key={p.name}
                  type="button"
                  role="radio"
                  aria-checked={chosen}
                  className={`print-printer${chosen ? " on" : ""}${p.online ? "" : " offline"}`}
                  onClick={() => set({ printer: p.name })}
                >
                  <span className="print-radio" aria-hidden="true" />
                  <span className="print-printer-text">
                    <span className="print-printer-name">
                      {p.description || p.name}
                      {p.name === recommended && <span className="pill">{t("print.recommended")}</span>}
                    </span>
                    <span className="muted">{printerLine(t, p)}</span>
                  </span>
                </button>
              );
            })}
          </div>
          {reasons.length > 0 && (
            <p className="muted print-why">
              {t("print.why")} {reasons.map((r) => t(runtimeKey(`print.r.${r}`))).join(" · ")}
            </p>
          )}

          <div className="print-options">
            <div className="field">
              <span className="field-label" id={`copies-${device}`}>
                {t("print.copies")}
              </span>
              <div className="stepper" role="group" aria-labelledby={`copies-${device}`}>
                <button
                  type="button"
                  className="btn sm"
                  aria-label={`${t("print.copies")} −`}
                  disabled={options.copies <= 1}
                  onClick={() => set({ copies: clampCopies(options.copies - 1) })}
                >
                  −
                </button>
                <output aria-live="polite">{options.copies}</output>
                <button
                  type="button"
                  className="btn sm"
                  aria-label={`${t("print.copies")} +`}
                  disabled={options.copies >= MAX_COPIES}
                  onClick={() => set({ copies: clampCopies(options.copies + 1) })}
                >
                  +
                </button>
              </div>
            </div>
            <div className="field">
              <span className="field-label">{t("print.sides")}</span>
              <Segmented
                label={t("print.sides")}
                value={options.duplex}
                onChange={(duplex) => set({ duplex })}
                options={[
                  { v: "off", l: t("print.oneSided") },
                  { v: "long_edge", l: t("print.longEdge") },
                  { v: "short_edge", l: t("print.shortEdge") },
                ]}
              />
            </div>
            <div className="field">
              <span className="field-label">{t("print.color")}</span>
              <Segmented
                label={t("print.color")}
                value={options.color}
                onChange={(color) => set({ color })}
                options={[
                  { v: "auto", l: t("print.auto") },
                  { v: "color", l: t("print.colour") },
                  { v: "mono", l: t("print.mono") },
                ]}
              />
            </div>
            <div className="field">
              <span className="field-label">{t("print.perSheet")}</span>
              <Segmented
                label={t("print.perSheet")}
                value={String(options.pages_per_sheet) as "1" | "2" | "4"}
                onChange={(v) => set({ pages_per_sheet: Number(v) })}
                options={[
                  { v: "1", l: "1" },
                  { v: "2", l: "2" },
                  { v: "4", l: "4" },
                ]}
              />
            </div>
            <label className="field">
              <span className="field-label">{t("print.pages")}</span>
              <input
                className={rangeOk ? "input" : "input invalid"}
                value={pagesText}
                aria-invalid={!rangeOk}
                placeholder={t("print.pagesHint")}
                onChange={(e) => set({ pages: e.target.value })}
              />
            </label>
          </div>
        </div>
      )}

      {(doc !== null || showControls) && (
        <div className="ctl-actions end">
          <button type="button" className="btn primary" disabled={!canPrint} onClick={() => void print()}>
            {busy === "print" ? (
              <Spinner label={t("print.printing")} />
            ) : (
              <>
                <Icon name="printer" size={16} />
                <span>{t("print.print")}</span>
              </>
            )}
          </button>
        </div>
      )}
      {failure && (
        <div className="ctl-failure" role="alert">
          <FailureText said={failure} />
        </div>
      )}
    </section>
  );
}
