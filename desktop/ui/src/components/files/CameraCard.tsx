import { useEffect, useRef, useState } from "react";
import type { CameraFrame, DeviceView, SessionEnded } from "../../types";
import { useT } from "../../i18n/i18n";
import { CopyButton, Icon, sayFailure, Spinner, useBusy, type Said } from "../../ui";
import { FileCard, type FileCalls, type ToastFn, type Unsubscribe } from "./FileCard";
import { jpegUrl } from "./images";

const stopQuietly = (calls: FileCalls, session: string) => {
  void calls.cameraStop(session).catch(() => {});
};


// Live pictures from a phone's camera, after the phone approves.
export function CameraCard({ dev, toast, calls }: { dev: DeviceView; toast: ToastFn; calls: FileCalls }) {
  const t = useT();
  const callsRef = useRef(calls);
  callsRef.current = calls;

  const id = dev.info.device_id;
  const [session, setSession] = useState<string | null>(null);
  const [waiting, setWaiting] = useState(false);
  const [picture, setPicture] = useState<string | null>(null);
  const current = useRef<string | null>(null);
  // Each request and each stop moves this on, so that a reply to a request
  // the user has since stopped (or left) is stopped at once, not adopted.
  const request = useRef(0);
  const pending = useRef(false);
  // What arrives for a session before its request has replied: the other
  // device may approve, or refuse, faster than the reply reaches us.
  const early = useRef<{ pictures: Map<string, string>; ends: Map<string, SessionEnded> }>({
    pictures: new Map(),
    ends: new Map(),
  });
  // Why the pictures stopped or never came, said on the card.
  const [failure, setFailure] = useState<Said | null>(null);
  const about = { device: dev.display_name, feature: "camera" as const };
  const aboutRef = useRef(about);
  aboutRef.current = about;
  const tRef = useRef(t);
  tRef.current = t;

  const forget = () => {
    current.current = null;
    setSession(null);
    setPicture(null);
    setWaiting(false);
  };

  const ended = (e: SessionEnded) => {
    forget();
    if (e.reason !== "stopped") setFailure(sayFailure(tRef.current, String(e.reason), aboutRef.current));
  };

  // The subscriptions live as long as the card; leaving it stops the session.
  useEffect(() => {
    let live = true;
    const subscriptions: Unsubscribe[] = [];
    const keep = (u: Unsubscribe) => (live ? subscriptions.push(u) : u());
    const onFrame = (f: CameraFrame) => {
      if (!live || !f || typeof f.session !== "string") return;
      const url = jpegUrl(f.jpeg);
      if (!url) return;
      if (f.session === current.current) {
        setPicture(url);
        setWaiting(false);
      } else if (pending.current) {
        early.current.pictures.set(f.session, url);
      }
    };
    const onEnded = (e: SessionEnded) => {
      if (!live || !e || typeof e.session !== "string") return;
      if (e.session === current.current) ended(e);
      else if (pending.current) early.current.ends.set(e.session, e);
    };
    void (async () => {
      try {
        keep(await callsRef.current.onCameraFrame(onFrame));
        keep(await callsRef.current.onSessionEnded(onEnded));
      } catch (e) {
        console.warn("camera events unavailable", e);
      }
    })();
    return () => {
      live = false;
      subscriptions.splice(0).forEach((u) => u());
      request.current++;
      if (current.current) stopQuietly(callsRef.current, current.current);
      current.current = null;
    };
  }, []);

  const start = async () => {
    const mine = ++request.current;
    pending.current = true;
    early.current = { pictures: new Map(), ends: new Map() };
    setPicture(null);
    setFailure(null);
    setWaiting(true);
    try {
      const started = String(await calls.cameraStart(id));
      if (mine !== request.current) {
        stopQuietly(calls, started);
        return;
      }
      const end = early.current.ends.get(started);
      if (end) {
        ended(end);
        return;
      }
      current.current = started;
      setSession(started);
      const first = early.current.pictures.get(started);
      if (first) {
        setPicture(first);
        setWaiting(false);
      }
    } catch (e) {
      if (mine !== request.current) return;
      setWaiting(false);
      setFailure(sayFailure(t, e, about));
    } finally {
      if (mine === request.current) {
        pending.current = false;
        early.current = { pictures: new Map(), ends: new Map() };
      }
    }
  };

  const stop = () => {
    const was = current.current;
    request.current++;
    pending.current = false;
    forget();
    if (was) stopQuietly(calls, was);
  };

  const active = session !== null || waiting;
  return (
    <FileCard
      icon="camera"
      title={t("camera.title")}
      hint={t("camera.hint", { name: dev.display_name })}
      className="camera-card"
      failure={failure}
    >
      {!active ? (
        <div>
          <button type="button" className="btn primary" onClick={() => void start()}>
            <Icon name="camera" size={16} />
            {t("camera.start")}
          </button>
        </div>
      ) : (
        <div className="stack">
          <div className="camera-view">
            {picture ? (
              <img className="camera-picture" src={picture} alt={t("camera.title")} />
            ) : (
              <Spinner label={t("camera.waiting", { name: dev.display_name })} />
            )}
          </div>
          {session && picture && <WebcamPanel key={session} session={session} toast={toast} calls={calls} />}
          <div>
            <button type="button" className="btn danger" onClick={stop}>
              {t("camera.stop")}
            </button>
          </div>
        </div>
      )}
    </FileCard>
  );
}

// Turns the live picture into a local stream address other programs can use
// as a webcam.
export function WebcamPanel({ session, toast, calls }: { session: string; toast: ToastFn; calls: FileCalls }) {
  const t = useT();
  const { busy, run } = useBusy(toast, { feature: "camera" });
  const [url, setUrl] = useState<string | null>(null);
  const ask = async () => {
    const got = await run("webcam", () => calls.cameraWebcamUrl(session));
    if (typeof got === "string" && got !== "") setUrl(got);
  };
  if (!url) {
    return (
      <div>
        <button type="button" className="btn" disabled={busy !== null} onClick={() => void ask()}>
          {busy ? <Spinner /> : <Icon name="video" size={16} />}
          {t("webcam.use")}
        </button>
      </div>
    );
  }
  return (
    <div className="webcam-panel stack">
      <div className="webcam-url">
        <code>{url}</code>
        <CopyButton text={url} sm />
      </div>
      <ol className="webcam-steps">
        <li>{t("webcam.step1")}</li>
        <li>{t("webcam.step2")}</li>
        <li>{t("webcam.step3")}</li>
      </ol>
      <p className="muted">{t("webcam.local")}</p>
    </div>
  );
}
