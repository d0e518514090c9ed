import { HotspotJoinCard } from "../components/settings";
import { joinWifi } from "../state/ducks/settings";
import { useDispatch } from "../state/store";
import { useToastFn } from "./toast";

// Joining a phone's hotspot.
export function HotspotJoinCardContainer() {
  const dispatch = useDispatch();
  return <HotspotJoinCard toast={useToastFn()} onJoin={(params) => dispatch(joinWifi(params))} />;
}
