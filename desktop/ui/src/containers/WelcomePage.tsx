import { openPair } from "../state/ducks/nav";
import { useDispatch } from "../state/store";
import { WelcomePage } from "../components/pairing";

// The welcome page, before any device is paired.
export function WelcomePageContainer() {
  const dispatch = useDispatch();
  return <WelcomePage onPair={() => dispatch(openPair())} />;
}
