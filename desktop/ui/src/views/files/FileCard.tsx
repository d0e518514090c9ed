import { useId, type ReactNode } from "react";
import { errorText, type DeviceView } from "../../client";
import { files } from "../../state/files";
import { Icon, type IconName } from "../../ui";

export type ToastFn = (text: string, error?: boolean) => void;

export const isConnected = (dev: DeviceView): boolean => dev.state === "CONNECTED";

// The frame every card of this area shares: an icon, a heading, an optional
// hint and the content.
export function FileCard({ icon, title, hint, className, children }: { icon: IconName; title: ReactNode;
  hint?: ReactNode; className?: string; children?: ReactNode }) {
  const headingId = useId();
  return (
    <section className={className ? `card file-card ${className}` : "card file-card"} aria-labelledby={headingId}>
      <header className="file-card-head">
        <span className="file-card-icon"><Icon name={icon} size={20} /></span>
        <div className="file-card-titles">
          <h3 id={headingId}>{title}</h3>
          {hint && <p className="muted">{hint}</p>}
        </div>
      </header>
      {children}
    </section>
  );
}

// A fraction as a bar; `share` runs from 0 to 1 and is held inside it.
export function ProgressBar({ share, label }: { share: number; label: string }) {
  const pct = Math.round(Math.min(1, Math.max(0, Number.isFinite(share) ? share : 0)) * 100);
  return (
    <div className="file-bar" role="progressbar" aria-label={label} aria-valuemin={0} aria-valuemax={100}
      aria-valuenow={pct}>
      <span style={{ width: `${pct}%` }} />
    </div>
  );
}

// The native folder picker; a failure becomes an error toast and no folder.
export async function pickFolder(toast: ToastFn): Promise<string | null> {
  try {
    return (await files.pickFolder()) || null;
  } catch (e) {
    toast(errorText(e), true);
    return null;
  }
}

// Shows a path in the file manager; a failure becomes an error toast.
export async function reveal(path: string, toast: ToastFn): Promise<void> {
  try {
    await files.revealPath(path);
  } catch (e) {
    toast(errorText(e), true);
  }
}
