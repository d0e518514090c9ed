import { SettingsPage } from "../components/settings";
import { selectShownRoute } from "../state/ducks/nav";
import { refresh, selectNode } from "../state/ducks/node";
import { renameSelf, selectStoredName } from "../state/ducks/settings";
import { useDispatch, useSelector } from "../state/store";
import { HotspotJoinCardContainer } from "./HotspotJoinCard";
import { OrganisationCardContainer } from "./OrganisationCard";
import { SharedFoldersCardContainer } from "./SharedFoldersCard";
import { ShellSettingsCardsContainer } from "./ShellSettingsCards";
import { UpdateCardContainer } from "./UpdateCard";
import { WalkAwayLockCardContainer } from "./WalkAwayLockCard";

// The settings, with the cards other parts of the window own.
export function SettingsPageContainer() {
  const dispatch = useDispatch();
  const state = useSelector(selectNode);
  const route = useSelector(selectShownRoute);
  const storedName = useSelector(selectStoredName);
  if (!state) return null;
  return (
    <SettingsPage
      state={state}
      route={route}
      storedName={storedName}
      onRename={(name) => dispatch(renameSelf(name))}
      onRenamed={() => dispatch(refresh())}
      cards={{
        shell: <ShellSettingsCardsContainer />,
        hotspot: <HotspotJoinCardContainer />,
        update: <UpdateCardContainer />,
        sharedFolders: <SharedFoldersCardContainer />,
        walkAway: <WalkAwayLockCardContainer />,
        organisation: <OrganisationCardContainer />,
      }}
    />
  );
}
