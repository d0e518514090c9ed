import { Fragment, useEffect, useId, useMemo, useRef, useState, type KeyboardEvent } from "react";
import { useI18n } from "../../i18n/i18n";
import { giveFocusBack, Icon } from "../../ui";
import { readRecent, rememberRun } from "./recent";
import { pageStep, paletteRows, stepSelection, type PaletteCommand, type PaletteRow } from "./rows";

// The title with the matched characters marked; positions count characters
// as the matcher does (code points).
function Marked({ text, hits }: { text: string; hits: number[] }) {
  if (hits.length === 0) return <>{text}</>;
  const chars = Array.from(text);
  const hit = new Set(hits);
  const parts: { text: string; on: boolean }[] = [];
  chars.forEach((ch, i) => {
    const on = hit.has(i);
    const last = parts[parts.length - 1];
    if (last && last.on === on) last.text += ch;
    else parts.push({ text: ch, on });
  });
  return <>{parts.map((p, i) => (p.on ? <mark key={i}>{p.text}</mark> : <Fragment key={i}>{p.text}</Fragment>))}</>;
}

// The keyboard-first launcher over the whole window.
// `commands` are every command in the order listed, `dynamic` the searches
// that carry the typed text along; a command that fails is handed to
// `onFail` once the palette has closed.
export function CommandPalette({
  commands,
  dynamic,
  shortcut,
  onClose,
  onFail,
}: {
  commands: readonly PaletteCommand[];
  dynamic: (query: string) => PaletteCommand[];
  // The key that opens it, as shown in the field.
  shortcut: string;
  onClose: () => void;
  onFail: (failure: unknown) => void;
}) {
  const { t } = useI18n();
  const [query, setQuery] = useState("");
  const [selected, setSelected] = useState(0);
  const [recent] = useState(readRecent);
  const [before] = useState(() => document.activeElement);
  const input = useRef<HTMLInputElement>(null);
  const list = useRef<HTMLUListElement>(null);
  const listId = useId();

  const { rows, scored } = useMemo(
    () =>
      paletteRows({
        query,
        commands,
        dynamic: dynamic(query),
        recent,
        recentTitle: t("pal.recent"),
        resultsTitle: t("pal.results"),
      }),
    [query, commands, dynamic, recent, t],
  );
  const current = Math.min(selected, Math.max(0, rows.length - 1));
  const optionId = (i: number) => `${listId}-o${i}`;

  useEffect(() => {
    input.current?.focus();
    return () => giveFocusBack(before);
  }, [before]);

  useEffect(() => {
    const row = list.current?.querySelector<HTMLElement>(`[data-index="${current}"]`);
    row?.scrollIntoView?.({ block: "nearest" });
  }, [current, rows]);

  const run = (row: PaletteRow) => {
    rememberRun(row.command.id);
    onClose();
    Promise.resolve()
      .then(() => row.command.run())
      .catch((e: unknown) => onFail(e));
  };

  const onKeyDown = (e: KeyboardEvent) => {
    // Keys that finish or cancel an input method's composition (Enter after
    // typing 전송) belong to the composition, not to the list.
    if (e.nativeEvent.isComposing || e.keyCode === 229) return;
    const count = rows.length;
    const move = (step: number) => setSelected(stepSelection(current, step, count));
    const ends = e.ctrlKey || e.metaKey || query === "";
    switch (e.key) {
      case "ArrowDown":
        move(1);
        break;
      case "ArrowUp":
        move(-1);
        break;
      case "PageDown":
        move(pageStep(count));
        break;
      case "PageUp":
        move(-pageStep(count));
        break;
      case "Tab":
        move(e.shiftKey ? -1 : 1);
        break;
      case "Home":
        if (!ends) return;
        setSelected(0);
        break;
      case "End":
        if (!ends) return;
        setSelected(Math.max(0, count - 1));
        break;
      case "Enter":
        if (rows[current]) run(rows[current]);
        break;
      case "Escape":
        if (query !== "") {
          setQuery("");
          setSelected(0);
        } else {
          onClose();
        }
        break;
      default:
        return;
    }
    e.preventDefault();
    e.stopPropagation();
  };

  const trimmed = query.trim();
  return (
    <div
      className="backdrop palette-backdrop"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) onClose();
      }}
    >
      <div className="palette" role="dialog" aria-modal="true" aria-label={t("pal.title")} onKeyDown={onKeyDown}>
        <div className="palette-search">
          <Icon name="search" size={18} />
          <input
            ref={input}
            data-autofocus
            type="text"
            role="combobox"
            aria-expanded="true"
            aria-controls={listId}
            aria-autocomplete="list"
            aria-activedescendant={rows.length > 0 ? optionId(current) : undefined}
            aria-label={t("pal.title")}
            placeholder={t("pal.placeholder")}
            value={query}
            spellCheck={false}
            autoComplete="off"
            onChange={(e) => {
              setQuery(e.target.value);
              setSelected(0);
            }}
          />
          <kbd className="palette-key">{shortcut}</kbd>
        </div>
        <ul ref={list} className="palette-list" role="listbox" id={listId} aria-label={t("pal.title")}>
          {trimmed !== "" && scored === 0 && (
            <li className="palette-none" role="presentation">
              {t("pal.none", { q: trimmed })}
            </li>
          )}
          {rows.map((row, i) => (
            <Fragment key={row.command.id}>
              {row.section && (
                <li className="palette-section" role="presentation">
                  {row.section}
                </li>
              )}
              <li
                id={optionId(i)}
                data-index={i}
                role="option"
                aria-selected={i === current}
                className={i === current ? "palette-row on" : "palette-row"}
                onMouseMove={() => i !== current && setSelected(i)}
                onMouseDown={(e) => e.preventDefault()}
                onClick={() => run(row)}
              >
                <span className="palette-icon">
                  <Icon name={row.command.icon ?? "continue"} size={18} />
                </span>
                <span className="palette-text">
                  <span className="palette-title">
                    <Marked text={row.command.title} hits={row.hits} />
                  </span>
                  {row.command.subtitle && <span className="palette-sub">{row.command.subtitle}</span>}
                </span>
                {trimmed !== "" && row.score >= 0 && row.tag && <span className="palette-tag">{row.tag}</span>}
              </li>
            </Fragment>
          ))}
        </ul>
        <footer className="palette-foot" aria-hidden="true">
          <span>
            <kbd>↑</kbd>
            <kbd>↓</kbd> {t("pal.navigate")}
          </span>
          <span>
            <kbd>↵</kbd> {t("pal.run")}
          </span>
          <span>
            <kbd>{t("pal.escKey")}</kbd> {t("pal.close")}
          </span>
        </footer>
      </div>
    </div>
  );
}
