import { useCallback, useState } from "react";
import { LinksPage, type CreatedLink } from "../components/tools";
import { cancelShareLink, createShareLink } from "../state/ducks/links";
import { selectShares } from "../state/ducks/shares";
import { useDispatch, useSelector } from "../state/store";
import { baseName, useLive } from "../ui";
import { useToastFn } from "./toast";

// Share links: the ones made on this page are its own, and go with it.
export function LinksPageContainer() {
  const dispatch = useDispatch();
  const shares = useSelector(selectShares);
  const toast = useToastFn();
  const [links, setLinks] = useState<CreatedLink[]>([]);
  const live = useLive();

  const onCreate = useCallback(
    async (minutes: number): Promise<CreatedLink | null> => {
      const made = await dispatch(createShareLink(minutes));
      if (!made || !live.current) return null;
      const link: CreatedLink = { ...made.link, name: baseName(made.path), cancelled: false };
      setLinks((list) => [link, ...list]);
      return link;
    },
    [dispatch, live],
  );

  const onCancel = useCallback(
    async (link: CreatedLink) => {
      await dispatch(cancelShareLink(link.id));
      if (live.current) setLinks((list) => list.map((l) => (l.id === link.id ? { ...l, cancelled: true } : l)));
    },
    [dispatch, live],
  );

  return <LinksPage links={links} shares={shares} toast={toast} onCreate={onCreate} onCancel={onCancel} />;
}
