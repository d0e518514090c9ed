import { useCallback, useMemo } from "react";
import { inShell } from "../client";
import { DevicePage } from "../components/device/DevicePage";
import { go, openPair, selectShownRoute } from "../state/ducks/nav";
import { selectNode } from "../state/ducks/node";
import { sendCalls } from "../state/ducks/sends";
import { useDispatch, useSelector } from "../state/store";
import { ControlCardsContainer } from "./ControlCards";
import { FileCardsContainer } from "./FileCards";

// A paired device's page: the route names the device.
export function DevicePageContainer() {
  const dispatch = useDispatch();
  const route = useSelector(selectShownRoute);
  const node = useSelector(selectNode);
  const calls = useMemo(() => sendCalls(dispatch), [dispatch]);
  const onPairAgain = useCallback(() => dispatch(openPair()), [dispatch]);
  const onRemoved = useCallback(() => dispatch(go({ page: "welcome" })), [dispatch]);
  const id = route.id;
  const device = id ? node?.devices.find((d) => d.info.device_id === id) : undefined;
  if (!device) return null;
  return (
    <DevicePage
      key={device.info.device_id}
      device={device}
      calls={calls}
      shellDrops={inShell}
      headActions={<ControlCardsContainer device={device} only="head" />}
      controlCards={<ControlCardsContainer device={device} only="cards" />}
      fileCards={<FileCardsContainer device={device} />}
      onPairAgain={onPairAgain}
      onRemoved={onRemoved}
    />
  );
}
