import { useState } from "react";
import type { DeviceView, InboxEntry, NodeState } from "../../types";
import { useI18n } from "../../i18n/i18n";
import { cleanRemote, deviceIcon, EmptyState, formatAge, Icon, PageTitle, Spinner, type ToastFn } from "../../ui";
import { deviceLabel, useLive, useTasks } from "./shared";

export const REPLY_MAX = 1000;

// The devices the guide offers: phones and tablets, and anything running
// Android, unless blocked.
export const guidePhones = (state: NodeState): DeviceView[] =>
  state.devices.filter(
    (d) =>
      !d.blocked &&
      (d.info.platform === "android" || d.info.device_type === "phone" || d.info.device_type === "tablet"),
  );

export const canReply = (item: InboxEntry): boolean => item.n.can_reply && !!item.n.key;

function ReplyForm({ busy, onSend }: { busy: boolean; onSend: (text: string) => Promise<boolean> }) {
  const { t } = useI18n();
  const [text, setText] = useState("");
  const live = useLive();
  const ready = text.trim() !== "" && !busy;
  return (
    <form
      className="pg-reply"
      onSubmit={(e) => {
        e.preventDefault();
        if (!ready) return;
        void onSend(text.trim()).then((sent) => {
          if (sent && live.current) setText("");
        });
      }}
    >
      <input
        className="pg-input"
        value={text}
        maxLength={REPLY_MAX}
        aria-label={t("notif.reply")}
        placeholder={t("notif.replyPh")}
        onChange={(e) => setText(e.target.value)}
      />
      <button type="submit" className="btn primary sm" disabled={!ready}>
        {busy ? <Spinner /> : <Icon name="reply" size={16} />}
        {t("notif.send")}
      </button>
    </form>
  );
}

// The inbox (`items`, newest first) and the guide to letting a phone send
// its notifications; replying and allowing say their own failures.
export function NotificationsPage({
  state,
  items,
  toast,
  onReply,
  onDismiss,
  onClear,
  onAllow,
}: {
  state: NodeState;
  items: InboxEntry[];
  toast: ToastFn;
  // Sends the reply; the item shows it as answered afterwards.
  onReply: (item: InboxEntry, text: string) => Promise<void>;
  onDismiss: (item: InboxEntry) => void;
  onClear: () => void;
  onAllow: (device: string) => Promise<void>;
}) {
  const { t } = useI18n();
  const { run, isRunning } = useTasks(toast);

  const nameOf = (id: string) =>
    deviceLabel(
      state.devices.find((d) => d.info.device_id === id),
      id,
    );

  const reply = async (item: InboxEntry, text: string) => {
    const done = await run(
      `reply:${item.id}`,
      async () => {
        await onReply(item, text);
        return true;
      },
      { device: nameOf(item.from), feature: "notification" },
    );
    if (!done) return false;
    toast(t("notif.replied"));
    return true;
  };

  const dismiss = (item: InboxEntry) => onDismiss(item);

  const allow = (d: DeviceView) => run(`allow:${d.info.device_id}`, () => onAllow(d.info.device_id));

  const phones = guidePhones(state);
  return (
    <div className="stack">
      <div className="pg-card-head">
        <PageTitle sub={t("notif.sub")}>{t("notif.title")}</PageTitle>
        {items.length > 0 && (
          <button type="button" className="btn" onClick={onClear}>
            <Icon name="trash" size={16} />
            {t("notif.clear")}
          </button>
        )}
      </div>
      {items.length > 0 ? (
        <ul className="card pg-list pg-inbox">
          {items.map((item) => {
            const call = item.n.category === "call";
            return (
              <li key={item.id} className={call ? "pg-item call" : "pg-item"}>
                <Icon name={call ? "phone" : "bell"} />
                <div className="pg-grow">
                  <div className="muted pg-meta">
                    {call && <strong className="pg-call">{t("notif.call")}</strong>}
                    {call && " · "}
                    {`${cleanRemote(item.n.app)} · ${nameOf(item.from)} · ${formatAge(t, item.n.posted_at || item.at)}`}
                  </div>
                  {item.n.title && <div className="pg-name">{cleanRemote(item.n.title)}</div>}
                  {item.n.body && <div className="pg-body">{cleanRemote(item.n.body)}</div>}
                  {item.replied && (
                    <div className="pg-replied">
                      <Icon name="reply" size={16} />
                      <span>{item.replied}</span>
                    </div>
                  )}
                  {canReply(item) && (
                    <ReplyForm busy={isRunning(`reply:${item.id}`)} onSend={(text) => reply(item, text)} />
                  )}
                </div>
                <button
                  type="button"
                  className="icon-btn"
                  aria-label={t("notif.dismiss")}
                  title={t("notif.dismiss")}
                  onClick={() => dismiss(item)}
                >
                  <Icon name="close" size={16} />
                </button>
              </li>
            );
          })}
        </ul>
      ) : phones.length === 0 ? (
        <div className="card">
          <EmptyState icon="bell" title={t("notif.emptyTitle")} body={t("notif.noPhone")} />
        </div>
      ) : (
        <div className="card">
          <EmptyState icon="bell" title={t("notif.emptyTitle")} body={t("notif.emptyBody")} />
          <div className="pg-guide">
            <section>
              <h3>{t("notif.stepPc")}</h3>
              <ul className="pg-phones">
                {phones.map((d) => {
                  const id = d.info.device_id;
                  return (
                    <li key={id}>
                      <span className="pg-avatar">
                        <Icon name={deviceIcon(d.info.device_type)} />
                      </span>
                      <span className="pg-grow pg-name">{d.display_name}</span>
                      {d.grants.notification === "allow" ? (
                        <span className="pg-ok">
                          <Icon name="check" size={16} />
                          {t("notif.allowed")}
                        </span>
                      ) : (
                        <button
                          type="button"
                          className="btn primary sm"
                          disabled={isRunning(`allow:${id}`)}
                          onClick={() => void allow(d)}
                        >
                          {isRunning(`allow:${id}`) && <Spinner />}
                          {t("notif.allow")}
                        </button>
                      )}
                    </li>
                  );
                })}
              </ul>
            </section>
            <section>
              <h3>{t("notif.stepPhone")}</h3>
              <p className="pg-hint">{t("notif.stepPhoneHow")}</p>
            </section>
          </div>
        </div>
      )}
      <p className="muted pg-privacy">
        <Icon name="shield" size={16} />
        {t("notif.privacy")}
      </p>
    </div>
  );
}
