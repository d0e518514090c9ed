import { useMemo } from "react";
import type { ViewContext } from "../../state/view-context";
import { pairingCalls, respondPairing } from "../../state/ducks/pairing";
import { useDispatch } from "../../state/store";
import { Onboarding, PairConfirmDialog, useOnboarding } from "../../components/pairing";

export { showOnboarding, useOnboarding, Onboarding, PairConfirmDialog } from "../../components/pairing";

// Above every page: the first-run guide when its rules say, and the
// comparison of a pairing the node asks this user about.
export function PairingLayer({ ctx }: { ctx: ViewContext }) {
  const { app, state } = ctx;
  const dispatch = useDispatch();
  const calls = useMemo(() => pairingCalls(dispatch), [dispatch]);
  const onboarding = useOnboarding(state);
  const request = app.pairing;
  const answer = (accept: boolean) => {
    if (!request) return;
    // Hidden first, so that it cannot be answered twice.
    app.setPairing(null);
    void dispatch(respondPairing(request.id, accept));
  };
  return (
    <>
      {onboarding.open && <Onboarding state={state} calls={calls} onClose={onboarding.close} toast={app.toast} />}
      {request && (
        <PairConfirmDialog
          key={request.id}
          name={request.peer?.device_name ?? ""}
          sas={request.sas}
          onAnswer={answer}
        />
      )}
    </>
  );
}
