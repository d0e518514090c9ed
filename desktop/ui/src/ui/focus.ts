// The window's keyboard focus: Tab stays inside the top-most modal dialog,
// arrow keys move within radio groups, tab lists, segmented controls and
// roving lists, and a dialog that goes away gives the focus back to where
// it was before the dialog came.

const CANDIDATES = [
  "a[href]",
  "button:not([disabled])",
  "input:not([type=hidden]):not([disabled])",
  "select:not([disabled])",
  "textarea:not([disabled])",
  "[tabindex]",
  "[contenteditable]:not([contenteditable=false])",
].join(",");

function isVisible(el: HTMLElement): boolean {
  const check = (el as HTMLElement & { checkVisibility?: (o?: object) => boolean }).checkVisibility;
  if (typeof check === "function") return check.call(el, { visibilityProperty: true });
  for (let node: HTMLElement | null = el; node; node = node.parentElement) {
    if (node.hidden) return false;
    const style = node.ownerDocument.defaultView?.getComputedStyle(node);
    if (style && (style.display === "none" || style.visibility === "hidden")) return false;
  }
  // Without layout (a document whose body has no box), styles are all there is.
  const laidOut = el.ownerDocument.body.getClientRects().length > 0;
  return !laidOut || el.getClientRects().length > 0;
}

export function isFocusable(el: Element): el is HTMLElement {
  if (!(el instanceof HTMLElement) || !el.matches(CANDIDATES)) return false;
  if (el.getAttribute("tabindex") === "-1") return false;
  if (el.closest("[inert]")) return false;
  return isVisible(el);
}

export function focusableIn(root: Element): HTMLElement[] {
  return Array.from(root.querySelectorAll(CANDIDATES)).filter(isFocusable);
}

export function topModal(doc: Document = document): HTMLElement | null {
  const all = doc.querySelectorAll<HTMLElement>('[aria-modal="true"]');
  return all.length > 0 ? all[all.length - 1] : null;
}

function focusSelf(el: HTMLElement): void {
  if (!el.hasAttribute("tabindex")) el.tabIndex = -1;
  el.focus();
}

// A dialog's first focus: its marked element, else its first focusable one,
// else the dialog itself.
export function focusInitial(dialog: HTMLElement): void {
  const marked = dialog.querySelector<HTMLElement>("[data-autofocus]");
  if (marked) return marked.focus();
  const first = focusableIn(dialog)[0];
  if (first) return first.focus();
  focusSelf(dialog);
}

const nothingFocused = (doc: Document) => doc.activeElement === null || doc.activeElement === doc.body;

// The focus goes back only to an element still there, and only when nothing
// else has taken the focus meanwhile.
export function giveFocusBack(el: Element | null | undefined): void {
  if (!(el instanceof HTMLElement) || !el.isConnected) return;
  if (nothingFocused(el.ownerDocument)) el.focus();
}

function isTextField(el: Element | null): boolean {
  if (!el || !(el instanceof HTMLElement)) return false;
  if (el.isContentEditable || el instanceof HTMLTextAreaElement || el instanceof HTMLSelectElement) return true;
  if (!(el instanceof HTMLInputElement)) return false;
  return !["button", "checkbox", "radio", "range", "color", "file", "image", "reset", "submit"].includes(el.type);
}

type GroupKind = "radio" | "tabs" | "segmented" | "roving";
const GROUPS = '[role="radiogroup"], [role="tablist"], .segmented, [data-roving]';
const KEYS_OF: Record<GroupKind, string[]> = {
  radio: ["ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight"],
  tabs: ["ArrowLeft", "ArrowRight"],
  segmented: ["ArrowLeft", "ArrowRight"],
  roving: ["ArrowUp", "ArrowDown"],
};

function kindOf(group: Element): GroupKind {
  const role = group.getAttribute("role");
  if (role === "radiogroup") return "radio";
  if (role === "tablist") return "tabs";
  if (group.hasAttribute("data-roving")) return "roving";
  return "segmented";
}

const isDisabled = (el: HTMLElement) => el.hasAttribute("disabled") || el.getAttribute("aria-disabled") === "true";

function groupItems(group: HTMLElement, kind: GroupKind): HTMLElement[] {
  const selector =
    kind === "radio"
      ? '[role="radio"]'
      : kind === "tabs"
        ? '[role="tab"]'
        : kind === "segmented"
          ? "button"
          : CANDIDATES;
  return Array.from(group.querySelectorAll<HTMLElement>(selector)).filter(
    (el) =>
      el.closest(GROUPS) === group &&
      !isDisabled(el) &&
      !el.closest("[inert]") &&
      isVisible(el) &&
      (kind !== "roving" || isFocusable(el)),
  );
}

// Arrow keys inside a group; true when the key was used.
export function moveInGroup(target: Element, key: string): boolean {
  if (isTextField(target)) return false;
  const group = target.closest<HTMLElement>(GROUPS);
  if (!group) return false;
  const kind = kindOf(group);
  const ends = key === "Home" || key === "End";
  if (!ends && !KEYS_OF[kind].includes(key)) return false;
  const items = groupItems(group, kind);
  if (items.length === 0) return false;
  const at = items.findIndex((el) => el === target || el.contains(target));
  const forward = key === "ArrowDown" || key === "ArrowRight";
  let next: number;
  if (key === "Home") next = 0;
  else if (key === "End") next = items.length - 1;
  else if (at < 0) next = forward ? 0 : items.length - 1;
  else next = (at + (forward ? 1 : -1) + items.length) % items.length;
  const item = items[next];
  item.focus();
  // Selection follows the focus, except in plain lists.
  if (kind !== "roving" && item !== items[at]) item.click();
  return true;
}

// Tab inside the top dialog; true when the key was used.
export function cycleInDialog(doc: Document, backwards: boolean): boolean {
  const dialog = topModal(doc);
  if (!dialog) return false;
  const items = focusableIn(dialog);
  if (items.length === 0) {
    const own = dialog.querySelector<HTMLElement>('[tabindex="-1"]');
    if (own) own.focus();
    else focusSelf(dialog);
    return true;
  }
  const active = doc.activeElement;
  const at = active ? items.indexOf(active as HTMLElement) : -1;
  let next: number;
  if (at < 0) next = backwards ? items.length - 1 : 0;
  else next = (at + (backwards ? -1 : 1) + items.length) % items.length;
  items[next].focus();
  return true;
}

interface Entry {
  modal: HTMLElement;
  back: HTMLElement | null;
}

let uninstallCurrent: (() => void) | null = null;

// Installs the document-wide key handler and the dialog watcher; a second
// call returns the first one's uninstall.
export function installFocusManager(doc: Document = document): () => void {
  if (uninstallCurrent) return uninstallCurrent;
  const win = doc.defaultView ?? window;
  const stack: Entry[] = [];
  // The last few elements that had the focus: a dialog that takes the focus
  // before its watcher runs still finds where the focus was.
  const recent: HTMLElement[] = [];

  const onFocusIn = (e: FocusEvent) => {
    if (!(e.target instanceof HTMLElement)) return;
    const i = recent.indexOf(e.target);
    if (i >= 0) recent.splice(i, 1);
    recent.push(e.target);
    if (recent.length > 16) recent.shift();
  };

  const onKeyDown = (e: KeyboardEvent) => {
    if (e.defaultPrevented || e.altKey || e.ctrlKey || e.metaKey) return;
    let used = false;
    if (e.key === "Tab") used = cycleInDialog(doc, e.shiftKey);
    else if (/^(Arrow(Up|Down|Left|Right)|Home|End)$/.test(e.key) && e.target instanceof Element) {
      used = moveInGroup(e.target, e.key);
    }
    if (used) e.preventDefault();
  };

  const frame = (fn: () => void) =>
    typeof win.requestAnimationFrame === "function" ? win.requestAnimationFrame(() => fn()) : win.setTimeout(fn, 16);

  const review = () => {
    for (let i = stack.length - 1; i >= 0; i--) {
      const entry = stack[i];
      if (entry.modal.isConnected && entry.modal.getAttribute("aria-modal") === "true") continue;
      stack.splice(i, 1);
      giveFocusBack(entry.back);
    }
    const top = topModal(doc);
    if (!top || stack.some((entry) => entry.modal === top)) return;
    const active =
      doc.activeElement instanceof HTMLElement && doc.activeElement !== doc.body ? doc.activeElement : null;
    const outside =
      active && !top.contains(active)
        ? active
        : ([...recent].reverse().find((el) => el.isConnected && !top.contains(el)) ?? null);
    stack.push({ modal: top, back: outside });
    frame(() => {
      if (!top.isConnected || top.contains(doc.activeElement)) return;
      focusInitial(top);
    });
  };

  const observer = new win.MutationObserver(review);
  observer.observe(doc.body, { childList: true, subtree: true, attributes: true, attributeFilter: ["aria-modal"] });
  doc.addEventListener("keydown", onKeyDown);
  doc.addEventListener("focusin", onFocusIn);
  review();

  uninstallCurrent = () => {
    observer.disconnect();
    doc.removeEventListener("keydown", onKeyDown);
    doc.removeEventListener("focusin", onFocusIn);
    stack.length = 0;
    recent.length = 0;
    uninstallCurrent = null;
  };
  return uninstallCurrent;
}
