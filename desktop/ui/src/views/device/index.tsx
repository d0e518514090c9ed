import type { SendRequest } from "../../client";
import type { ViewContext } from "../../app/context";
import { useI18n } from "../../i18n/i18n";
import { Modal, PageTitle } from "../../ui";
import { ControlCards } from "../control";
import { FileCards } from "../files";

// The device page, the quick-send dialog and the transfer dock.
export function DevicePage({ ctx, id }: { ctx: ViewContext; id: string }) {
  const { t } = useI18n();
  const device = ctx.state.devices.find((d) => d.info.device_id === id);
  if (!device) return null;
  return (
    <>
      <PageTitle sub={t(`state.${device.state}`)}>{device.display_name}</PageTitle>
      <ControlCards ctx={ctx} device={device} />
      <FileCards ctx={ctx} device={device} />
    </>
  );
}

export function QuickSendDialog({ request, onClose }: { ctx: ViewContext; request: SendRequest; target?: string;
  onClose: () => void }) {
  const { t } = useI18n();
  return (
    <Modal title={t("nav.devices")} icon="upload" onClose={onClose}>
      <ul className="plain-list">{request.paths.map((p, i) => <li key={i}>{p}</li>)}</ul>
    </Modal>
  );
}

export function TransferDock(_props: { ctx: ViewContext }) {
  return null;
}
