import { useCallback, useEffect } from "react";
import { ClipboardHistoryCard } from "../components/tools";
import { selectClipboardItems, selectClipboardOn, switchClipboard, watchClipboard } from "../state/ducks/clipboard";
import { nameIn, selectNode } from "../state/ducks/node";
import { useDispatch, useSelector } from "../state/store";
import { useToastFn } from "./toast";

// The snippets page's card of what this device's clipboard held: read when
// shown and again whenever the node says a clipboard came.
export function ClipboardHistoryCardContainer() {
  const dispatch = useDispatch();
  const state = useSelector(selectNode);
  const items = useSelector(selectClipboardItems);
  const on = useSelector(selectClipboardOn);
  useEffect(() => dispatch(watchClipboard()), [dispatch]);
  const nameOf = useCallback((id: string) => nameIn(state, id), [state]);
  const say = useToastFn();
  const onSwitch = useCallback((next: boolean) => dispatch(switchClipboard(next)), [dispatch]);
  return <ClipboardHistoryCard items={items} on={on} nameOf={nameOf} onSwitch={onSwitch} toast={say} />;
}
