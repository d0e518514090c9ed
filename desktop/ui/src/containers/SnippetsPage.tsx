import { useCallback, useEffect } from "react";
import { SnippetsPage } from "../components/tools";
import { selectNode } from "../state/ducks/node";
import {
  loadSnippets,
  removeSnippet,
  saveSnippet,
  selectSnippets,
  sendSnippet,
  syncSnippets,
} from "../state/ducks/snippets";
import { useDispatch, useSelector } from "../state/store";
import type { Snippet } from "../types";
import { ClipboardHistoryCardContainer } from "./ClipboardHistoryCard";
import { useToastFn } from "./toast";

// Text snippets, and the clipboard history below them.
export function SnippetsPageContainer() {
  const dispatch = useDispatch();
  const state = useSelector(selectNode)!;
  const list = useSelector(selectSnippets);
  const toast = useToastFn();
  const onLoad = useCallback(() => dispatch(loadSnippets()), [dispatch]);
  useEffect(() => void onLoad(), [onLoad]);
  return (
    <SnippetsPage
      state={state}
      list={list}
      toast={toast}
      onLoad={onLoad}
      onSave={(id: string | null, title: string, text: string) => dispatch(saveSnippet(id, title, text))}
      onRemove={(id: string) => dispatch(removeSnippet(id))}
      onSend={(device: string, snippet: Snippet) => dispatch(sendSnippet(device, snippet))}
      onSync={(device: string) => dispatch(syncSnippets(device))}
      history={<ClipboardHistoryCardContainer />}
    />
  );
}
