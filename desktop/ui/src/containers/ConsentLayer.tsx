import { useCallback } from "react";
import { selectActive } from "../state/ducks/activity";
import { setFindAlert, selectFindAlert } from "../state/ducks/backups";
import { endUse, selectEdge, stopEdge } from "../state/ducks/edge";
import { nameIn, selectNode } from "../state/ducks/node";
import { answerConsent, selectConsent } from "../state/ducks/prompts";
import { fail } from "../state/ducks/toasts";
import { useDispatch, useSelector } from "../state/store";
import { ConsentDialog, EdgePill, FindAlert, LiveBanner } from "../components/control";

// Above every page: a device asking for something sensitive, what other
// devices are using right now, the screen-edge handoff, and another device
// looking for this one. (Those pieces are the control area's; this puts
// them over the page.)
export function ConsentLayerContainer() {
  const dispatch = useDispatch();
  const state = useSelector(selectNode);
  const consent = useSelector(selectConsent);
  const active = useSelector(selectActive);
  const edge = useSelector(selectEdge);
  const findAlert = useSelector(selectFindAlert);
  const nameOf = useCallback((id: string) => nameIn(state, id), [state]);
  const displayName = (device: string) =>
    state?.devices.find((d) => d.info.device_id === device)?.display_name ?? device;
  return (
    <>
      <div className="live-stack">
        <LiveBanner active={active} names={displayName} onStop={(device) => void dispatch(endUse(device))} />
        <EdgePill edge={edge} name={nameOf} onStop={() => void dispatch(stopEdge()).catch((e) => dispatch(fail(e)))} />
      </div>
      {findAlert && (
        <FindAlert
          key={`${findAlert.from}:${findAlert.at}`}
          alert={findAlert}
          name={nameOf(findAlert.from)}
          onClose={() => dispatch(setFindAlert(null))}
        />
      )}
      {consent && (
        <ConsentDialog
          key={consent.id}
          req={consent}
          onAnswer={(allow) => void dispatch(answerConsent(consent, allow))}
        />
      )}
    </>
  );
}
