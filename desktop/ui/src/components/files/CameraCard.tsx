import type { DeviceView } from "../../types";
import { useT } from "../../i18n/i18n";
import { CopyButton, Icon, Spinner, useBusy } from "../../ui";
import { FileCard, type CameraShown, type FileCalls, type ToastFn } from "./FileCard";

const NOT_ASKED: CameraShown = { session: null, picture: null, waiting: false, failure: null };

// Live pictures from a phone's camera, after the phone approves. The
// session, its pictures and its end are kept by the container, which hears
// them while the card is shown and stops the session when it goes.
export function CameraCard({
  dev,
  camera = NOT_ASKED,
  toast,
  calls,
}: {
  dev: DeviceView;
  camera?: CameraShown;
  toast: ToastFn;
  calls: FileCalls;
}) {
  const t = useT();
  const id = dev.info.device_id;
  const { session, picture, waiting, failure } = camera;
  const start = () => calls.startCamera(id, dev.display_name);
  const stop = () => calls.stopCamera(id);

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
          {session && picture && (
            <WebcamPanel
              key={session}
              device={id}
              session={session}
              url={camera.webcam?.session === session ? camera.webcam.url : null}
              toast={toast}
              calls={calls}
            />
          )}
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
export function WebcamPanel({
  device,
  session,
  url,
  toast,
  calls,
}: {
  device: string;
  session: string;
  // The address given for this session, once asked for.
  url: string | null;
  toast: ToastFn;
  calls: FileCalls;
}) {
  const t = useT();
  const { busy, run } = useBusy(toast, { feature: "camera" });
  const ask = () => run("webcam", () => calls.webcamUrl(device, session));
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
