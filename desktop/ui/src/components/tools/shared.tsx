import { useCallback, useRef, useState, type ReactNode } from "react";
import type { DeviceView, NodeState } from "../../types";
import { useT } from "../../i18n/i18n";
import { sayFailure, type About } from "../../ui/failure";
import { useLive, type ToastFn } from "../../ui/hooks";

export { useLive };

// The devices that can take a request right now.
export const connectedDevices = (state: NodeState): DeviceView[] =>
  state.devices.filter((d) => d.state === "CONNECTED" && !d.blocked);

// A device's name in messages: its display name, else its id's first group.
export const deviceLabel = (device: DeviceView | undefined, id: string): string =>
  device?.display_name || id.split("-")[0];

// Work that runs under its own key, several at once (a row's send while a
// sync runs); a failure is said in words, about what the caller names, as
// an error toast.
export function useTasks(toast: ToastFn) {
  const t = useT();
  const [running, setRunning] = useState<ReadonlySet<string>>(new Set());
  const live = useLive();
  const tRef = useRef(t);
  tRef.current = t;
  const run = useCallback(
    async <R,>(key: string, work: () => Promise<R>, about?: About): Promise<R | undefined> => {
      setRunning((s) => new Set(s).add(key));
      try {
        return await work();
      } catch (e) {
        if (live.current) {
          const said = sayFailure(tRef.current, e, about);
          toast(said.text, true, said.detail);
        }
        return undefined;
      } finally {
        if (live.current) {
          setRunning((s) => {
            const next = new Set(s);
            next.delete(key);
            return next;
          });
        }
      }
    },
    [live, toast],
  );
  const isRunning = useCallback((key: string) => running.has(key), [running]);
  return { run, isRunning };
}

// A card with a heading row: the title on the left, its tools on the right.
export function HeadedCard({
  id,
  title,
  tools,
  className,
  children,
}: {
  id: string;
  title: ReactNode;
  tools?: ReactNode;
  className?: string;
  children?: ReactNode;
}) {
  return (
    <section className={className ? `card ${className}` : "card"} aria-labelledby={id}>
      <div className="pg-card-head">
        <h2 className="section-title" id={id}>
          {title}
        </h2>
        {tools}
      </div>
      {children}
    </section>
  );
}
