import { answerPairing, selectPairing } from "../state/ducks/prompts";
import { selectNode } from "../state/ducks/node";
import { toast } from "../state/ducks/toasts";
import { useDispatch, useSelector } from "../state/store";
import { Onboarding, PairConfirmDialog, useOnboarding } from "../components/pairing";
import { usePairing } from "./PairingDialog";

// Above every page: the first-run guide when its rules say, and the
// comparison of a pairing the node asks this user about. (The guide and the
// comparison are the pairing area's; this puts them over the page.)
export function PairingLayerContainer() {
  const dispatch = useDispatch();
  const state = useSelector(selectNode);
  const request = useSelector(selectPairing);
  const onboarding = useOnboarding(state);
  const say = (text: string, error?: boolean) => dispatch(toast(text, error));
  const pairing = usePairing("guide", say);
  return (
    <>
      {onboarding.open && state && <Onboarding state={state} pairing={pairing} onClose={onboarding.close} />}
      {request && (
        <PairConfirmDialog
          key={request.id}
          name={request.peer?.device_name ?? ""}
          sas={request.sas}
          onAnswer={(accept) => void dispatch(answerPairing(request, accept))}
        />
      )}
    </>
  );
}
